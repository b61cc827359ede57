// Sign-in, the hub and the assistant, end to end in the real window: the
// desktop road on the GTK/WebKitGTK shell under Xvfb with the real account,
// service and assistant commands; Norv ID is oidc-provider (the sign-in on
// the fixed redirect ports, the assistant's own registration and resource
// grant), a test browser walks its pages, the suite's services are fakes on
// loopback TLS that check each bearer against the provider, the work apps'
// tool server is the MCP SDK's. The page's own controls are pressed; it
// reports what it showed through the bridge.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/protected_store.hpp"
#include "auth/sign_in.hpp"
#include "base/time.hpp"
#include "context/app_context.hpp"
#include "core/app_commands.hpp"
#include "core/desktop.hpp"
#include "core/lumeth_command.hpp"
#include "core/service_commands.hpp"
#include "hub_fixtures.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth_fixtures.hpp"
#include "support/own_network.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#include "page_probe.hpp"

namespace norv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

[[maybe_unused]] const auto* own_network_env = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

// Ready once the shelf and the account box are drawn.
constexpr const char* ready_when =
    "window.NORV_APP && window.NORV_APP.shelf() && window.NORV_ACCOUNT && window.NORV_ACCOUNT.state().known";

// Signs in from the account box, opens Connections and the AI allowance,
// then the assistant: connects the work apps, asks a question the tool
// server and the model answer, has a task prepared and approves it, and
// signs out. out.at names the step under way, so a stall shows where.
constexpr const char* road_script = R"JS(
  const out = { kind: 'road' };
  window.PROBE_OUT = out;
  const text = (sel) => { const n = document.querySelector(sel); return n ? n.textContent : null; };
  const all = (sel) => Array.from(document.querySelectorAll(sel));
  const byText = (sel, t) => all(sel).find((b) => b.textContent === t);
  const panel = () => document.querySelector('.l-panel');
  const idle = () => !panel().classList.contains('l-working');
  const ask = (words) => {
    const input = document.querySelector('.l-input');
    input.value = words;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  };
  const accountButton = () => document.querySelector('.rail-foot > .account button');
  const box = () => [text('.account-avatar'), text('.account-name'), text('.account-sub'), accountButton().textContent];
  const began = Date.now();
  const step = async (name, test, ms) => {
    out.at = name;
    send({ kind: 'step', at: name, secs: Math.round((Date.now() - began) / 1000) });
    if (!(await until(test, ms))) throw new Error('timed out: ' + name);
  };
  try {
    out.before = box();
    accountButton().click();
    out.waiting = text('.account-name');
    await step('sign-in', () => window.NORV_ACCOUNT.state().signed_in, 90000);
    out.account = box();

    document.querySelector('[data-filter=connections]').click();
    await step('connections', () => document.querySelector('[data-shelf=connections] .hub-body'), 60000);
    out.connectionsBanner = text('[data-shelf=connections] .hub-banner');
    out.pairs = all('.hub-pair').map((p) => [p.querySelector('.hub-title').textContent,
      (p.querySelector('.pill') || p.querySelector('button')).textContent]);

    await step('allowance button', () => !document.querySelector('[data-filter=account]').hidden, 60000);
    document.querySelector('[data-filter=account]').click();
    await step('allowance', () => document.querySelector('.allow-card'), 60000);
    out.allowance = text('.allow-box-head');

    document.getElementById('ask-lumeth').click();
    await step('panel', () => !panel().hidden, 10000);
    document.querySelector('.l-settings').click();
    byText('.l-options button', 'Connect work apps').click();
    await step('connect', () => text('.l-status') === 'Work apps connected for this session', 90000);
    out.connected = text('.l-status');

    ask('Search work: budget');
    await step('briefing', () => document.querySelector('.l-answer') && idle(), 120000);
    out.lines = all('.l-line summary').map((s) => s.textContent);
    out.answer = text('.l-answer-text');
    out.sources = all('.l-src').map((s) => s.textContent);

    ask('task: Ring Thandi');
    await step('enable', () => byText('.l-review button', 'Enable task creation'), 30000);
    byText('.l-review button', 'Enable task creation').click();
    await step('write grant', () => byText('.l-review button', 'Continue'), 90000);
    byText('.l-review button', 'Continue').click();
    await step('review', () => byText('.l-review button', 'Approve & add'), 60000);
    const review = all('.l-review').pop();
    out.summary = review.querySelector('.l-summary').textContent;
    byText('.l-review button', 'Approve & add').click();
    await step('approve', () => all('.l-out').some((o) => o.textContent.startsWith('App response')), 60000);
    out.response = all('.l-out').find((o) => o.textContent.startsWith('App response')).textContent;

    accountButton().click();
    await step('sign-out', () => !window.NORV_ACCOUNT.state().signed_in, 60000);
    out.after = box();
    out.panelHidden = panel().hidden;
    out.at = 'done';
  } catch (e) {
    out.error = String(e && e.message || e) + ' @ ' + String(e && e.stack || '');
    out.shown = (document.getElementById('grid') || document.body).textContent.slice(0, 2000);
  }
  send(out);
)JS";

