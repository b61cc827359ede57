/*
 * Checks how the hub's learning and connections sections are loaded: the session's ID token goes
 * out as bearer, the service's reply is shaped into data for the page, and the result carries a
 * state, a message and, where there is one, a cached copy. The fixture signs in a test account and
 * supplies Services, whose origins each test points at local fake services. Cases set a reply, run
 * the load, then compare the answer and what the cache holds. Later tests use gates to stop a
 * request midway, which proves that the probes overlap and that a session change during a fetch
 * discards its result.
 */
#include "hub/sections.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/time.hpp"
#include "hub_fixtures.hpp"
#include "support/deep_json.hpp"
#include "support/run_binary.hpp"

namespace norv::hub {
namespace {

using namespace std::chrono_literals;

// Gives each test a temporary directory, an in-memory session store holding alice's session, and a
// refresher that counts its calls. services_ is declared last and so destroyed before the
// directory and store it was built from.
class Sections : public ::testing::Test {
 protected:
  void SetUp() override {
    realm_ = test::Realm::get();
    // Skipping in SetUp keeps the test body from running, so the tests can use realm_ without
    // checking it for null.
    if (!realm_) GTEST_SKIP() << *test::Realm::unavailable();
    store_.put(realm_->session("alice"));
    services_ = test::test_services(dir_, store_, realm_->refresher(refreshes_));
  }
  // Writes under alice's address, the account the fixture signs in, with 11 as the time of the
  // copy.
  void put_cache(std::string_view section, const json& data) {
    hub_cache_write(services_.cache_path, "alice@example.com", section, 11, data);
  }
  const test::Realm* realm_ = nullptr;
  test::TempDir dir_;
  test::MemoryStore store_;
  // Shared with the refresher, so a test can tell whether a load renewed the token.
  std::shared_ptr<std::atomic<int>> refreshes_ = std::make_shared<std::atomic<int>>(0);
  Services services_;
};

// Only an unreachable service or an unusable reply falls back to the cached copy, with state
// "offline". A 401 or 403 returns no data even when a copy exists, because the user has to act
// first.
TEST_F(Sections, LearningRepliesInEveryState) {
  test::SuiteService lms(*realm_, "/api/suite/learning");
  services_.lms_origin = lms.origin();
  // Holds one example of each clean-up: runs of white space, the tab included, become one space,
  // 42.5 rounds to 43, the space in "c 1" is escaped as %20, and an empty linkedObjectiveId still
  // counts as linked.
  const std::string good = R"({"orgs":[{"id":"o1","name":" Org  One "}],"enrolments":[{"resourceId":"c 1","orgId":"o1",
      "status":"in_progress","progressPct":42.5,"title":"Course\tA","linkedObjectiveId":""}],
      "suggestions":[{"resourceId":"s1","title":"S","reason":"because","source":"ai"}]})";
  // "LMS" at the start of the addresses stands for the fake service's origin, which is known only
  // once it runs.
  const json good_data = json::parse(R"({"enrolments":[{"linked":true,"org_name":"Org One","progress_pct":43,
      "status":"in_progress","title":"Course A","url":"LMS/resources/c%201"}],"orgs":["Org One"],
      "suggestions":[{"chip":"Suggested by Norv LMS","org_name":"","reason":"because","title":"S","url":"LMS/resources/s1"}]})");
  const json cached = {{"cached", "learning"}};
  const std::string deep = test::nested_arrays(200'000);
  struct Case {
    const char* what;
    test::SuiteService::Reply reply;
    bool with_cache;
    std::string state;
    json message;
    json data;  // "fresh": good_data; "cache": the cached section
    bool cache_written;
  };
  const Case cases[] = {
      {"ok", {200, good}, true, "ok", nullptr, good_data, true},
      {"link required", {403, R"({"error":"link_required"})"}, true, "link_required",
       "Sign in to Norv LMS with Norv ID once to see your learning here.", nullptr, false},
      {"ambiguous", {403, R"({"error":"ambiguous_account"})"}, true, "ambiguous_account",
       "More than one Norv LMS account uses this email. Ask your LMS admin to merge them.", nullptr, false},
      {"unauthorized", {401, "{}"}, true, "unauthorized", "Norv LMS did not accept this sign-in. Sign in again.",
       nullptr, false},
      {"server error, cached", {500, "oops"}, true, "offline", "Norv LMS is unreachable (HTTP 500).", cached, false},
      {"server error, no cache", {502, "{}"}, false, "offline", "Norv LMS is unreachable (HTTP 502).", nullptr, false},
      {"no suggestions array", {200, R"({"enrolments":[]})"}, true, "offline",
       "Norv LMS sent an answer this app does not understand.", cached, false},
      {"a list", {200, "[]"}, false, "offline", "Norv LMS sent an answer this app does not understand.", nullptr,
       false},
      {"not JSON", {200, "<html>"}, true, "offline", "Norv LMS is unreachable (the reply was not JSON).", cached,
       false},
      {"nested 200,000 deep", {200, deep}, true, "offline",
       "Norv LMS is unreachable (the reply was not JSON).", cached, false},
  };
  for (const auto& c : cases) {
    // Cases share one cache path, so a copy left by the "ok" case would otherwise turn up in a
    // case that expects none.
    std::filesystem::remove(services_.cache_path);
    if (c.with_cache) put_cache("learning", cached);
    lms.set(c.reply);
    json answer = learning_load(services_);
    json data = c.data;
    if (data == good_data) {
      std::string text = data.dump();
      // Searching for "LMS/" with the slash leaves the chip "Suggested by Norv LMS" alone. Three
      // characters are replaced, so the slash stays, and each pass removes one match until none is
      // left.
      for (size_t at; (at = text.find("LMS/")) != std::string::npos;) text.replace(at, 3, lms.origin());
      data = json::parse(text);
    }
    EXPECT_EQ(answer["state"], c.state) << c.what;
    EXPECT_EQ(answer["message"], c.message) << c.what;
    EXPECT_EQ(answer["data"], data) << c.what;
    // A copy was used only if the case put one there and expects it back: "link required" has a
    // copy but expects null, so its answer must not be marked as cached.
    const bool from_cache = c.with_cache && data == cached;
    EXPECT_EQ(answer["cached"], from_cache) << c.what;
    EXPECT_EQ(answer["as_of"].is_null(), data.is_null()) << c.what;
    auto stored = hub_cache_read(services_.cache_path, "alice@example.com", "learning");
    // After a fallback the cache also equals the answer, but only because put_cache wrote it, so
    // that case is ruled out before the load is credited with writing.
    EXPECT_EQ(stored && stored->data == data && !from_cache, c.cache_written) << c.what;
  }
  // The stored session isn't due yet, so its own ID token must have served every request.
  EXPECT_EQ(*refreshes_, 0);
  for (const auto& b : lms.bearers()) EXPECT_EQ(b, realm_->session("alice").id_token);
}

