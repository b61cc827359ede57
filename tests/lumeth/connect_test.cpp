// The work-app connection end to end: Norv ID is oidc-provider with dynamic
// registration and resource indicators, the browser walks its pages, and
// the tool server is the MCP SDK behind a JWT bearer check.
#include <gtest/gtest.h>

#include <thread>

#include "auth/session.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth/review.hpp"
#include "lumeth_fixtures.hpp"

namespace norv::lumeth {
namespace {

using std::chrono::seconds;
using test::LumethTest;

const std::string connect_first(connect_first_text);
const std::string alice = "alice@example.com";

using Connected = test::ConnectedTest;
using test::query_of;

TEST_F(Connected, ConnectsAndReadsWithPlainJsonAndEventStreamReplies) {
  for (bool json_replies : {false, true}) {
    SCOPED_TRACE(json_replies ? "plain JSON" : "event stream");
    start_tools(json_replies);
    EXPECT_EQ(run("connect"), ordered_json({{"write", false}}));
    EXPECT_EQ(busy_total_.load(), json_replies ? 2 : 1);
    EXPECT_EQ(busy_now_.load(), 0);
    EXPECT_EQ(run("tasks", "ignored"), ordered_json(echoed("brenic_list_tasks", {{"limit", 12}})));
    EXPECT_EQ(run("contacts", "  Acme  "), ordered_json(echoed("calyra_search_contacts", {{"query", "Acme"}})));
    EXPECT_EQ(run("contacts", " "), test::refused("Check the query field."));
    auto calls = tools_->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) {
      EXPECT_EQ(c.method, "tools/call");
      EXPECT_EQ(c.id, 1);
      EXPECT_TRUE(c.session.is_null());
      EXPECT_EQ(c.accept, "application/json, text/event-stream");
    }
  }
  // The authorization address: the nine pairs in their order, for the tool server.
  auto opened = browser_obj_->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].starts_with(issuer_ + "/api/auth/oauth2/authorize?")) << opened[0];
  std::vector<std::string> names;
  auto q = query_of(opened[1], &names);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "resource", "scope", "nonce",
                                             "state", "code_challenge", "code_challenge_method"}));
  EXPECT_EQ(q["resource"], mcp_base_);
  EXPECT_EQ(q["scope"], "openid email suite:read");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://127.0.0.1:")) << q["redirect_uri"];
  EXPECT_NE(query_of(opened[0])["client_id"], q["client_id"]);  // a new client every time
  EXPECT_TRUE(browser_obj_->finish());
}

