/*
 * Runs the service command handlers against local fake servers and checks both the answers they
 * give and the requests that reach those servers. Each test builds its services over a temporary
 * folder and an in-memory session store, points the origins it needs at its fakes, and only then
 * fills the handlers, because the services are copied into them at that moment. The test of a
 * token about to expire needs a signing realm and skips itself without one.
 */
#include "core/service_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/time.hpp"
#include "hub/hub.hpp"
#include "hub_fixtures.hpp"

namespace norv::core {
namespace {

// The LMS and the goals product, each checking that the bearer is an ID
// token the provider signed, and recording it.
class SuiteFakes {
 public:
  // The learning fake answers the connections path as well, next to the goals fake. One learning
  // call and one connections call therefore add up to three requests.
  explicit SuiteFakes(const test::Realm& realm) : lms_(realm, "/api/suite/learning"), goals_(realm, "/api/connect/status") {
    lms_.set({200, R"({"enrolments":[{"resourceId":"r1","title":"T"}],"suggestions":[]})"});
    lms_.also("/api/connect/status", {200, R"({"connections":[{"client":"vossik","status":"active"}]})"});
    goals_.set({200, R"({"connections":[]})"});
  }
  // Must run before the handlers are filled, since they keep their own copy of the services.
  void point(hub::Services& s) const {
    s.lms_origin = lms_.origin();
    s.goals_origin = goals_.origin();
  }
  // Lists the learning fake's bearers first and then the goals fake's, so the order says nothing
  // about which request came first.
  std::vector<std::string> bearers() const {
    auto all = lms_.bearers();
    for (auto& b : goals_.bearers()) all.push_back(b);
    return all;
  }

 private:
  test::SuiteService lms_, goals_;
};

class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override { realm_ = test::Realm::get(); }
  // The lambda holds a copy of the services, so changing the caller's object after this call does
  // not reach the handlers.
  CommandHandlers filled(const hub::Services& services) {
    CommandHandlers h;
    fill_service_commands(h, [services] { return services; });
    return h;
  }
  const test::Realm* realm_ = nullptr;
  test::TempDir dir_;
  test::MemoryStore store_;
};

TEST_F(ServiceCommands, LearningAndConnectionsAtOnceWithADueTokenMakeOneRefresh) {
  if (!realm_) GTEST_SKIP() << *test::Realm::unavailable();
  SuiteFakes fakes(*realm_);
  // Atomic and shared because the refresher counts from whichever command thread calls it.
  auto refreshes = std::make_shared<std::atomic<int>>(0);
  auto services = test::test_services(dir_, store_, realm_->refresher(refreshes));
  fakes.point(services);
  auth::Session due = realm_->sign_in("alice");
  // Sixty seconds remain, so the token has not expired, yet it is close enough to its end that the
  // handlers must renew it before use.
  due.expires_at = unix_now_secs() + 60;
  store_.put(due);
  auto h = filled(services);
  // An explicit async launch puts each command on its own thread. The default policy may defer
  // both until get(), and they would then run one after the other and never compete for the
  // refresh.
  auto learning = std::async(std::launch::async, h.learning_cmd);
  auto connections = std::async(std::launch::async, h.connections_cmd);
  Answer a = learning.get(), b = connections.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["state"], "ok") << a->dump();
  EXPECT_EQ((*b)["state"], "ok") << b->dump();
  // The refresh token changes on renewal, so the command that comes second has to use the session
  // the first one stored instead of refreshing again.
  EXPECT_EQ(*refreshes, 1);
  const std::string renewed = store_.get()->id_token;
  EXPECT_NE(store_.get()->refresh_token, due.refresh_token);
  // One bearer comes from learning and two from connections, and each must be the renewed token,
  // not the one about to expire.
  ASSERT_EQ(fakes.bearers().size(), 3u);
  for (const auto& bearer : fakes.bearers()) EXPECT_EQ(bearer, renewed);
  // The page reads members by key; they go out in ascending byte order.
  EXPECT_TRUE(a->dump().starts_with(R"({"as_of":)")) << a->dump();
  // A fetched answer is also written to the cache, under the account's address and the section
  // name.
  auto cached = hub::hub_cache_read(services.cache_path, "alice@example.com", "learning");
  ASSERT_TRUE(cached);
  EXPECT_EQ(ordered_json(cached->data), (*a)["data"]);
  EXPECT_TRUE(hub::hub_cache_read(services.cache_path, "alice@example.com", "connections"));
}