// Calls the shaping function directly, without a server, to pin down its limits and its defaults
// for odd values.
TEST_F(Sections, LearningDataShapesTheLmsReply) {
  json orgs = json::array();
  for (int i = 1; i <= 60; ++i) orgs.push_back({{"id", "o" + std::to_string(i)}, {"name", "Org " + std::to_string(i)}});
  orgs.push_back({{"id", "blank"}, {"name", "  "}});
  json enrolments = json::array();
  // The 150 items without an id come first on purpose. Of the 400, the first 300 are looked at:
  // 150 are skipped and 150 kept. If only kept items counted, all 250 with an id would appear.
  for (int i = 0; i < 150; ++i) enrolments.push_back({{"title", "no id"}});
  for (int i = 0; i < 250; ++i) enrolments.push_back({{"resourceId", "c" + std::to_string(i)}});
  const json reply = {{"orgs", orgs}, {"enrolments", enrolments}, {"suggestions", json::array()}};
  json data = learning_data(services_, reply);
  // The list shown stops at 50 of the 60 named organisations, but the "o55" case below still finds
  // its name, so the lookup by id must not be cut to the same 50.
  ASSERT_EQ(data["orgs"].size(), 50u);
  EXPECT_EQ(data["orgs"][49], "Org 50");
  EXPECT_EQ(data["enrolments"].size(), 150u) << "skipped items count towards the first 300";
  EXPECT_EQ(data["enrolments"][0]["title"], "Untitled course");

  struct Enrolment {
    const char* what;
    json item;
    std::string field;
    json expected;  // null: the element is left out
  };
  // Wrong types and unknown values fall back to a default rather than dropping the item; only an
  // unusable resourceId does that, as no address can be built. Progress is rounded and held within
  // 0 to 100, and "completed" overrides it. A title of 130 characters becomes 119 plus an
  // ellipsis, 120 in all.
  const Enrolment items[] = {
      {"55th organisation by id", {{"resourceId", "x"}, {"orgId", "o55"}}, "org_name", "Org 55"},
      {"organisation whose name cleans to nothing", {{"resourceId", "x"}, {"orgId", "blank"}}, "org_name", ""},
      {"orgId not text", {{"resourceId", "x"}, {"orgId", 5}}, "org_name", ""},
      {"progress 42.5", {{"resourceId", "x"}, {"progressPct", 42.5}}, "progress_pct", 43},
      {"progress -3", {{"resourceId", "x"}, {"progressPct", -3}}, "progress_pct", 0},
      {"progress 250", {{"resourceId", "x"}, {"progressPct", 250}}, "progress_pct", 100},
      {"progress as text", {{"resourceId", "x"}, {"progressPct", "50"}}, "progress_pct", 0},
      {"completed is 100", {{"resourceId", "x"}, {"status", "completed"}, {"progressPct", 10}}, "progress_pct", 100},
      {"status in capitals", {{"resourceId", "x"}, {"status", "In_Progress"}}, "status", "planned"},
      {"title of white space", {{"resourceId", "x"}, {"title", " \t "}}, "title", "Untitled course"},
      {"long title", {{"resourceId", "x"}, {"title", std::string(130, 't')}}, "title",
       std::string(119, 't') + "\u2026"},
      {"no linked objective", {{"resourceId", "x"}, {"linkedObjectiveId", nullptr}}, "linked", false},
      {"resourceId of 201 bytes", {{"resourceId", std::string(201, 'r')}}, "url", nullptr},
      {"resourceId of 200 bytes", {{"resourceId", std::string(200, 'r')}}, "url",
       services_.lms_origin + "/resources/" + std::string(200, 'r')},
      {"empty resourceId", {{"resourceId", ""}}, "url", nullptr},
      {"numeric resourceId", {{"resourceId", 7}}, "url", nullptr},
  };
  for (const auto& c : items) {
    json one = learning_data(services_, {{"orgs", orgs}, {"enrolments", {c.item}}, {"suggestions", json::array()}});
    if (c.expected.is_null()) {
      EXPECT_TRUE(one["enrolments"].empty()) << c.what;
    } else {
      ASSERT_EQ(one["enrolments"].size(), 1u) << c.what;
      EXPECT_EQ(one["enrolments"][0][c.field], c.expected) << c.what;
    }
  }

  struct Chip {
    const char* what;
    json item;
    std::string chip;
  };
  // An origin object wins over source: without an app it still gives "From a connected app"
  // although source says "ai". An origin of another type is ignored and source decides. App names
  // match in any case, É included, while source values are compared exactly, so "AI" gets the
  // general text.
  const Chip chips[] = {
      {"app in capitals with a label", {{"origin", {{"app", "CORVEL"}, {"label", " Q3  goals "}}}},
       "From Corv\u00e9l \u00b7 Q3 goals"},
      {"accented app without a label", {{"origin", {{"app", "Corv\u00c9l"}}}}, "From Corv\u00e9l"},
      {"unknown app", {{"origin", {{"app", "crm"}, {"label", ""}}}}, "From a connected app"},
      {"calyra", {{"origin", {{"app", "calyra"}}}}, "From Quorvane"},
      {"origin without app", {{"origin", json::object()}, {"source", "ai"}}, "From a connected app"},
      {"ai", {{"source", "ai"}}, "Suggested by Norv LMS"},
      {"AI in capitals", {{"source", "AI"}}, "Suggested for you"},
      {"app", {{"source", "app"}}, "From a connected app"},
      {"peer, self", {{"source", "peer"}, {"fromSelf", true}}, "Added by you"},
      {"peer, not self", {{"source", "peer"}, {"fromSelf", false}}, "From a colleague"},
      {"origin not an object", {{"origin", "vossik"}, {"source", "peer"}}, "From a colleague"},
      {"nothing", json::object(), "Suggested for you"},
  };
  for (const auto& c : chips) {
    json item = c.item;
    item["resourceId"] = "s";
    // The reply has no orgs member and the item no reason; the checks below expect an empty list
    // and null for them, not a failure.
    json one = learning_data(services_, {{"enrolments", json::array()}, {"suggestions", {item}}});
    ASSERT_EQ(one["suggestions"].size(), 1u) << c.what;
    EXPECT_EQ(one["suggestions"][0]["chip"], c.chip) << c.what;
    EXPECT_EQ(one["suggestions"][0]["reason"], nullptr) << c.what;
    EXPECT_EQ(one["orgs"], json::array()) << c.what;
  }
}

