// lumeth_cmd from a page in a real WebKitGTK window: the command surface on
// the GTK shell's bridge, answers settled from the pool through the real
// reply path, six reads in flight at once.
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "lumeth/review.hpp"
#include "core/lumeth_command.hpp"
#include "harness.hpp"
#include "lumeth/connection.hpp"
#include "lumeth_fixtures.hpp"

namespace norv::lumeth {
namespace {

// Joins a real shell window with a connected set of work app peers and sends lumeth_cmd calls from
// the page's own script. A call travels from the script over the bridge to the invoke handler, on
// to the command surface, and back as a reply that the page reports into log_ under the call's
// name. send starts a call and answer waits for its report, so calls can overlap when several are
// sent first. The test walks through connecting, reading, preparing and approving, then closes the
// window and expects the connection to be gone.
class LumethWindow : public test::ShellTest, public test::ConnectedWorld {
 protected:
  void SetUp() override {
    test::ShellTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so it has to be checked here
    // before the peers are started.
    if (IsSkipped()) return;
    if (auto why = test::node_peers_unavailable()) GTEST_SKIP() << *why;
    begin_connected();
  }
  // GoogleTest runs this after a skipped SetUp as well, so end() must cope with begin_connected
  // never having run.
  void TearDown() override {
    end();
    test::ShellTest::TearDown();
  }

  // Calls lumeth_cmd from the page and waits for what it reported.
  json page_call(shell::Shell& s, const std::string& name, const std::string& action, const std::string& input = "") {
    send(s, name, action, input);
    return answer(name);
  }
  void send(shell::Shell& s, const std::string& name, const std::string& action, const std::string& input = "") {
    json args = {{"action", action}, {"input", input}, {"owner", "alice@example.com"}};
    // The dumped JSON doubles as JavaScript literals, so quotes inside the input, as in the
    // prepare call, reach the page intact.
    std::string script = "call(" + json(name).dump() + ", 'lumeth_cmd', " + args.dump() + ")";
    auto evaluated = on_main(s, [&] { return s.eval_script("main", script); });
    EXPECT_TRUE(evaluated) << name;
  }
  json answer(const std::string& name) {
    auto r = log_.wait("report:" + name, std::chrono::seconds(60));
    if (!r) {
      // ASSERT macros need a void function, so a missing answer is recorded here and null
      // returned; the test then carries on.
      ADD_FAILURE() << name << " was not answered\n" << log_.dump();
      return nullptr;
    }
    return (*r)["value"];
  }
};

TEST_F(LumethWindow, ThePageReachesEveryKindOfActionThroughTheRealBridge) {
  core::CommandHandlers handlers;
  core::fill_lumeth_command(handlers, [this] { return services(); });
  // Declared before the surface that uses it, and the surface before the shell whose handler
  // refers to it, so that locals are destroyed in the reverse order.
  core::WorkerPool pool;
  core::CommandSurface surface({handlers, {}, std::make_shared<core::Lifecycle>(), {}}, pool);
  auto s = make_shell();
  s->set_invoke_handler([&](const shell::InvokeRequest& r, shell::Reply reply) {
    // A false return means no such command was found; without this reject the page's call would
    // stay unanswered.
    if (!surface.dispatch_command(r.command, r.args, reply)) reply.reject("Command " + r.command + " not found");
  });
  s->set_window_destroyed_handler([this](const std::string& w) {
    // Disconnects before logging, so whoever waits for "destroyed" finds the connection already
    // dropped.
    disconnect_work_apps();
    log_.add("destroyed", w);
  });

  const std::vector<std::pair<std::string, std::string>> reads = {
      {"due", "pellin_list_due"},       {"slots", "dravi_find_free_times"}, {"events", "tavro_list_events"},
      {"threads", "kemto_list_threads"}, {"pipeline", "calyra_get_pipeline_summary"},
      {"documents", "quillary_list_requests"}};
  std::map<std::string, json> got;
  // Both base classes have a run, so each call names the one it means.
  int code = ShellTest::run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        got["stop_voice"] = page_call(*s, "stop_voice", "stop_voice");
        got["local"] = page_call(*s, "local", "local");
        // Must come before enable_tasks, as it expects the answer given without a connection.
        got["before"] = page_call(*s, "before", "tasks");
        got["connect"] = page_call(*s, "connect", "enable_tasks");
        got["tasks"] = page_call(*s, "tasks", "tasks", "ignored");
        got["prepare"] = page_call(*s, "prepare", "prepare", R"({"kind":"task","title":" Ring Thandi "})");
        std::string ticket = got["prepare"]["value"].value("ticket", "");
        got["approve"] = page_call(*s, "approve", "approve", ticket);
        got["again"] = page_call(*s, "again", "approve", ticket);
        // All six are sent before the first wait, and each has its own report name, so they may
        // finish in whatever order.
        for (const auto& [action, tool] : reads) send(*s, "read-" + action, action);
        for (const auto& [action, tool] : reads) got["read-" + action] = answer("read-" + action);
        // Closing the window drops the connection.
        EXPECT_TRUE(ConnectedWorld::run("links"));
        EXPECT_TRUE(on_main(*s, [&] { return s->close_window("main"); }));
        EXPECT_TRUE(log_.wait("destroyed"));
        EXPECT_EQ(ConnectedWorld::run("links"), Result<ordered_json>(fail(std::string(connect_first_text))));
      },
      std::chrono::seconds(150));
  EXPECT_EQ(code, 0);
  auto ok = [](json value) { return json{{"ok", true}, {"value", std::move(value)}}; };
  auto err = [](std::string_view text) { return json{{"ok", false}, {"error", std::string(text)}}; };
  EXPECT_EQ(got["stop_voice"], ok(nullptr));
  EXPECT_EQ(got["local"], err(local_ai_text));
  EXPECT_EQ(got["before"], err(connect_first_text));
  EXPECT_EQ(got["connect"], ok({{"write", true}}));
  EXPECT_EQ(got["tasks"], ok(echoed("brenic_list_tasks", {{"limit", 12}})));
  EXPECT_EQ(got["prepare"]["value"]["args"], json({{"title", "Ring Thandi"}}));
  EXPECT_EQ(got["prepare"]["value"]["tool"], "brenic_add_task");
  EXPECT_EQ(got["approve"], ok(echoed("brenic_add_task", {{"title", "Ring Thandi"}})));
  EXPECT_EQ(got["again"], err(review_gone_text));
  for (const auto& [action, tool] : reads) {
    const json& r = got["read-" + action];
    // An error report has no value member, so the test stops here before reading one.
    ASSERT_EQ(r["ok"], true) << action << ": " << r.dump();
    std::string text = r["value"];
    // The first line of the text is JSON that names the tool called. Without a line break find
    // gives npos, and substr then takes the whole text.
    EXPECT_EQ(json::parse(text.substr(0, text.find('\n')))["tool"], tool) << action;
  }
}

}  // namespace
}  // namespace norv::lumeth
