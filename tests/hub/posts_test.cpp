/*
 * Checks how release counts, version observations and journey steps are read from JSON, validated
 * and posted over HTTP. The first two tests call the readers and validators directly. The others
 * start a local fake server, point one origin of a Services value at it, and compare the request
 * that arrived or the result the caller got. Handlers run on server threads, so what they share
 * with the test sits behind a mutex. The posts return only when they have an outcome, which is why
 * the recorded bodies can be examined straight afterwards.
 */
#include "hub/posts.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "hub_fixtures.hpp"
#include "support/deep_json.hpp"

namespace norv::hub {
namespace {

using namespace std::chrono_literals;

// Every record here is valid on its own, so when a list of 41 is refused the length is the only
// possible reason.
std::vector<ReleaseCount> counts(size_t n) { return std::vector<ReleaseCount>(n, {"tavro", "1.2.0", "installed", 7}); }

// Reading is strict: the four members may come in another order, but an extra, missing or repeated
// one fails the whole list. Each failing case breaks one rule, so the expected text shows which
// rule refused it.
TEST(ReleaseRecords, ExactlyTheirOwnMembersEachOnceOfTheirType) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: read
  };
  // The bucket has to fit 16 unsigned bits: 65535 is read and 65536 is an invalid value, while 1.5
  // and "1" have the wrong type. For -1 only the word "invalid" is expected, which leaves open
  // whether it is reported as a value or as a type.
  const Case cases[] = {
      {"valid", R"([{"id":"a","version":"1","outcome":"failed","bucket":65535}])", ""},
      {"members in another order", R"([{"bucket":0,"outcome":"installed","version":"","id":""}])", ""},
      {"bucket 65536", R"([{"id":"a","version":"1","outcome":"failed","bucket":65536}])", "invalid value"},
      {"bucket -1", R"([{"id":"a","version":"1","outcome":"failed","bucket":-1}])", "invalid"},
      {"bucket 1.5", R"([{"id":"a","version":"1","outcome":"failed","bucket":1.5}])", "invalid type"},
      {"extra member", R"([{"id":"a","version":"1","outcome":"failed","bucket":1,"x":0}])", "unknown field `x`"},
      {"missing member", R"([{"id":"a","version":"1","outcome":"failed"}])", "missing field `bucket`"},
      {"repeated member", R"([{"id":"a","id":"b","version":"1","outcome":"failed","bucket":1}])",
       "duplicate field `id`"},
      {"text where a number goes", R"([{"id":"a","version":"1","outcome":"failed","bucket":"1"}])", "invalid type"},
      {"an array element", R"([["a","1","failed",1]])", "invalid type"},
      {"not a list", R"({"id":"a"})", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text, read_release_counts);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      // A substring search lets the reader add detail around the expected text without failing the
      // case.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
  }
  // The observations reader is just as strict: a repeated key, a missing key and then a bucket,
  // which belongs to release counts, each fail the list.
  auto obs = read_json(R"([{"id":"a","version":"1","key":"k","key":"k"}])", read_version_observations);
  ASSERT_FALSE(obs);
  EXPECT_NE(obs.error().find("duplicate field `key`"), std::string::npos);
  EXPECT_FALSE(read_json(R"([{"id":"a","version":"1"}])", read_version_observations));
  EXPECT_FALSE(read_json(R"([{"id":"a","version":"1","key":"k","bucket":1}])", read_version_observations));
}