// Each service reports which clients are connected to it, so the Corvél reply settles
// vossik→corvel and lms→corvel, and the LMS reply settles vossik→lms. One failed probe therefore
// makes only its own cells "unknown".
TEST_F(Sections, ConnectionsGridForEveryPairOfReplies) {
  test::SuiteService goals(*realm_, "/api/connect/status"), lms(*realm_, "/api/connect/status");
  services_.goals_origin = goals.origin();
  services_.lms_origin = lms.origin();
  const std::string none = R"({"connections":[]})";
  const std::string vossik_caps = R"({"connections":[{"client":"VOSSIK","status":"active"}]})";
  // The second entry has a client that is a number. It is passed over even though its clientId
  // names vossik, so clientId helps only when client is absent, as in the first entry.
  const std::string lms_by_id = R"({"connections":[{"clientId":"lms","status":"active"},
      {"client":5,"clientId":"vossik","status":"active"}]})";
  const std::string lms_inactive = R"({"connections":[{"clientId":"lms","status":"inactive"}]})";
  const std::string vossik_active = R"({"connections":[{"client":"vossik","status":"active"}]})";
  struct Case {
    const char* what;
    test::SuiteService::Reply goals, lms;
    // states of vossik→corvel, vossik→lms, lms→corvel
    std::array<std::string, 3> states;
    std::vector<std::string> notes;
    // The grid is stored only when both services gave a usable answer, so a partial one doesn't
    // replace a complete copy.
    bool cached;
  };
  // In the last three cases a service refuses or can't be used, yet the state stays "ok": the
  // trouble appears as notes, Corvél's before the LMS's. When one service is down and the other
  // sends nonsense, that still isn't "offline".
  const Case cases[] = {
      {"both empty", {200, none}, {200, none}, {"connect", "connect", "connect"}, {}, true},
      {"client in capitals", {200, vossik_caps}, {200, vossik_active}, {"connected", "connected", "connect"}, {}, true},
      {"clientId; a non-text client is passed over", {200, lms_by_id}, {200, none}, {"connect", "connect", "connected"},
       {}, true},
      {"inactive", {200, lms_inactive}, {200, none}, {"connect", "connect", "connect"}, {}, true},
      {"LMS wants a link", {200, none}, {403, R"({"error":"link_required"})"}, {"connect", "unknown", "connect"},
       {"Sign in to Norv LMS with Norv ID once, then refresh."}, false},
      {"goals ambiguous, LMS refuses", {403, R"({"error":"ambiguous_account"})"}, {401, ""},
       {"unknown", "unknown", "unknown"},
       {"More than one Corv\u00e9l account uses this email.", "Norv LMS did not accept this sign-in."}, false},
      {"goals down, LMS not an object", {503, "x"}, {200, "[1]"}, {"unknown", "unknown", "unknown"},
       {"Corv\u00e9l is unreachable (HTTP 503).", "Norv LMS sent an answer this app does not understand."}, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(services_.cache_path);
    goals.set(c.goals);
    lms.set(c.lms);
    json answer = connections_load(services_, hub_credentials(services_, unix_now_secs()), 77, services_.cache_path);
    ASSERT_EQ(answer["state"], "ok") << c.what;
    EXPECT_EQ(answer["as_of"], 77) << c.what;
    const json& data = answer["data"];
    EXPECT_EQ(data["notes"], json(c.notes)) << c.what;
    EXPECT_EQ(data["apps"].dump(),
              R"([{"id":"vossik","name":"Vossik"},{"id":"corvel","name":"Corvél"},{"id":"lms","name":"Norv LMS"}])");
    // Three apps as consumer and as provider give 9 cells. Three pairs can be linked; the other
    // six, an app with itself included, must be "na" with every other detail null.
    ASSERT_EQ(data["cells"].size(), 9u);
    const std::map<std::pair<std::string, std::string>, size_t> linked = {
        {{"vossik", "corvel"}, 0}, {{"vossik", "lms"}, 1}, {{"lms", "corvel"}, 2}};
    for (const json& cell : data["cells"]) {
      auto it = linked.find({cell["consumer"], cell["provider"]});
      if (it == linked.end()) {
        EXPECT_EQ(cell.dump(), json({{"connect_url", nullptr}, {"consumer", cell["consumer"]}, {"note", nullptr},
                                     {"provider", cell["provider"]}, {"state", "na"}, {"what", nullptr}})
                                   .dump())
            << c.what;
        continue;
      }
      const std::string& state = c.states[it->second];
      EXPECT_EQ(cell["state"], state) << c.what << " " << cell.dump();
      EXPECT_TRUE(cell["what"].is_string()) << c.what;
      // A note goes with "unknown" and an address with "connect", so a cell has at most one of
      // them and a connected cell neither.
      EXPECT_EQ(cell["note"].is_string(), state == "unknown") << c.what;
      EXPECT_EQ(cell["connect_url"].is_string(), state == "connect") << c.what;
    }
    // The cache was removed before this load, so a copy found now can only be its own.
    EXPECT_EQ(hub_cache_read(services_.cache_path, "alice@example.com", "connections").has_value(), c.cached)
        << c.what;
  }
  goals.set({200, none});
  lms.set({200, none});
  // Leaves a copy marked with time 1, which the offline check below relies on.
  json answer = connections_load(services_, hub_credentials(services_, unix_now_secs()), 1, services_.cache_path);
  EXPECT_EQ(answer["data"]["cells"][1]["connect_url"], "https://app.norv.digital/settings");
  // Cells run by consumer and then provider in the order of the apps list, so lms→corvel is 2 * 3
  // + 1 = 7. Its address is at the LMS, the consumer, not at Corvél.
  EXPECT_EQ(answer["data"]["cells"][7]["connect_url"], lms.origin() + "/org");

  // Both unreachable: "offline" with the cached grid.
  goals.stop();
  lms.stop();
  answer = connections_load(services_, hub_credentials(services_, unix_now_secs()), 2, services_.cache_path);
  EXPECT_EQ(answer["state"], "offline");
  EXPECT_EQ(answer["message"], "Corv\u00e9l and Norv LMS are unreachable.");
  EXPECT_EQ(answer["cached"], true);
  // The load was given time 2, so 1 shows that the age reported is that of the copy.
  EXPECT_EQ(answer["as_of"], 1);
}

