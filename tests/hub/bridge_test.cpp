// The suite-service commands as the page calls them: through the command
// surface, once over the recording shell and once over the real GTK and
// WebKitGTK window's bridge.
#include <gtest/gtest.h>

#include "base/time.hpp"
#include "core/commands.hpp"
#include "core/service_commands.hpp"
#include "harness.hpp"
#include "hub_fixtures.hpp"
#include "support/fake_shell.hpp"

namespace norv::core {
namespace {

// Every service of the maker, answering one good reply each.
class AllServices {
 public:
  // The order here matters. Routes are registered before the servers start, and the servers'
  // origins then replace the unreachable ones that test_services sets. The handlers are filled
  // last because they take a copy of services_, so an origin assigned after that would not reach
  // them.
  AllServices() {
    lms_.serve("/api/suite/learning", R"({"enrolments":[{"resourceId":"r","title":"Course"}],"suggestions":[]})");
    lms_.serve("/api/connect/status", R"({"connections":[]})");
    // Only this service reports an active connection, to "lms", while lms_ itself reports none.
    // The "connections" row relies on this to find one cell in the state "connected".
    goals_.serve("/api/connect/status", R"({"connections":[{"client":"lms","status":"active"}]})");
    gateway_.serve("/v1/me/allowance", R"({"free":{"percentLeft":40,"limitCredits":100}})");
    gateway_.post("/v1/me/vouchers/redeem", [](const httplib::Request&, httplib::Response& res) {
      // These amounts are hundredths of the sum shown. 100 credits appear in the "voucher" row as
      // R1.00, and the new balance of 300 as R3.00.
      res.set_content(R"({"ok":true,"amountCredits":100,"newBalanceCredits":300})", "application/json");
    });
    stats_.post("/api/mutation", [](const httplib::Request& req, httplib::Response& res) {
      // Two kinds of request share this one path and are told apart by their body. One that names
      // "quarro:health" gets a value list, which the "counts" row expects back as [0]; another
      // gets a plain success.
      bool health = req.body.find("quarro:health") != std::string::npos;
      res.set_content(health ? R"({"value":[0]})" : R"({"status":"success"})", "application/json");
    });
    site_.post("/api/journey", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    for (auto* s : {&lms_, &goals_, &gateway_, &stats_, &site_}) s->start();
    auth::Session session = test::fresh_session(unix_now_secs());
    // No refresher is given below, so the commands have to work with this stored session as it is.
    store_.put(session);
    services_ = test::test_services(dir_, store_, nullptr);
    services_.lms_origin = lms_.origin();
    services_.goals_origin = goals_.origin();
    services_.gateway_origin = gateway_.origin();
    services_.statistics_origin = stats_.origin();
    services_.suite_site_origin = site_.origin();
    CommandSurface::Deps deps;
    // Each call of the getter hands out a copy of the captured services. The copies still hold a
    // plain pointer to store_, so store_ has to outlive the handlers.
    fill_service_commands(deps.handlers, [s = services_] { return s; });
    surface_ = std::make_unique<CommandSurface>(std::move(deps), pool_);
  }
  void serve_on(shell::Shell& shell) {
    // The handler keeps a pointer to this object. Both tests therefore create AllServices before
    // the shell, so that it is destroyed after it.
    shell.set_invoke_handler([this](const shell::InvokeRequest& r, shell::Reply reply) {
      // A false return means that no handler took the command. Rejecting the reply here gives the
      // page an error instead of leaving its call open.
      if (!surface_->dispatch_command(r.command, r.args, reply)) reply.reject("Command " + r.command + " not found");
    });
  }

 private:
  test::TempDir dir_;
  test::MemoryStore store_;
  test::FakeServer lms_, goals_, gateway_, stats_, site_;
  hub::Services services_;
  WorkerPool pool_;
  // Declared last and so destroyed first, while the pool, the store and the servers that its
  // handlers use still exist.
  std::unique_ptr<CommandSurface> surface_;
};

struct Call {
  // Labels the row in failure messages. In the window test it also names the log entry to wait
  // for, so it must be unique among the rows.
  const char* name;
  const char* command;
  nlohmann::json args;
  bool ok;
  // The answer's value at this JSON pointer, or the error text.
  std::string pointer;
  // For a failing call this is a part of the error text, and null accepts any text. For a
  // successful call it is the exact value at the pointer, where an empty pointer means the whole
  // answer.
  nlohmann::json expected;
};

// Both tests run these same rows, so a difference between the two shells shows up as a failure in
// only one of them.
std::vector<Call> calls() {
  const nlohmann::json count = {{"id", "tavro"}, {"version", "1.0"}, {"outcome", "installed"}, {"bucket", 1}};
  nlohmann::json too_big = count;
  // One more than 65535, the largest number that 16 unsigned bits can hold, so the call must fail
  // with a range error.
  too_big["bucket"] = 65536;
  const nlohmann::json seen = {{"id", "tavro"}, {"version", "1.0"}, {"key", std::string(32, 'c')}};
  const auto events = [](nlohmann::json element) {
    nlohmann::json args = nlohmann::json::object();
    args["events"] = nlohmann::json::array({std::move(element)});
    return args;
  };
  return {
      {"learning", "learning_cmd", nlohmann::json::object(), true, "/data/enrolments/0/title", "Course"},
      {"connections", "connections_cmd", nlohmann::json::object(), true, "/data/cells/7/state", "connected"},
      {"allowance", "allowance_cmd", nlohmann::json::object(), true, "/data/percentLeft", nlohmann::json(40)},
      {"voucher", "redeem_voucher_cmd", nlohmann::json{{"code", " gift "}}, true, "/message", "Added R1.00. New balance R3.00."},
      {"voucher-no-code", "redeem_voucher_cmd", nlohmann::json::object(), false, "", nullptr},
      {"counts", "release_counts", events(count), true, "", nlohmann::json::parse("[0]")},
      {"counts-bucket", "release_counts", events(too_big), false,
       "", "invalid value: integer `65536`, expected u16"},
      {"counts-none", "release_counts", nlohmann::json{{"events", nlohmann::json::array()}}, false, "", "Invalid release counts"},
      {"inventory", "release_inventory", events(seen), true, "", nullptr},
      {"metric", "suite_metric", nlohmann::json{{"event", "sign_in"}, {"product", "suite"}}, true, "", nullptr},
      {"metric-bad", "suite_metric", nlohmann::json{{"event", "sign_in"}, {"product", "lms"}}, false, "", "Invalid metric."},
  };
}

// An ASSERT in here leaves only this function, so the caller's loop goes on with the next row.
void check(const Call& c, bool ok, const nlohmann::json& value) {
  ASSERT_EQ(ok, c.ok) << c.name << ": " << value.dump();
  if (!ok) {
    ASSERT_TRUE(value.is_string()) << c.name;
    if (c.expected.is_string()) {
      // The expected text may stand anywhere in the error, so the command surface can put words of
      // its own around it.
      EXPECT_NE(value.get<std::string>().find(c.expected.get<std::string>()), std::string::npos)
          << c.name << ": " << value.dump();
    }
    return;
  }
  // at() throws when the pointer leads nowhere, so a missing member cannot pass for a null one.
  const nlohmann::json& at = c.pointer.empty() ? value : value.at(nlohmann::json::json_pointer(c.pointer));
  EXPECT_EQ(at, c.expected) << c.name << ": " << value.dump();
}

TEST(ServiceBridge, EveryCommandAnswersOverTheRecordingShell) {
  AllServices services;
  shell::FakeShell fake;
  services.serve_on(fake);
  fake.script = [](shell::FakeShell& f) {
    for (const auto& c : calls()) {
      // The payload is JSON text for errors as well as for values, so it is parsed before it is
      // checked.
      auto result = f.invoke(c.command, c.args);
      ASSERT_TRUE(result->wait()) << c.name;
      check(c, result->ok(), nlohmann::json::parse(result->payload()));
    }
  };
  EXPECT_EQ(fake.run([] { return Status{}; }), 0);
}

class ServiceBridgeGtk : public test::ShellTest {};

// The calls run one at a time: each script is evaluated in the page, and the loop waits for its
// report before it sends the next one.
TEST_F(ServiceBridgeGtk, EveryCommandAnswersThroughTheRealWindowsBridge) {
  AllServices services;
  auto s = make_shell();
  services.serve_on(*s);
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        // The script calls a function of the page, so the page has to be loaded first.
        wait_loaded("main");
        for (const auto& c : calls()) {
          // dump() turns the name and the command into quoted and escaped literals, which are also
          // valid JavaScript strings.
          std::string script = "call(" + nlohmann::json(c.name).dump() + ", " + nlohmann::json(c.command).dump() +
                               ", " + c.args.dump() + ")";
          // GTK and WebKit objects belong to the main thread, so the script is handed over to it.
          on_main(*s, [&] { return s->eval_script("main", script); });
          auto report = log_.wait(std::string("report:") + c.name);
          ASSERT_TRUE(report) << c.name << "\n" << log_.dump();
          const auto& v = (*report)["value"];
          check(c, v["ok"].get<bool>(), v["ok"].get<bool>() ? v["value"] : v["error"]);
        }
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace norv::core