TEST_F(ServiceCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
  test::FakeServer backend;
  backend.post("/api/mutation", [](const httplib::Request& req, httplib::Response& res) {
    // Both commands post to the same path, so the fake picks its reply by looking into the body.
    bool health = req.body.find("quarro:health") != std::string::npos;
    res.set_content(health ? R"({"value":[0,2]})" : R"({"status":"success"})", "application/json");
  });
  backend.start();
  auto services = test::test_services(dir_, store_, nullptr);
  services.statistics_origin = backend.origin();
  auto h = filled(services);
  const json count = {{"id", "tavro"}, {"version", "1.2"}, {"outcome", "installed"}, {"bucket", 3}};
  const json seen = {{"id", "tavro"}, {"version", "1.2"}, {"key", std::string(32, 'b')}};
  // Takes the element by value, so the shared samples stay intact. A null value removes the
  // member, which lets one helper build both the extra and the missing member cases.
  auto with = [](json element, const char* key, json value) {
    if (value.is_null()) element.erase(key);
    else element[key] = std::move(value);
    return json::array({element});
  };
  struct Case {
    const char* what;
    bool counts;  // release_counts, else release_inventory
    json events;
    // Does double duty: an expected success also means exactly one request, an expected failure
    // means none.
    Answer expected;
  };
  // Wrong values get one general sentence, while wrong shapes name the field. 65536 is one above
  // the largest u16, so it fails as a shape error.
  const Case cases[] = {
      {"three valid counts", true, json::array({count, count, count}), ordered_json::parse("[0,2]")},
      {"no counts", true, json::array(), fail("Invalid release counts")},
      {"41 counts", true, json(std::vector<json>(41, count)), fail("Invalid release counts")},
      {"outcome in capitals", true, with(count, "outcome", "Installed"), fail("Invalid release counts")},
      {"bucket 65536", true, with(count, "bucket", 65536),
       fail(shell::argument_error_text("release_counts", "events",
                                       "invalid value: integer `65536`, expected u16"))},
      {"extra member", true, with(count, "extra", 1),
       fail(shell::argument_error_text("release_counts", "events",
                                       "unknown field `extra`, expected `id`, `version`, `outcome` or `bucket`"))},
      {"missing member", true, with(count, "bucket", nullptr),
       fail(shell::argument_error_text("release_counts", "events", "missing field `bucket`"))},
      {"a valid report", false, json::array({seen}), ordered_json(nullptr)},
      {"key of 31 digits", false, with(seen, "key", std::string(31, 'b')), fail("Invalid version report")},
      {"no reports", false, json::array(), fail("Invalid version report")},
  };
  for (const auto& c : cases) {
    // The server counts over the whole test, so only the difference belongs to this case. Three
    // events still travel in one request.
    auto before = backend.requests().size();
    Answer got = c.counts ? h.release_counts(c.events) : h.release_inventory(c.events);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(backend.requests().size() - before, c.expected ? 1u : 0u) << c.what;
  }

  EXPECT_EQ(h.suite_metric("first_open", "Suite"), Answer(fail("Invalid metric.")));
  // The arguments pass here, and failing to deliver the metric still answers null instead of an
  // error.
  EXPECT_EQ(h.suite_metric("explore", "quillary"), Answer(ordered_json(nullptr))) << "unreachable site";
}

TEST_F(ServiceCommands, SignedOutAccountsGetAnswersNotFailures) {
  test::FakeServer gateway;
  gateway.serve("/v1/me/allowance", "{}");
  gateway.start();
  auto services = test::test_services(dir_, store_, [](const auth::Session&) -> auth::TokenResult<auth::Session> {
    return std::unexpected(auth::TokenError{true, "down"});
  });
  services.gateway_origin = gateway.origin();
  auto h = filled(services);
  EXPECT_EQ(h.learning_cmd()->dump(),
            R"({"as_of":null,"cached":false,"data":null,"message":"Sign in with Norv ID to see this.","state":"signed_out"})");
  EXPECT_EQ((*h.connections_cmd())["state"], "signed_out");
  EXPECT_EQ(h.allowance_cmd()->dump(), R"({"data":null,"state":"signed_out"})");
  EXPECT_EQ(h.redeem_voucher_cmd(" abc ")->dump(),
            R"({"message":"Sign in with Norv ID to redeem a voucher.","ok":false})");
  // The gateway is running, so a count of zero shows that the commands stopped at the missing
  // session and not at the network.
  EXPECT_EQ(gateway.requests().size(), 0u);
}

}  // namespace
}  // namespace norv::core