TEST(PageRoadWindow, SignInThenTheHubThenTheAssistantAgainstTheRealPeers) {
  std::string why;
  if (!XSession::get(why)) GTEST_SKIP() << why;
  if (auto missing = node_peers_unavailable()) GTEST_SKIP() << *missing;
  if (!OwnNetwork::entered()) {
    if (auto taken = sign_in_ports_taken()) GTEST_SKIP() << *taken;
  }
  // A helper that fails or exits stops the road at once, with its own words.
  Reports reports;
  NodePeer::ExitWatch peers([&](const std::string& exited) { reports.fail(exited); });
  // Access tokens that outlast the road, as Norv ID's do: a refresh in the
  // middle would count as an account change for the hub.
  const Realm realm({.access_ttl_secs = 900});

  // The assistant's world holds the per-user folder (and so the sealed
  // session) and the addresses it reaches.
  LumethWorld world;
  world.begin();
  McpToolServer tools(realm.issuer(), false);
  ModelServer model;
  model.set_generate(R"({"response":"Budget sits with the contacts [1]."})");
  world.issuer_ = realm.issuer();
  world.mcp_base_ = tools.origin();
  world.model_server_ = model.address();
  TestBrowser browser("allow", "alice");
  browser.on_failure([&](const std::string& failed) { reports.fail(failed); });
  world.browser_ = browser.opener();
  const auth::SessionStore& store = auth::protected_session_store();

  SuiteService lms(realm, "/api/suite/learning");
  lms.set({200, R"({"enrolments":[],"suggestions":[]})"});
  lms.also("/api/connect/status", {200, R"({"connections":[]})"});
  SuiteService goals(realm, "/api/connect/status");
  goals.set({200, R"({"connections":[{"client":"vossik","status":"active"}]})"});
  // The gateway takes the access token; the provider says whether it is good.
  FakeServer gateway;
  gateway.get("/v1/me/allowance", [&](const httplib::Request& req, httplib::Response& res) {
    auto bearer = bearer_of(req);
    if (!bearer || !realm.access_token_valid(*bearer)) {
      res.status = 401;
      return;
    }
    res.set_content(R"({"free":{"percentLeft":40,"limitCredits":100}})", "application/json");
  });
  gateway.start();

  TempDir dir;
  // The connections page shows pairs of the catalogue's live apps only.
  CatalogueFile catalog(dir, R"({"schema":1,"entries":[
    {"id":"vossik","name":"Vossik","kind":"app","mode":"web","url":"https://vossik.norv.digital","blurb":"Meetings"},
    {"id":"corvel","name":"Corvél","kind":"app","mode":"web","url":"https://corvel.norv.digital","blurb":"Goals"}]})");

  auto fx = page_effects();
  fx.disconnect_work_apps = lumeth::disconnect_work_apps;
  core::AccountEffects account;
  account.store = &store;
  account.refresh = realm.refresher();
  account.sign_in = [&] {
    auth::SignInOptions options;
    options.token = realm.token_options();
    return auth::sign_in(store, browser.opener(), options);
  };
  account.sign_out = [] { return auth::sign_out(); };
  account.disconnect_work_apps = lumeth::disconnect_work_apps;
  account.now = [] { return unix_now_secs(); };
  core::fill_account_commands(fx.handlers, std::move(account));
  core::fill_service_commands(fx.handlers, [&] {
    auto s = test_services(dir, store, realm.refresher());
    s.lms_origin = lms.origin();
    s.goals_origin = goals.origin();
    s.gateway_origin = gateway.origin();
    return s;
  });
  core::fill_lumeth_command(fx.handlers, [&] { return world.services(); });
  fx.handlers.lumeth_cmd = reports.probe_slot(fx.handlers.lumeth_cmd);

  auto run = run_page(std::move(fx), dir.path(), "digital.norv.suite.roadtest", ready_when, road_script, reports,
                      "road", 200s, std::string(SHOT_DIR) + "/window-road-1120x760.png",
                      [&] { return browser.failures(); });
  EXPECT_TRUE(browser.finish()) << browser.failures();
  world.end();
  EXPECT_EQ(run.code, 0);
  ASSERT_TRUE(run.report.has_value()) << "the page never reported its road; what it sent:\n" << reports.dump();
  const json& r = *run.report;
  ASSERT_FALSE(r.contains("error")) << r.dump(2);

  // Signed in through the browser on one of the fixed redirect ports.
  EXPECT_EQ(r["before"], json::parse(R"(["","Not signed in","Save your connections","Sign in with Norv ID"])"));
  EXPECT_EQ(r["waiting"], "Finish signing in in your browser…");
  EXPECT_EQ(r["account"], json::parse(R"(["T","Test alice","alice@example.com","Sign out"])"));
  const auto opened = browser.opened();
  ASSERT_EQ(opened.size(), 3u) << "the sign-in and two grants";
  const auto sign_in_query = query_of(opened[0]);
  EXPECT_EQ(opened[0].rfind(realm.issuer() + "/api/auth/oauth2/authorize?", 0), 0u) << opened[0];
  EXPECT_EQ(sign_in_query.at("client_id"), "norv-suite");
  EXPECT_TRUE(sign_in_redirect_port(opened[0])) << sign_in_query.at("redirect_uri");
  for (size_t i = 1; i < opened.size(); ++i) EXPECT_EQ(query_of(opened[i]).at("resource"), tools.origin());

  // The hub's services took the ID token the provider signed, the gateway
  // the access token.
  EXPECT_EQ(r["connectionsBanner"], nullptr);
  EXPECT_EQ(r["pairs"], json::parse(R"([["Vossik → Corvél","Connected"]])")) << r["pairs"];
  EXPECT_FALSE(goals.bearers().empty());
  EXPECT_EQ(r["allowance"], "This month40% left");

  // The assistant read through the tool server with its own grant.
  EXPECT_EQ(r["connected"], "Work apps connected for this session");
  EXPECT_EQ(r["answer"], "Budget sits with the contacts [1].") << r.dump(2);
  // Every source the question asks for answered; the two whose records
  // name the query are the model's numbered sources.
  EXPECT_EQ(r["lines"], json::parse(R"(["Quorvane contacts · See source","Tavro search · See source",
    "Brenic inbox · No match in excerpt","Brenic today · No match in excerpt","Dravi bookings · No match in excerpt",
    "Quillary requests · No match in excerpt"])")) << r["lines"];
  EXPECT_EQ(r["sources"], json::parse(R"(["[1] Quorvane contacts","[2] Tavro search"])"));
  EXPECT_EQ(r["summary"], "Task title · Ring Thandi");
  EXPECT_EQ(r["response"].get<std::string>().rfind("App response", 0), 0u);
  EXPECT_NE(r["response"].get<std::string>().find("brenic_add_task"), std::string::npos) << r["response"];
  std::vector<std::string> called;
  for (const auto& call : tools.calls()) {
    called.push_back(call.tool);
    if (call.tool == "brenic_add_task") EXPECT_EQ(call.arguments, json({{"title", "Ring Thandi"}}));
  }
  EXPECT_NE(std::find(called.begin(), called.end(), "brenic_add_task"), called.end());
  EXPECT_EQ(called.size(), 7u) << "the briefing's six reads and the task";

  // Signing out ended the session, closed the panel and dropped the grant.
  EXPECT_EQ(r["after"], json::parse(R"(["","Not signed in","Save your connections","Sign in with Norv ID"])"));
  EXPECT_TRUE(r["panelHidden"].get<bool>());
  auto stored = store.load();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(stored->has_value());
  EXPECT_EQ(lumeth::lumeth_dispatch("links", "", "alice@example.com", world.services()),
            Result<ordered_json>(fail(std::string(lumeth::connect_first_text))));
}

}  // namespace
}  // namespace norv::test