TEST(ReleaseRecords, RulesCheckedBeforeAnythingIsSent) {
  // Starts from one valid record and lets the case change it, so the edited field alone decides
  // the verdict.
  auto with = [](auto edit) {
    auto list = counts(1);
    edit(list[0]);
    return list;
  };
  struct Case {
    const char* what;
    std::vector<ReleaseCount> events;
    bool valid;
  };
  // A list holds 1 to 40 records, an id at most 100 bytes and a version at most 50. Testing both
  // sides of each limit catches an off-by-one. Empty id and version are allowed, and the outcome
  // is compared with its case.
  const Case cases[] = {
      {"empty", {}, false},
      {"one", counts(1), true},
      {"forty", counts(40), true},
      {"forty-one", counts(41), false},
      {"capital in id", with([](ReleaseCount& e) { e.id = "Tavro"; }), false},
      {"hyphen in version", with([](ReleaseCount& e) { e.version = "1-2"; }), false},
      {"outcome case", with([](ReleaseCount& e) { e.outcome = "Installed"; }), false},
      {"empty id and version", with([](ReleaseCount& e) { e.id = e.version = ""; }), true},
      {"id of 100 bytes", with([](ReleaseCount& e) { e.id = std::string(100, 'a'); }), true},
      {"id of 101 bytes", with([](ReleaseCount& e) { e.id = std::string(101, 'a'); }), false},
      {"version of 50 bytes", with([](ReleaseCount& e) { e.version = std::string(50, '9'); }), true},
      {"version of 51 bytes", with([](ReleaseCount& e) { e.version = std::string(51, '9'); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(release_counts_valid(c.events), c.valid) << c.what;

  const std::string key(32, 'a');
  struct Obs {
    const char* what;
    std::string key;
    bool valid;
  };
  // A key is exactly 32 hex digits in either case. The last entry has the right length, so only
  // its final "g", the first letter past the hex range, can refuse it.
  const Obs keys[] = {{"32 lower hex", key, true},
                      {"upper hex", std::string(32, 'F'), true},
                      {"31", std::string(31, 'a'), false},
                      {"33", std::string(33, 'a'), false},
                      {"letter after f", std::string(31, 'a') + "g", false}};
  for (const auto& c : keys) {
    EXPECT_EQ(version_observations_valid({{"tavro", "1.0", c.key}}), c.valid) << c.what;
  }
  EXPECT_FALSE(version_observations_valid({}));
  // Differs from an accepted entry only in the capital T, so the id rule covers observations as
  // well as counts.
  EXPECT_FALSE(version_observations_valid({{"Tavro", "1.0", key}}));

  // Step and product are both checked with their case: "First_open" fails with the same product
  // that "first_open" passes with.
  EXPECT_TRUE(journey_step_valid("first_open", "suite"));
  EXPECT_TRUE(journey_step_valid("assistant_correction", "quillary"));
  EXPECT_FALSE(journey_step_valid("First_open", "suite"));
  EXPECT_FALSE(journey_step_valid("explore", "Suite"));
  EXPECT_FALSE(journey_step_valid("explore", "lms"));
}

TEST(StatisticsPosts, RepliesOfTheBackendInEveryState) {
  test::FakeServer backend;
  // Guards status, reply and bodies, which the handler uses on a server thread while the test
  // moves from case to case.
  std::mutex mutex;
  int status = 200;
  std::string reply;
  std::vector<json> bodies;
  backend.post("/api/mutation", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Parsing with exceptions turned off gives a discarded value for a malformed body, so it shows
    // up in the comparisons below instead of throwing inside the handler.
    bodies.push_back(json::parse(req.body, nullptr, false));
    EXPECT_FALSE(req.has_header("Authorization"));
    res.status = status;
    res.set_content(reply, "application/json");
  });
  backend.start();
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  services.statistics_origin = backend.origin();

  struct Case {
    const char* what;
    int status;
    std::string reply;
    Result<std::vector<uint64_t>> counts;
    Status inventory;
  };
  // The two posts judge the same reply by different members: counts needs "value" to be a list of
  // whole, non-negative numbers, the inventory needs "status" to be "success". So an empty list
  // with status "ok" is a good answer for counts and a declined report for the inventory. A JSON
  // list parses but has neither member, so it is refused rather than called invalid. The deeply
  // nested reply has both members right and still fails, at parsing.
  const Case cases[] = {
      {"accepted positions", 200, R"({"value":[0,2],"status":"success"})", std::vector<uint64_t>{0, 2}, {}},
      {"fraction", 200, R"({"value":[1.0]})", fail("Release counts not accepted"), fail("Report declined")},
      {"negative", 200, R"({"value":[-1]})", fail("Release counts not accepted"), fail("Report declined")},
      {"no value", 200, R"({"status":"error"})", fail("Release counts not accepted"), fail("Report declined")},
      {"status ok is not success", 200, R"({"value":[],"status":"ok"})", std::vector<uint64_t>{},
       fail("Report declined")},
      {"server error", 500, R"({"value":[0]})", fail("Release counters unavailable"),
       fail("Version reports unavailable")},
      {"plain text", 200, "thanks", fail("Invalid release response"), fail("Invalid version response")},
      {"a list", 200, "[0]", fail("Release counts not accepted"), fail("Report declined")},
      {"nested 200,000 deep", 200, R"({"value":[0],"status":"success","x":)" + test::nested_arrays(200'000) + "}",
       fail("Invalid release response"), fail("Invalid version response")},
  };
  const std::vector<ReleaseCount> three = {{"a", "1", "installed", 1}, {"b", "2", "failed", 2}, {"c", "", "failed", 3}};
  const std::vector<VersionObservation> seen = {{"a", "1.0", std::string(32, 'A')}};
  for (const auto& c : cases) {
    {
      // The lock must be gone before the posts below, because the handler takes the same mutex and
      // would otherwise hold the request until it timed out.
      std::lock_guard lock(mutex);
      status = c.status;
      reply = c.reply;
    }
    EXPECT_EQ(post_release_counts(services, three), c.counts) << c.what;
    EXPECT_EQ(post_release_inventory(services, seen), c.inventory) << c.what;
  }
  // The first case made the first two requests, counts and then inventory. Dumping the parsed
  // bodies keeps white space out of the comparison, and the key arrives in the upper case it was
  // given.
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].dump(),
            R"({"args":{"client":"norv-suite","events":[{"bucket":1,"id":"a","outcome":"installed","version":"1"},)"
            R"({"bucket":2,"id":"b","outcome":"failed","version":"2"},{"bucket":3,"id":"c","outcome":"failed","version":""}]},)"
            R"("format":"json","path":"quarro:health"})");
  EXPECT_EQ(bodies[1].dump(),
            R"({"args":{"client":"norv-suite","events":[{"id":"a","key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","version":"1.0"}]},)"
            R"("format":"json","path":"quarro:inventory"})");

  // With nobody listening, the caller gets the same messages as for HTTP 500, so it can't tell the
  // two apart.
  backend.stop();
  EXPECT_EQ(post_release_counts(services, three), fail("Release counters unavailable"));
  EXPECT_EQ(post_release_inventory(services, seen), Status(fail("Version reports unavailable")));
}

TEST(StatisticsPosts, ASlowBackendIsCutOffByTheTimeOut) {
  test::FakeServer backend;
  backend.post("/api/mutation", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2s);
    // This reply would be accepted for one record, so the failure can come only from the 300 ms
    // limit running out before the 2 s sleep ends.
    res.set_content(R"({"value":[0]})", "application/json");
  });
  backend.start();
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  services.statistics_origin = backend.origin();
  services.statistics_timeout = 300ms;
  EXPECT_EQ(post_release_counts(services, counts(1)), fail("Release counters unavailable"));
}