TEST_F(Sections, TheTwoProbesAreUnderWayAtOnce) {
  // Neither service answers until both requests have arrived.
  test::Gate both;
  std::atomic<int> arrived{0};
  // The first request waits at the gate and the second opens it for both. Probes made one after
  // the other would leave the first waiting until its time-out, and a note about an unreachable
  // service would fail the last check.
  auto hold = [&] {
    if (++arrived == 2) both.release();
    both.arrive();
  };
  test::SuiteService goals(*realm_, "/api/connect/status"), lms(*realm_, "/api/connect/status");
  goals.before_reply = lms.before_reply = hold;
  goals.set({200, R"({"connections":[]})"});
  lms.set({200, R"({"connections":[]})"});
  services_.goals_origin = goals.origin();
  services_.lms_origin = lms.origin();
  // Long enough that a slow machine doesn't time out a probe that is merely waiting for the other.
  services_.hub_timeout = 10s;
  json answer = connections_load(services_, hub_credentials(services_, unix_now_secs()), 5, services_.cache_path);
  EXPECT_EQ(answer["state"], "ok");
  EXPECT_EQ(answer["data"]["notes"], json::array()) << answer.dump();
}

// Holds a load at the LMS, changes the session, then lets the reply through. The load must notice
// the change, answer "changed" without data, and leave the cache as the change left it.
TEST_F(Sections, NothingFetchedForAnOldSessionIsWrittenAfterAnAccountChange) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"sign-out", [] { ASSERT_TRUE(auth::sign_out()); }},
      {"sign-out by another process", [] {
         test::BinaryRunner other;
         // Points the other process at the same local data directory, so it removes the session
         // this process is using.
         other.env("LOCALAPPDATA", std::getenv("LOCALAPPDATA"));
         auto run = other.run({"--sign-out"});
         ASSERT_EQ(run.exit_code, 0) << run.err;
         auto left = auth::protected_session_store().load();
         ASSERT_TRUE(left);
         EXPECT_FALSE(*left) << "the other process removed the session";
       }},
      {"sign-in of another account", [&] { ASSERT_TRUE(auth::session_store_new(realm_->session("bob"))); }},
      {"refresh", [] {
         // What a refresh leaves behind: new tokens stored, the generation moved.
         auto stored = auth::protected_session_store().load();
         ASSERT_TRUE(stored && *stored);
         auth::Session renewed = **stored;
         renewed.refresh_token = "rotated";
         // The replacement is conditional on the stored session still being the one just loaded,
         // so the case also asserts that it really was stored.
         auto outcome = auth::session_replace_if_current(auth::protected_session_store(), auth::session_generation,
                                                         **stored, renewed);
         ASSERT_TRUE(outcome && outcome->stored);
       }},
  };
  for (const auto& c : cases) {
    for (const std::string section : {"learning", "connections"}) {
      test::TempDir home;
      test::use_local_app_data(home);
      ASSERT_TRUE(auth::session_store_new(realm_->session("alice")));
      // Works on a copy that uses the protected store and the real cache path, because the changes
      // above act on that store and not on the fixture's in-memory one.
      Services s = services_;
      s.store = &auth::protected_session_store();
      s.cache_path = auth::hub_cache_path();
      hub_cache_write(s.cache_path, "alice@example.com", section, 3, "old");
      test::Gate gate;
      test::SuiteService lms(*realm_, section == "learning" ? "/api/suite/learning" : "/api/connect/status");
      test::SuiteService goals(*realm_, "/api/connect/status");
      // Only the LMS is held. In the connections case Corvél may answer at once, but the load
      // still can't finish before the gate opens.
      lms.before_reply = [&] { gate.arrive(); };
      lms.set({200, section == "learning" ? R"({"enrolments":[],"suggestions":[]})" : R"({"connections":[]})"});
      goals.set({200, R"({"connections":[]})"});
      s.lms_origin = lms.origin();
      s.goals_origin = goals.origin();
      // The load blocks on the held reply, so it needs its own thread while this one makes the
      // change.
      auto running = std::async(std::launch::async, [&] {
        if (section == "learning") return learning_load(s);
        return connections_load(s, hub_credentials(s, unix_now_secs()), unix_now_secs(), s.cache_path);
      });
      // Waiting for the request to arrive ensures the load has already taken the old session; an
      // earlier change would simply be picked up as the current one.
      gate.wait_arrivals(1);
      c.change();
      // Read before the gate opens, so a file written by the resumed load can't be mistaken for
      // one the change left in place.
      const bool cache_after_change = std::filesystem::exists(s.cache_path);
      gate.release();
      json answer = running.get();
      EXPECT_EQ(answer["state"], "changed") << c.what << " " << section;
      EXPECT_EQ(answer["data"], nullptr) << c.what << " " << section;
      auto left = hub_cache_read(s.cache_path, "alice@example.com", section);
      // If the change kept the file, the old entry must still be in it; if it removed the file,
      // the load must not bring it back.
      if (cache_after_change) {
        ASSERT_TRUE(left) << c.what;
        EXPECT_EQ(left->data, "old") << c.what << " " << section;
      } else {
        EXPECT_FALSE(std::filesystem::exists(s.cache_path)) << c.what << " " << section;
      }
      (void)auth::sign_out();
      ::unsetenv("LOCALAPPDATA");
    }
  }
}

TEST_F(Sections, ADueIdTokenIsRenewedAtTheProviderAndTheNewOneIsTheBearer) {
  test::SuiteService lms(*realm_, "/api/suite/learning");
  lms.set({200, R"({"enrolments":[],"suggestions":[]})"});
  services_.lms_origin = lms.origin();
  // The expiry is set to the current second, which already counts as due, so the load has to renew
  // before it sends anything.
  auth::Session due = realm_->sign_in("alice");
  due.expires_at = unix_now_secs();  // the token itself is still good; the session says it is due
  store_.put(due);
  json answer = learning_load(services_);
  EXPECT_EQ(answer["state"], "ok") << answer.dump();
  EXPECT_EQ(*refreshes_, 1);
  ASSERT_EQ(lms.bearers().size(), 1u);
  EXPECT_NE(store_.get()->refresh_token, due.refresh_token) << "the provider rotated the refresh token";
  // Comparing with the store shows that the renewed token was both saved and used, with no earlier
  // request made under the old one.
  EXPECT_EQ(lms.bearers()[0], store_.get()->id_token);
}

}  // namespace
}  // namespace norv::hub
