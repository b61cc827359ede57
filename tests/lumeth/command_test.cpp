// lumeth_cmd through the recording shell's bridge, with the desktop road's
// hooks wired to the real connection slot: sign-out and every destroyed
// window drop the connection.
#include "core/lumeth_command.hpp"

#include <gtest/gtest.h>

#include "base/hosts.hpp"
#include "core/app_commands.hpp"
#include "desktop_harness.hpp"
#include "lumeth/connection.hpp"
#include "lumeth_fixtures.hpp"

namespace norv::lumeth {
namespace {

using shell::FakeShell;

// A successful string answer keeps its JSON quotes, so an empty one is the two characters "" and
// not an empty text; an error is stored bare.
struct Outcome {
  bool ok = false;
  std::string text;  // the answer's JSON, or the error
};

// The reply arrives while the shell's queue is drained, so this pumps for up to 60 seconds. If
// nothing has settled by then, the expectation has already failed and a default Outcome (not ok,
// empty text) goes back, so an unsettled reply is never read.
Outcome call(FakeShell& s, const std::string& command, json args) {
  auto r = s.invoke(command, std::move(args));
  EXPECT_TRUE(s.drain_until([&] { return r->settled(); }, std::chrono::seconds(60))) << command;
  if (!r->settled()) return {};
  return {r->ok(), r->ok() ? r->payload() : r->error()};
}

class LumethCommand : public test::ConnectedTest {
 protected:
  Outcome lumeth(FakeShell& s, const std::string& action, const std::string& input = "",
                 const std::string& owner = "alice@example.com") {
    return call(s, "lumeth_cmd", {{"action", action}, {"input", input}, {"owner", owner}});
  }
  core::test::Desktop d;
  test::ModelServer model_;
};

TEST_F(LumethCommand, AnswersEveryKindOfActionAndLosesTheConnectionOnSignOutOrAnyClosedWindow) {
  core::fill_lumeth_command(d.fx.handlers, [this] {
    auto fx = services();
    // The hooks hold their own copy of the lifecycle handle and replace the fixture's counters, so
    // the counts checked below come from the desktop's real busy guard.
    fx.busy_begin = [l = d.lifecycle] { l->busy_guard_begin(); };
    fx.busy_end = [l = d.lifecycle] { l->busy_guard_end(); };
    return fx;
  });
  d.fx.disconnect_work_apps = disconnect_work_apps;
  // The same function is wired in twice because sign-out reaches it through the account commands,
  // and a destroyed window through the hook set just above.
  core::fill_account_commands(d.fx.handlers, core::AccountEffects::production(disconnect_work_apps));
  std::vector<uint64_t> busy_while_browsing;
  auto walk = browser_obj_->opener();
  // Samples the busy count at the moment the browser is opened, in the middle of a connect, and
  // then lets the real walk go on. It captures locals by reference, so they must outlive the run
  // below.
  browser_ = [&](std::string_view url) {
    busy_while_browsing.push_back(d.lifecycle->busy_count());
    return walk(url);
  };
  const Outcome connect_first{false, std::string(connect_first_text)};
  auto same = [](const Outcome& a, const Outcome& b) { return a.ok == b.ok && a.text == b.text; };

  model_server_ = model_.address();
  d.run({}, [&](FakeShell& s) {
    // Local generation is asked for with an empty owner, since it needs neither account nor
    // connection.
    EXPECT_TRUE(same(lumeth(s, "ollama", "Say hello", ""), {true, R"("Hello from the model.")"}));
    EXPECT_TRUE(same(lumeth(s, "remember", "Short answers, please."), {true, R"("")"}));
    EXPECT_TRUE(same(lumeth(s, "recall"), {true, R"("Short answers, please.")"}));
    EXPECT_TRUE(same(lumeth(s, "erase"), {true, R"("")"}));
    EXPECT_TRUE(same(lumeth(s, "stop_voice"), {true, "null"}));
    EXPECT_TRUE(same(lumeth(s, "local"), {false, std::string(local_ai_text)}));
    // The length check comes before the action: stop_voice has no use for its input, yet 24,001
    // bytes are refused.
    EXPECT_TRUE(same(lumeth(s, "stop_voice", std::string(24'001, 'a')), {false, "Shorten the request."}));
    EXPECT_TRUE(same(lumeth(s, "recall"), {true, R"("")"}));
    // Being signed in is enough for the note above but not for a work-app read, which needs a
    // connection first.
    EXPECT_TRUE(same(lumeth(s, "tasks"), connect_first));

    EXPECT_TRUE(same(lumeth(s, "enable_tasks"), {true, R"({"write":true})"}));
    EXPECT_TRUE(same(lumeth(s, "tasks"), {true, json(echoed("brenic_list_tasks", {{"limit", 12}})).dump()}));
    auto prepared = lumeth(s, "prepare", R"({"kind":"task","title":"Call Thandi"})");
    ASSERT_TRUE(prepared.ok) << prepared.text;
    auto review = json::parse(prepared.text);
    // The ticket is copied from the reply because it cannot be known beforehand. Comparing the
    // whole text still pins the members and their order: args, ticket, tool.
    EXPECT_EQ(prepared.text, ordered_json({{"args", {{"title", "Call Thandi"}}},
                                           {"ticket", review["ticket"]},
                                           {"tool", "brenic_add_task"}})
                                 .dump());
    EXPECT_TRUE(same(lumeth(s, "approve", review["ticket"]),
                     {true, json(echoed("brenic_add_task", {{"title", "Call Thandi"}})).dump()}));
    // A ticket that matches nothing is answered like a successful cancel.
    EXPECT_TRUE(same(lumeth(s, "cancel", "x"), {true, "null"}));

    // Any window at all: the updater's settings window here.
    shell::WindowConfig settings;
    settings.label = "norv-settings";
    ASSERT_TRUE(s.create_window(settings));
    s.user_closes("norv-settings");
    EXPECT_TRUE(same(lumeth(s, "tasks"), connect_first));

    // The closed window dropped the grant made by enable_tasks, so this is a new connection, and a
    // plain connect carries no write permission.
    EXPECT_TRUE(same(lumeth(s, "connect"), {true, R"({"write":false})"}));
    EXPECT_TRUE(lumeth(s, "links").ok);
    auto signed_out = call(s, "sign_out_cmd", json::object());
    EXPECT_TRUE(signed_out.ok) << signed_out.text;
    // Without this sign-in the refusal below would prove nothing, because a missing session alone
    // is refused with the same text.
    sign_in_as("alice", "alice@example.com");  // the same session again: still not connected
    EXPECT_TRUE(same(lumeth(s, "tasks"), connect_first));

    // The bridge's own argument check comes first.
    auto missing = call(s, "lumeth_cmd", {{"action", "stop_voice"}, {"input", ""}});
    // The owner is left out here. An empty owner would do for stop_voice, so the refusal is about
    // the absent argument.
    EXPECT_FALSE(missing.ok);
  });
  // Two actions opened the browser, enable_tasks and connect, and each saw a count of 1. The zero
  // below shows that every begin had its end.
  EXPECT_EQ(busy_while_browsing, (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(d.lifecycle->busy_count(), 0u);
  EXPECT_TRUE(browser_obj_->finish());
}

TEST(LumethProduction, UsesTheBuiltInHostsAndTheProcesssBusyMark) {
  auto fx = core::production_lumeth_services();
  EXPECT_EQ(fx.id_issuer, hosts::norv_id);
  EXPECT_EQ(fx.mcp_base, hosts::mcp_server);
  EXPECT_EQ(fx.model_server, "http://127.0.0.1:11434");
  EXPECT_EQ(fx.store, &auth::protected_session_store());
  EXPECT_TRUE(fx.http.ca_file.empty());
  // The lifecycle is shared by the whole process, so the test compares with the count it found
  // instead of assuming zero.
  auto before = core::process_lifecycle()->busy_count();
  fx.busy_begin();
  EXPECT_EQ(core::process_lifecycle()->busy_count(), before + 1);
  fx.busy_end();
  EXPECT_EQ(core::process_lifecycle()->busy_count(), before);
}

}  // namespace
}  // namespace norv::lumeth