TEST(JourneyPost, SendsTheStepAndDropsEveryOutcome) {
  test::FakeServer site;
  std::mutex mutex;
  std::vector<std::string> bodies;
  site.post("/api/journey", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    bodies.push_back(req.body);
    EXPECT_FALSE(req.has_header("Authorization"));
    // The failing status is deliberate: post_journey hands nothing back, so the test can check
    // only that one request arrived and what it held.
    res.status = 500;
  });
  site.start();
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  services.suite_site_origin = site.origin();
  post_journey(services, "first_app", "tavro");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], R"({"device":"windows","event":"first_app","product":"tavro"})");

  // Unreachable or endlessly slow: still no answer but nothing, within the agent's time-out.
  services.suite_site_origin = "https://127.0.0.1:9";
  post_journey(services, "explore", "suite");
  // The slow site holds the request until the post has given up.
  test::Gate gate;
  // Declared after the gate, so it is destroyed first and its handler can't outlive the gate it
  // waits on.
  test::FakeServer slow;
  slow.post("/api/journey", [&](const httplib::Request&, httplib::Response&) { gate.arrive(); });
  slow.start();
  services.suite_site_origin = slow.origin();
  services.agent_timeout = 300ms;
  // The gate opens only after this call returns, so a post that ignored agent_timeout would hang
  // here instead of passing late.
  post_journey(services, "explore", "suite");
  gate.release();
}

}  // namespace
}  // namespace norv::hub