TEST_F(Connected, AWriteNeedsItsGrantAndOneApprovalOfWhatWasReviewed) {
  ASSERT_EQ(run("enable_tasks"), ordered_json({{"write", true}}));
  EXPECT_EQ(run("prepare", R"({"kind":"link","eventTypeId":"intro"})"), test::refused(reconnect_text));

  auto first = run("prepare", R"({"kind":"task","title":"Send the deck"})");
  auto second = run("prepare", R"({"kind":"task","title":"Send the signed deck"})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*second)["args"], ordered_json({{"title", "Send the signed deck"}}));
  EXPECT_EQ((*second)["tool"], "brenic_add_task");
  // Only the latest review, with its own arguments, and only once; the page
  // cannot hand in arguments of its own.
  EXPECT_EQ(run("approve", (*first)["ticket"].get<std::string>()), test::refused(review_gone_text));
  EXPECT_EQ(run("approve", R"({"title":"Something else"})"), test::refused(review_gone_text));
  EXPECT_EQ(run("approve", (*second)["ticket"].get<std::string>()),
            ordered_json(echoed("brenic_add_task", {{"title", "Send the signed deck"}})));
  EXPECT_EQ(run("approve", (*second)["ticket"].get<std::string>()), test::refused(review_gone_text));

  // 180 seconds after preparing it can no longer be approved.
  auto late = run("prepare", R"({"kind":"task","title":"Late"})");
  advance(seconds(181));
  EXPECT_EQ(run("approve", (*late)["ticket"].get<std::string>()), test::refused(review_gone_text));

  // A cancelled review is gone; a wrong ticket cancels nothing.
  auto kept = run("prepare", R"({"kind":"task","title":"Kept"})");
  EXPECT_EQ(run("cancel", "wrong"), ordered_json(nullptr));
  auto dropped = run("prepare", R"({"kind":"task","title":"Dropped"})");
  EXPECT_EQ(run("cancel", (*dropped)["ticket"].get<std::string>()), ordered_json(nullptr));
  EXPECT_EQ(run("approve", (*dropped)["ticket"].get<std::string>()), test::refused(review_gone_text));

  // A new connect replaces the grant and drops the pending review with it.
  auto pending = run("prepare", R"({"kind":"task","title":"Pending"})");
  ASSERT_EQ(run("enable_schedule"), ordered_json({{"write", true}}));
  EXPECT_EQ(run("approve", (*pending)["ticket"].get<std::string>()), test::refused(review_gone_text));
  EXPECT_EQ(run("prepare", R"({"kind":"task","title":"x"})"), test::refused(reconnect_text));
  auto link = run("prepare", R"({"kind":"link","eventTypeId":"intro-30"})");
  EXPECT_EQ(run("approve", (*link)["ticket"].get<std::string>()),
            ordered_json(echoed("dravi_create_link", {{"eventTypeId", "intro-30"}})));

  std::vector<std::string> sent;
  for (const auto& c : tools_->calls()) sent.push_back(c.tool + " " + c.arguments.dump());
  EXPECT_EQ(sent, (std::vector<std::string>{R"(brenic_add_task {"title":"Send the signed deck"})",
                                            R"(dravi_create_link {"eventTypeId":"intro-30"})"}));
  (void)kept;
}

TEST_F(Connected, AConnectionEndsWithItsLifetimeTheSessionAndTheOwner) {
  ASSERT_EQ(run("connect"), ordered_json({{"write", false}}));
  EXPECT_TRUE(run("links"));
  EXPECT_EQ(run("links", "", "Alice@example.com"), test::refused(connect_first));
  EXPECT_EQ(run("links", "", ""), test::refused(connect_first));
  EXPECT_EQ(run("speak"), test::refused(unsupported_request_text));

  // A refresh that keeps the ID token keeps the connection usable.
  auth::Session refreshed = *test::stored_session();
  refreshed.access_token = "access-refreshed";
  ASSERT_TRUE(auth::session_store_new(refreshed));
  EXPECT_TRUE(run("links"));

  // The provider gave 600 seconds; the clock also runs for real, so the
  // step before the end leaves room for a slow machine.
  advance(seconds(570));
  EXPECT_TRUE(run("links"));
  advance(seconds(31));
  EXPECT_EQ(run("links"), test::refused(connect_first));
  EXPECT_EQ(run("speak"), test::refused(connect_first));

  // Connected again, then the stored ID token changes: a new session.
  ASSERT_TRUE(run("connect"));
  EXPECT_TRUE(run("links"));
  sign_in_as("alice", alice, {}, "2");
  EXPECT_EQ(run("links"), test::refused(connect_first));
  EXPECT_EQ(run("prepare", R"({"kind":"task","title":"x"})"), test::refused(connect_first));

  ASSERT_TRUE(run("connect"));
  EXPECT_EQ(run("disconnect"), ordered_json(nullptr));
  EXPECT_EQ(run("links"), test::refused(connect_first));
  EXPECT_TRUE(browser_obj_->finish());
}

TEST_F(Connected, TheConnectFlowRefusesAnotherAccountOrAnAbandonedBrowser) {
  // The page names someone else: nothing is opened.
  EXPECT_EQ(run("connect", "", "bob@example.com"), test::refused(connect_first));
  EXPECT_TRUE(browser_obj_->opened().empty());

  use_browser("allow", "bob");
  EXPECT_EQ(run("connect"), test::refused("Use the same Norv ID you signed in with."));
  use_browser("deny", "alice");
  EXPECT_EQ(run("connect"), test::refused("Connection cancelled or timed out."));
  // Nobody comes back at all.
  browser_ = [](std::string_view) -> Status { return {}; };
  callback_deadline_ = std::chrono::milliseconds(300);
  EXPECT_EQ(run("connect"), test::refused("Connection cancelled or timed out."));
  browser_ = [](std::string_view) -> Status { return fail("no browser here"); };
  EXPECT_EQ(run("connect"), test::refused("no browser here"));
  EXPECT_EQ(busy_now_.load(), 0);
  EXPECT_EQ(busy_total_.load(), 5);
  EXPECT_EQ(run("links"), test::refused(connect_first));
}

TEST_F(Connected, ASessionStoredDuringTheFlowVoidsItAndKeepsTheEarlierConnection) {
  ASSERT_EQ(run("connect"), ordered_json({{"write", false}}));
  auto walk = browser_obj_->opener();
  browser_ = [&](std::string_view url) {
    // A refresh lands while the browser is open.
    auth::Session refreshed = *test::stored_session();
    refreshed.refresh_token = "refresh-during";
    EXPECT_TRUE(auth::session_store_new(refreshed));
    return walk(url);
  };
  EXPECT_EQ(run("enable_crm"), test::refused(connect_first));
  EXPECT_TRUE(run("links"));
  EXPECT_EQ(run("prepare", R"({"kind":"person","name":"Thandi"})"), test::refused(reconnect_text));
  EXPECT_TRUE(browser_obj_->finish());
}

TEST_F(Connected, SixReadsAtOnceEachGetTheirOwnAnswer) {
  ASSERT_TRUE(run("connect"));
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"due", "pellin_list_due"},       {"slots", "dravi_find_free_times"}, {"events", "tavro_list_events"},
      {"threads", "kemto_list_threads"}, {"pipeline", "calyra_get_pipeline_summary"},
      {"documents", "quillary_list_requests"}};
  std::vector<Result<ordered_json>> answers(reads.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < reads.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = run(reads[i].first); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_TRUE(answers[i]) << reads[i].first << ": " << answers[i].error();
    auto text = answers[i]->get<std::string>();
    EXPECT_EQ(json::parse(text.substr(0, text.find('\n')))["tool"], reads[i].second);
  }
  EXPECT_EQ(tools_->calls().size(), reads.size());
}

TEST_F(Connected, AToolServerThatRefusesTheTokenAsksForANewConnection) {
  ASSERT_TRUE(run("connect"));
  // Another tool server: the token was issued for the first one's address.
  test::McpToolServer other(issuer_, true);
  mcp_base_ = other.origin();
  EXPECT_EQ(run("links"), test::refused(connect_first));
  EXPECT_TRUE(other.calls().empty());
}

}  // namespace
}  // namespace norv::lumeth
