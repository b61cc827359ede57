/*
 * Sends commands by name with JSON arguments through CommandSurface::dispatch_command and checks
 * what reaches the handler slots and what the reply carries back. The Commands fixture builds the
 * surface at the first call, so a test fills `handlers` before that; call() dispatches, while
 * error_of() and answer_of() also wait for the reply and return its text. Commands with a slot run
 * on the worker pool, and six immediate ones settle on the calling thread. The fake opener and
 * event sink record into fixture vectors under one mutex, and a shared Lifecycle counts busy
 * commands. The last test checks check_hub_url alone against a table of addresses.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "support/deep_json.hpp"
#include "support/fake_shell.hpp"

namespace norv::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The 17 commands that have a handler slot and the six immediate ones. Nothing here notices a
// command that is missing from the list, so a new one has to be added by hand.
const char* const all_commands[] = {
    "update_center",   "app_version",        "open_url_cmd",     "open_hub_url_cmd",   "open_approvals_cmd",
    "open_connect_assistant_cmd", "shelf_load", "preflight_cmd", "app_exists", "install_cmd", "launch_cmd",
    "update_cmd",      "auth_status_cmd",    "sign_in_cmd",      "sign_out_cmd",       "learning_cmd",
    "connections_cmd", "allowance_cmd",      "redeem_voucher_cmd", "release_counts",   "release_inventory",
    "suite_metric",    "lumeth_cmd",
};

// Arguments that every command accepts.
json valid_args() {
  // One object can serve every command because keys a command does not know are ignored. Tests use
  // it when a failure must not come from the argument check.
  return {{"url", "https://learn.norv.digital/"}, {"refresh", false}, {"slug", "tavro"}, {"overwrite", false},
          {"code", "ABC"}, {"events", json::array()}, {"event", "first_open"}, {"product", "suite"},
          {"action", "local"}, {"input", "hi"}, {"owner", "me@example.com"}};
}

// Handlers in the tests often capture locals of the test body by reference, and those locals are
// gone before TearDown runs. A test therefore has to wait for every call it starts.
class Commands : public ::testing::Test {
 protected:
  // `handled` tells whether dispatch knew the name. `result` is shared with the reply, which may
  // settle it later from a pool thread.
  struct Call {
    bool handled;
    std::shared_ptr<shell::InvokeResult> result;
  };

  Call call(const std::string& name, const json& args = json::object()) {
    auto result = std::make_shared<shell::InvokeResult>();
    // The reply holds its own shared_ptr, so it can still settle the result after call() has
    // returned.
    auto reply = shell::Reply::make_text([result](bool ok, std::string p) { result->settle(ok, std::move(p)); });
    bool handled = surface().dispatch_command(name, args, reply);
    return {handled, result};
  }
  // The error text of a call that must fail.
  std::string error_of(const std::string& name, const json& args) {
    // The ASSERT macros need a function that returns void, so these checks only record a failure
    // and the function goes on to return whatever text there is.
    auto c = call(name, args);
    EXPECT_TRUE(c.handled) << name;
    EXPECT_TRUE(c.result->wait()) << name;
    EXPECT_FALSE(c.result->ok()) << name << " answered " << c.result->payload();
    return c.result->error();
  }
  // Returns the payload as raw JSON text, so comparisons with it also cover key order and spacing.
  std::string answer_of(const std::string& name, const json& args = json::object()) {
    auto c = call(name, args);
    EXPECT_TRUE(c.handled) << name;
    EXPECT_TRUE(c.result->wait()) << name;
    EXPECT_TRUE(c.result->ok()) << name << " failed: " << c.result->payload();
    return c.result->payload();
  }

  // The surface gets a copy of `handlers` at the first call, so slots assigned later never reach
  // it. `open_error` and the lifecycle are looked at during each call and can be changed at any
  // time.
  CommandSurface& surface() {
    if (!surface_) {
      CommandSurface::Deps deps;
      deps.handlers = handlers;
      deps.open_in_browser = [this](std::string_view url) -> Status {
        std::lock_guard lock(mutex);
        // Recorded before the error is returned, so an opening that fails still shows up in
        // `opened`.
        opened.emplace_back(url);
        if (open_error) return fail(*open_error);
        return {};
      };
      deps.lifecycle = lifecycle;
      // Slots emit events from pool threads while the test thread owns the vector, hence the lock.
      deps.events = [this](const std::string& e, const json& p) {
        std::lock_guard lock(mutex);
        events.emplace_back(e, p);
      };
      surface_ = std::make_unique<CommandSurface>(std::move(deps), pool);
    }
    return *surface_;
  }

  // Runs before any member is destroyed, so the pool is shut down while the mutex, the vectors and
  // the surface that its tasks may use still exist.
  void TearDown() override { pool.shutdown(); }

  // Guards `opened`, `events` and the reading of `open_error` inside the callbacks.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  std::vector<std::pair<std::string, json>> events;
  std::shared_ptr<Lifecycle> lifecycle = std::make_shared<Lifecycle>();
  CommandHandlers handlers;
  WorkerPool pool;
  // Declared last and therefore destroyed first, before the pool it was given.
  std::unique_ptr<CommandSurface> surface_;
};

TEST_F(Commands, TheTwentyThreeNamesAndNothingElse) {
  for (const char* name : all_commands) EXPECT_TRUE(is_command_name(name)) << name;
  // Near misses of real names: wrong case, stray spaces, a byte too few or too many. The longest
  // real name has 26 bytes, so lengths of 22, 25 and 27 are tried around it.
  const char* unknown[] = {
      "Shelf_load", "shelf_load ", " shelf_load", "shelf_loa", "SHELF_LOAD", "app_Version", "check_cmd", "",
      "open_connect_assistant",      // 22 bytes
      "open_connect_assistant_cm",   // 25 bytes
      "open_connect_assistant_cmd_", // 27 bytes
      "release_inventory__", "xxxxxxxxxxxxxxxxxxxxxxxx", "lumeth_cmd\n",
  };
  for (const char* name : unknown) {
    EXPECT_FALSE(is_command_name(name)) << name;
    // The arguments are good, so only the name can be the reason for the refusal. An unknown name
    // returns false and leaves the reply unsettled.
    auto c = call(name, valid_args());
    EXPECT_FALSE(c.handled) << name;
    EXPECT_FALSE(c.result->settled()) << name;
  }
}

TEST_F(Commands, ArgumentsAreReadByKindAndRefusedWithTheKeyAndCommand) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // A required key that is absent and one that is null fail differently: the first is "missing",
  // the second has an invalid type. Keys match by exact case, so "Refresh" does not supply
  // "refresh". Arguments that are an array count as having no keys. An optional key such as
  // "livery" is still checked for its type when it is present.
  const Case cases[] = {
      {"shelf_load", json::object(),
       "invalid args `refresh` for command `shelf_load`: command shelf_load missing required key refresh"},
      {"shelf_load", {{"refresh", nullptr}},
       "invalid args `refresh` for command `shelf_load`: invalid type: null, expected a boolean"},
      {"shelf_load", {{"Refresh", true}},
       "invalid args `refresh` for command `shelf_load`: command shelf_load missing required key refresh"},
      {"install_cmd", {{"slug", "tavro"}},
       "invalid args `overwrite` for command `install_cmd`: command install_cmd missing required key overwrite"},
      // Read in table order: slug comes first.
      {"install_cmd", {{"overwrite", "yes"}},
       "invalid args `slug` for command `install_cmd`: command install_cmd missing required key slug"},
      {"preflight_cmd", {{"slug", 7}},
       "invalid args `slug` for command `preflight_cmd`: invalid type: integer `7`, expected a string"},
      {"app_exists", {{"slug", true}},
       "invalid args `slug` for command `app_exists`: invalid type: boolean `true`, expected a string"},
      {"launch_cmd", {{"slug", "tavro"}, {"force", "yes"}},
       "invalid args `force` for command `launch_cmd`: invalid type: string \"yes\", expected a boolean"},
      {"launch_cmd", {{"slug", "tavro"}, {"livery", 5}},
       "invalid args `livery` for command `launch_cmd`: invalid type: integer `5`, expected a string"},
      {"update_cmd", {{"slug", "tavro"}, {"reinstall", json::array()}},
       "invalid args `reinstall` for command `update_cmd`: invalid type: sequence, expected a boolean"},
      {"redeem_voucher_cmd", {{"code", 1.5}},
       "invalid args `code` for command `redeem_voucher_cmd`: invalid type: floating point `1.5`, expected a string"},
      // Values are named as the JSON reader names them, escapes and exponents included.
      {"redeem_voucher_cmd", {{"code", 1e20}},
       "invalid args `code` for command `redeem_voucher_cmd`: invalid type: floating point `1e20`, expected a string"},
      {"launch_cmd", {{"slug", "tavro"}, {"force", "a\x01\"b\n"}},
       "invalid args `force` for command `launch_cmd`: invalid type: string \"a\\u{1}\\\"b\\n\", expected a boolean"},
      {"release_counts", {{"events", json::object()}},
       "invalid args `events` for command `release_counts`: invalid type: map, expected a sequence"},
      {"release_inventory", json::object(),
       "invalid args `events` for command `release_inventory`: command release_inventory missing required key "
       "events"},
      {"suite_metric", {{"event", "first_open"}},
       "invalid args `product` for command `suite_metric`: command suite_metric missing required key product"},
      {"lumeth_cmd", {{"action", "local"}, {"input", "hi"}},
       "invalid args `owner` for command `lumeth_cmd`: command lumeth_cmd missing required key owner"},
      {"open_url_cmd", {{"url", nullptr}},
       "invalid args `url` for command `open_url_cmd`: invalid type: null, expected a string"},
      {"open_hub_url_cmd", json::array(),
       "invalid args `url` for command `open_hub_url_cmd`: command open_hub_url_cmd missing required key url"},
  };
  bool slot_ran = false;
  // Takes any arguments, so one lambda fits slots with different signatures. It exists to catch a
  // call that gets past the argument check.
  auto any = [&](auto&&...) -> Answer {
    slot_ran = true;
    return ordered_json(nullptr);
  };
  handlers.shelf_load = any;
  handlers.install_cmd = any;
  handlers.preflight_cmd = handlers.app_exists = any;
  handlers.launch_cmd = any;
  handlers.update_cmd = any;
  handlers.redeem_voucher_cmd = any;
  handlers.release_counts = handlers.release_inventory = any;
  handlers.suite_metric = any;
  handlers.lumeth_cmd = any;
  // error_of() waits for each reply, so by the check below no case is still on its way to a slot.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  EXPECT_FALSE(slot_ran);
  EXPECT_TRUE(opened.empty());
}

// Code that copies or prints a value by recursion could run out of stack at 20,000 levels. The
// message may therefore name only the kind, "sequence" or "map", and nothing of the content.
TEST_F(Commands, ADeepArgumentOfTheWrongTypeIsToldByItsKindAlone) {
  // Parsed, not built, so the test itself copies nothing deep.
  const std::pair<std::string, const char*> cases[] = {
      {test::nested_arrays(20'000), "sequence"},
      {test::nested_objects(20'000), "map"},
  };
  for (const auto& [deep, kind] : cases) {
    const json args = json::parse(R"({"url":)" + deep + "}");
    // `args` travels by const reference through error_of() and call(), so the helpers do not copy
    // the deep value either.
    EXPECT_EQ(error_of("open_url_cmd", args),
              std::string("invalid args `url` for command `open_url_cmd`: invalid type: ") + kind + ", expected a string");
  }
  EXPECT_TRUE(opened.empty());
}

TEST_F(Commands, OptionalArgumentsDefaultAndUnknownKeysAreIgnored) {
  std::vector<std::string> seen;
  std::mutex m;
  handlers.launch_cmd = [&](const std::string& slug, bool force) -> Answer {
    std::lock_guard lock(m);
    seen.push_back("launch " + slug + (force ? " force" : ""));
    // Echoes what the slot received, so the answer text shows the default that was filled in.
    return ordered_json{{"path", slug}, {"forced", force}};
  };
  handlers.update_cmd = [&](const std::string& slug, bool reinstall) -> Answer {
    std::lock_guard lock(m);
    seen.push_back("update " + slug + (reinstall ? " reinstall" : ""));
    return ordered_json(nullptr);
  };
  // The baseline: a call without "force" must answer exactly like one with a null "force", which
  // is where optional keys differ from required ones.
  const std::string plain = answer_of("launch_cmd", {{"slug", "a"}});
  EXPECT_EQ(plain, R"({"path":"a","forced":false})");
  EXPECT_EQ(answer_of("launch_cmd", {{"slug", "a"}, {"force", nullptr}}), plain);
  // "livery" is accepted but not handed on: the slot takes only the slug and the force flag, so
  // the answer stays the same.
  EXPECT_EQ(answer_of("launch_cmd", {{"slug", "a"}, {"livery", "gold"}}), plain);
  EXPECT_EQ(answer_of("launch_cmd", {{"slug", "a"}, {"livery", nullptr}, {"extra", 1}}), plain);
  EXPECT_EQ(answer_of("launch_cmd", {{"slug", "a"}, {"force", true}}), R"({"path":"a","forced":true})");
  answer_of("update_cmd", {{"slug", "b"}});
  answer_of("update_cmd", {{"slug", "b"}, {"reinstall", nullptr}});
  answer_of("update_cmd", {{"slug", "b"}, {"reinstall", true}});
  // The order is fixed because each answer_of() waits for its reply before the next call starts.
  EXPECT_EQ(seen, (std::vector<std::string>{"launch a", "launch a", "launch a", "launch a", "launch a force",
                                            "update b", "update b", "update b reinstall"}));
}

TEST_F(Commands, EachTaskHandsItsArgumentsToItsOwnSlotOnAPoolThread) {
  std::mutex m;
  std::vector<std::string> seen;
  // Kept for comparison inside the slots, to prove that none of them runs on the dispatching
  // thread.
  const auto caller = std::this_thread::get_id();
  bool on_caller = false;
  // A slot that records its command and what it was given.
  auto slot = [&](std::string name) {
    // `name` is captured by value because it is a parameter of slot() and ends when slot()
    // returns. The other captures are locals of the test and outlive the calls.
    return [&, name](const auto&... given) -> Answer {
      std::string line = name;
      // Marked maybe_unused because a slot without arguments expands to no call of it at all.
      [[maybe_unused]] auto add = [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Chosen by exact type, so a bool is not mistaken for something else. Whatever is not a
        // bool, a string or JSON is the event sink, logged as "<events>".
        if constexpr (std::is_same_v<V, bool>) line += v ? " true" : " false";
        else if constexpr (std::is_same_v<V, std::string>) line += " " + v;
        else if constexpr (std::is_same_v<V, json>) line += " " + v.dump();
        else line += " <events>";
      };
      (add(given), ...);
      // The slots run on pool threads, so the log and the flag are changed under the lock. The
      // line itself is put together beforehand.
      std::lock_guard lock(m);
      on_caller = on_caller || std::this_thread::get_id() == caller;
      seen.push_back(line);
      return ordered_json(nullptr);
    };
  };
  handlers.shelf_load = slot("shelf_load");
  handlers.preflight_cmd = slot("preflight_cmd");
  handlers.app_exists = slot("app_exists");
  handlers.install_cmd = slot("install_cmd");
  handlers.launch_cmd = slot("launch_cmd");
  handlers.update_cmd = slot("update_cmd");
  handlers.auth_status_cmd = slot("auth_status_cmd");
  handlers.sign_in_cmd = slot("sign_in_cmd");
  handlers.sign_out_cmd = slot("sign_out_cmd");
  handlers.learning_cmd = slot("learning_cmd");
  handlers.connections_cmd = slot("connections_cmd");
  handlers.allowance_cmd = slot("allowance_cmd");
  handlers.redeem_voucher_cmd = slot("redeem_voucher_cmd");
  handlers.release_counts = slot("release_counts");
  handlers.release_inventory = slot("release_inventory");
  handlers.suite_metric = slot("suite_metric");
  handlers.lumeth_cmd = slot("lumeth_cmd");
  // Several cases list their keys in another order than the slot takes them. For lumeth_cmd they
  // come as owner, input, action and must arrive as "a n o", which shows that arguments are
  // matched by key. The values differ from each other so that a swap would be seen.
  const std::pair<const char*, json> cases[] = {
      {"shelf_load", {{"refresh", true}}},
      {"preflight_cmd", {{"slug", "p"}}},
      {"app_exists", {{"slug", "e"}}},
      {"install_cmd", {{"overwrite", true}, {"slug", "i"}}},
      {"launch_cmd", {{"slug", "l"}, {"force", true}, {"livery", "gold"}}},
      {"update_cmd", {{"slug", "u"}, {"reinstall", true}}},
      {"auth_status_cmd", json::object()},
      {"sign_in_cmd", json::object()},
      {"sign_out_cmd", json::object()},
      {"learning_cmd", json::object()},
      {"connections_cmd", json::object()},
      {"allowance_cmd", json::object()},
      {"redeem_voucher_cmd", {{"code", "AB-12"}}},
      {"release_counts", {{"events", {1}}}},
      {"release_inventory", {{"events", {2}}}},
      {"suite_metric", {{"product", "tavro"}, {"event", "sign_in"}}},
      {"lumeth_cmd", {{"owner", "o"}, {"input", "n"}, {"action", "a"}}},
  };
  // One call at a time, each waited for, so `seen` follows the order of the table.
  for (const auto& [name, args] : cases) EXPECT_EQ(answer_of(name, args), "null") << name;
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "shelf_load true", "preflight_cmd p", "app_exists e", "install_cmd <events> i true",
                      "launch_cmd l true", "update_cmd u true", "auth_status_cmd", "sign_in_cmd", "sign_out_cmd",
                      "learning_cmd", "connections_cmd", "allowance_cmd", "redeem_voucher_cmd AB-12",
                      "release_counts [1]", "release_inventory [2]", "suite_metric sign_in tavro",
                      "lumeth_cmd a n o"}));
  EXPECT_FALSE(on_caller);
}

TEST_F(Commands, SlotsThisBuildLacksFailPlainlyAfterTheirArgumentChecks) {
  // No slot is set in this test, so each command must answer with its own text. The shelf's text
  // is also what --scan prints after "scan failed: " when its component is missing.
  const std::pair<const char*, const char*> cases[] = {
      {"shelf_load", "the app shelf is not part of this build yet"},
      {"preflight_cmd", "the install preflight is not part of this build yet"},
      {"app_exists", "the installed-app scan is not part of this build yet"},
      {"install_cmd", "installing is not part of this build yet"},
      {"launch_cmd", "launching is not part of this build yet"},
      {"update_cmd", "updating is not part of this build yet"},
      {"auth_status_cmd", "the Norv ID session is not part of this build yet"},
      {"sign_in_cmd", "Norv ID sign-in is not part of this build yet"},
      {"sign_out_cmd", "Norv ID sign-out is not part of this build yet"},
      {"learning_cmd", "the learning section is not part of this build yet"},
      {"connections_cmd", "the connections section is not part of this build yet"},
      {"allowance_cmd", "the AI allowance is not part of this build yet"},
      {"redeem_voucher_cmd", "voucher redemption is not part of this build yet"},
      {"release_counts", "release counters is not part of this build yet"},
      {"release_inventory", "version reports is not part of this build yet"},
      {"suite_metric", "journey metrics is not part of this build yet"},
      {"lumeth_cmd", "the assistant Lumeth is not part of this build yet"},
  };
  // Good arguments are passed because a bad one would fail first with the argument error and hide
  // the text looked for here.
  for (const auto& [name, text] : cases) EXPECT_EQ(error_of(name, valid_args()), text) << name;
  // The list includes busy commands such as install_cmd, and failing on an empty slot must not
  // leave their count raised.
  EXPECT_EQ(lifecycle->busy_count(), 0u);
}

TEST_F(Commands, AnswersKeepTheirKeyOrderAndFailuresTheirText) {
  // The keys are out of alphabetical order on purpose of the check: nlohmann's plain json sorts
  // them, so a conversion to it on the way would put "alpha" first.
  handlers.shelf_load = [](bool) -> Answer { return ordered_json{{"zeta", 1}, {"alpha", {{"y", 2}, {"b", 3}}}}; };
  handlers.preflight_cmd = [](const std::string& slug) -> Answer {
    return fail("no catalog entry called \"" + slug + "\"");
  };
  // An exception leaving a slot must become an error reply and not end the process.
  handlers.app_exists = [](const std::string&) -> Answer { throw std::runtime_error("index out of range"); };
  EXPECT_EQ(answer_of("shelf_load", {{"refresh", true}}), R"({"zeta":1,"alpha":{"y":2,"b":3}})");
  EXPECT_EQ(error_of("preflight_cmd", {{"slug", "nope"}}), "no catalog entry called \"nope\"");
  std::string panic = error_of("app_exists", {{"slug", "x"}});
  // Only the two ends of the text are compared, since the part between them is not fixed by this
  // test.
  EXPECT_TRUE(panic.starts_with("task ")) << panic;
  EXPECT_TRUE(panic.ends_with(" panicked with message \"index out of range\"")) << panic;
}

TEST_F(Commands, BusyCommandsHoldTheGuardAroundTheirBody) {
  std::vector<uint64_t> counts;
  std::mutex m;
  // Reads the count from inside the running body. Calls are made one after another, so a count of
  // 1 can only be the command's own guard.
  auto record = [&] {
    std::lock_guard lock(m);
    counts.push_back(lifecycle->busy_count());
  };
  // The three busy slots leave in three ways, by error, by exception and by success, and the guard
  // has to be released in each.
  handlers.install_cmd = [&](const EventSink& sink, const std::string& slug, bool) -> Answer {
    record();
    sink("install-progress", {{"slug", slug}, {"phase", "download"}, {"done", 1}, {"total", 2}});
    return fail("checksum mismatch");
  };
  handlers.update_cmd = [&](const std::string&, bool) -> Answer {
    record();
    throw std::runtime_error("boom");
  };
  handlers.sign_in_cmd = [&]() -> Answer {
    record();
    return ordered_json{{"signed_in", true}};
  };
  handlers.launch_cmd = [&](const std::string&, bool) -> Answer {
    record();
    return ordered_json(nullptr);
  };
  EXPECT_EQ(error_of("install_cmd", {{"slug", "tavro"}, {"overwrite", true}}), "checksum mismatch");
  // Checked as soon as the reply has settled, so the guard must be released before the reply is
  // sent and not merely some time after it.
  EXPECT_EQ(lifecycle->busy_count(), 0u);
  error_of("update_cmd", {{"slug", "tavro"}});
  EXPECT_EQ(lifecycle->busy_count(), 0u);
  answer_of("sign_in_cmd");
  answer_of("launch_cmd", {{"slug", "tavro"}});
  // The final 0 belongs to launch_cmd, which runs without a guard.
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 1, 1, 0}));
  EXPECT_EQ(lifecycle->busy_count(), 0u);
  // The event sent before the install failed must still arrive. ASSERT is needed because the next
  // lines index the first element.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "install-progress");
  EXPECT_EQ(events[0].second["slug"], "tavro");
}

// Once the update's hand-off has seen the last busy operation end, the
// process is about to end: a busy command is refused instead of being cut off.
TEST_F(Commands, BusyCommandsAreRefusedWhileTheUpdateHandsOver) {
  int ran = 0;
  // The comma expression counts the run and then returns the answer, so `ran` shows whether a body
  // was entered at all.
  handlers.install_cmd = [&](const EventSink&, const std::string&, bool) -> Answer { return ++ran, ordered_json(1); };
  handlers.update_cmd = [&](const std::string&, bool) -> Answer { return ++ran, ordered_json(1); };
  handlers.sign_in_cmd = [&]() -> Answer { return ++ran, ordered_json(1); };
  handlers.launch_cmd = [&](const std::string&, bool) -> Answer { return ++ran, ordered_json(nullptr); };
  lifecycle->refuse_busy(true);
  // The refusal comes back as an ordinary error reply. All three bodies stay unentered and the
  // busy count stays at zero, as checked below.
  EXPECT_EQ(error_of("install_cmd", {{"slug", "tavro"}, {"overwrite", true}}), busy_refused_text);
  EXPECT_EQ(error_of("update_cmd", {{"slug", "tavro"}}), busy_refused_text);
  EXPECT_EQ(error_of("sign_in_cmd", json::object()), busy_refused_text);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(lifecycle->busy_count(), 0u);
  answer_of("launch_cmd", {{"slug", "tavro"}});  // not a busy command
  EXPECT_EQ(ran, 1);
  // A hand-off that gave up lets them start again.
  lifecycle->refuse_busy(false);
  answer_of("sign_in_cmd");
  EXPECT_EQ(ran, 2);
}

TEST_F(Commands, AWaitingSignInDoesNotHoldUpAnInstall) {
  // Keeps the sign-in inside its body until the test counts down, like a user who has not finished
  // in the browser.
  std::latch browser_done(1);
  // Atomic because a pool thread sets it while the test thread polls it.
  std::atomic<bool> sign_in_waiting{false};
  handlers.sign_in_cmd = [&]() -> Answer {
    sign_in_waiting = true;
    browser_done.wait();
    return ordered_json{{"signed_in", true}};
  };
  handlers.install_cmd = [&](const EventSink&, const std::string& slug, bool) -> Answer {
    return ordered_json{{"slug", slug}};
  };
  auto sign_in = call("sign_in_cmd");
  // The deadline keeps a sign-in that never starts from hanging the test. The installs must not be
  // sent earlier, or they might finish before the sign-in occupies its thread.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sign_in_waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sign_in_waiting);
  // Two installs arrive together; neither waits for the other or for the sign-in.
  auto first = call("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
  // With the sign-in blocked, these can finish only if the pool has a thread to spare for them.
  auto second = call("install_cmd", {{"slug", "kemto"}, {"overwrite", false}});
  ASSERT_TRUE(first.result->wait());
  ASSERT_TRUE(second.result->wait());
  EXPECT_EQ(first.result->payload(), R"({"slug":"tavro"})");
  EXPECT_EQ(second.result->payload(), R"({"slug":"kemto"})");
  // Both installs have answered by now, and the sign-in is still held by the latch.
  EXPECT_FALSE(sign_in.result->settled());
  EXPECT_EQ(lifecycle->busy_count(), 1u);  // the sign-in's guard
  // Must come before the wait below, as nothing else lets the sign-in body go on.
  browser_done.count_down();
  ASSERT_TRUE(sign_in.result->wait());
  EXPECT_EQ(sign_in.result->payload(), R"({"signed_in":true})");
}

TEST_F(Commands, TheSixImmediateCommandsAnswerBeforeDispatchReturns) {
  struct Case {
    const char* command;
    json args;
    std::optional<std::string> opens;
    std::string answer;
  };
  // Addresses reach the opener unchanged: the space in the first and the upper-case host in the
  // second are kept. The approvals and connect commands take no arguments and open fixed pages
  // that differ only in their fragment.
  const Case cases[] = {
      {"update_center", {{"anything", 1}}, std::nullopt, "null"},
      {"app_version", {{"anything", 1}}, std::nullopt, "\"0.11.6\""},
      {"open_url_cmd", {{"url", "https://example.com/a b"}}, "https://example.com/a b", "null"},
      {"open_hub_url_cmd", {{"url", "https://LEARN.norv.digital/x?y#z"}}, "https://LEARN.norv.digital/x?y#z", "null"},
      {"open_approvals_cmd", json::object(), "https://id.norv.digital/account/connections#approvals", "null"},
      {"open_connect_assistant_cmd", json::object(), "https://id.norv.digital/account/connections#connect", "null"},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that at(0) below is the address this case opened, and an empty
    // vector means that it opened none.
    opened.clear();
    auto r = call(c.command, c.args);
    EXPECT_TRUE(r.handled);
    ASSERT_TRUE(r.result->settled()) << c.command;  // no waiting: settled on this thread
    EXPECT_EQ(r.result->payload(), c.answer) << c.command;
    EXPECT_EQ(opened.empty() ? std::nullopt : std::optional(opened.at(0)), c.opens) << c.command;
  }
  // Zero means that the pool never started a thread, so none of the six went through it.
  EXPECT_EQ(pool.peak_threads(), 0u);
}

TEST_F(Commands, OpeningFailuresAndRefusedAddresses) {
  open_error = "refusing to open a non-http(s) URL";
  // The text comes from the fake opener through `open_error`. The check is that the command hands
  // the opener's failure on word for word.
  EXPECT_EQ(error_of("open_url_cmd", {{"url", "file:///etc/passwd"}}), "refusing to open a non-http(s) URL");
  EXPECT_EQ(error_of("open_approvals_cmd", json::object()), "refusing to open a non-http(s) URL");
  // The two failed openings above were recorded too, so the vector must be emptied before checking
  // that the refused address never reached the opener.
  opened.clear();
  // The reply has its own text and not that of `open_error`, which shows that the address was
  // turned down before any opening was tried.
  EXPECT_EQ(error_of("open_hub_url_cmd", {{"url", "https://evil.example/"}}), "refusing to open that address");
  EXPECT_TRUE(opened.empty());
}

TEST(CheckHubUrl, TheEdgeList) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Filled with 24 addresses for each of three hosts, of which the first five are accepted, plus
  // five that belong to no listed host: 77 cases in all.
  std::vector<Case> cases;
  for (std::string host : {"learn.norv.digital", "goals.norv.digital", "app.norv.digital"}) {
    std::string upper = host;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cases.insert(cases.end(), {
        {"https://" + host + "/path/x?q=1&r=2#frag", true},
        {"https://" + upper + "/Path", true},
        {"https://" + host, true},
        {"https://" + host + "?q", true},
        {"https://" + host + "#f", true},
        {"http://" + host + "/", false},
        {"HTTPS://" + host + "/", false},
        {"Https://" + host + "/", false},
        {"https:///" + host + "/", false},
        {"https://user@" + host + "/", false},
        {"https://user:pw@" + host + "/", false},
        {"https://" + host + ":443/", false},
        {"https://" + host + ":/", false},
        {"https://" + host + "./", false},
        {"https://" + host + ".x/", false},
        {"https://x" + host + "/", false},
        {"https://evil." + host + "/", false},
        {"https://" + host + "/a b", false},
        {"https://" + host + "/?q=a\tb", false},
        {"https://" + host + "/a\\b", false},
        {"https://" + host + "/caf\xC3\xA9", false},
        {"https://" + host + "/\x7F", false},
        {"https://" + host + "/\n", false},
        {" https://" + host + "/", false},
    });
  }
  // The first three have no host. The last two share the parent domain but are not among the three
  // hosts, so a suffix match would be too loose. The approvals command opens a page on the first
  // of these two, so its fixed address does not depend on this check.
  cases.insert(cases.end(), {{"https://", false},
                             {"https:/", false},
                             {"", false},
                             {"https://id.norv.digital/", false},
                             {"https://norv.digital/", false}});
  for (const auto& c : cases) EXPECT_EQ(check_hub_url(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace norv::core
