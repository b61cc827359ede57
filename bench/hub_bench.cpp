// Hub sections against delayed fakes on loopback TLS: the connections
// check's two probes, and learning and connections asked together, each
// as a multiple of one service's delay. The serial baseline is the same
// requests one after another, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "base/time.hpp"
#include "core/service_commands.hpp"
#include "hub/hub.hpp"
#include "hub/sections.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace norv;
using Clock = std::chrono::steady_clock;

// A session store that always holds one fresh session.
class FixedStore : public auth::SessionStore {
 public:
  explicit FixedStore(auth::Session s) : session_(std::move(s)) {}
  Result<std::optional<auth::Session>> load() const override { return std::optional<auth::Session>(session_); }
  // Saving and removing report success but change nothing, so load hands out a copy of the same
  // session in each round, whatever the commands do with the store.
  Status save(const auth::Session&) const override { return {}; }
  Status remove() const override { return {}; }

 private:
  auth::Session session_;
};

std::string token() {
  // header.claims.signature, claims {"email":"bench@example.com"}
  return "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6ImJlbmNoQGV4YW1wbGUuY29tIn0.x";
}

// Takes its argument by value, so the sort leaves the caller's list alone. The list must not be
// empty; with the five rounds used here the result is element 2 of the sorted times.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int rounds = 5;
  test::TempDir dir;
  auth::Session session;
  session.id_token = token();
  session.expires_at = unix_now_secs() + 86400;
  FixedStore store(session);

  for (auto delay : {std::chrono::milliseconds(100), std::chrono::milliseconds(300)}) {
    // Builds a route handler that waits and then answers. The handler outlives this call and keeps
    // only the pointer to the body, so pass string literals, which live as long as the program.
    auto slow = [delay](const char* body) {
      return [delay, body](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(delay);
        res.set_content(body, "application/json");
      };
    };
    // Fresh servers for each delay, because the delay is fixed in the handlers when the routes are
    // added.
    test::FakeServer lms, goals;
    lms.get("/api/suite/learning", slow(R"({"enrolments":[],"suggestions":[]})"));
    lms.get("/api/connect/status", slow(R"({"connections":[]})"));
    goals.get("/api/connect/status", slow(R"({"connections":[]})"));
    lms.start();
    goals.start();

    hub::Services s;
    s.lms_origin = lms.origin();
    s.goals_origin = goals.origin();
    s.web_app_origin = "https://app.norv.digital";
    s.http.ca_file = test::TestCa::shared().ca_file().string();
    // Only the address is kept here, so the store is declared outside the loop and outlives the
    // handlers that use it.
    s.store = &store;
    s.now = [] { return unix_now_secs(); };
    s.cache_path = dir.path() / "hub-cache.json";
    core::CommandHandlers h;
    // The lambda copies the services as they stand now. Set each field before this line, since a
    // later change to s would not reach the handlers.
    core::fill_service_commands(h, [s] { return s; });

    const double one = std::chrono::duration<double>(delay).count();
    auto timed = [&](auto&& work) {
      std::vector<double> secs;
      for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        secs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      return median(secs);
    };
    // If each fetch waits for one delayed reply, the sum is at least two delays: 200 ms or more at
    // 100 ms, printed as 2.00 or above.
    double serial = timed([&] {
      (void)hub::connect_status_fetch(s, "corvel", token());
      (void)hub::connect_status_fetch(s, "lms", token());
    });
    double probes = timed([&] { (void)h.connections_cmd(); });
    double serial_both = timed([&] {
      (void)h.learning_cmd();
      (void)h.connections_cmd();
    });
    double together = timed([&] {
      // The async policy forces a thread for each command. With the default policy the library may
      // put the work off until get(), which would run the two in turn. Both results are awaited,
      // so the time ends with the slower command.
      auto a = std::async(std::launch::async, h.learning_cmd);
      auto b = std::async(std::launch::async, h.connections_cmd);
      (void)a.get();
      (void)b.get();
    });
    std::printf("delay %lld ms, median of %d:\n", static_cast<long long>(delay.count()), rounds);
    std::printf("  two probes one after the other   %6.0f ms = %.2f x one delay\n", serial * 1e3, serial / one);
    std::printf("  connections_cmd (two threads)    %6.0f ms = %.2f x one delay\n", probes * 1e3, probes / one);
    std::printf("  learning then connections        %6.0f ms = %.2f x one delay\n", serial_both * 1e3,
                serial_both / one);
    std::printf("  learning and connections at once %6.0f ms = %.2f x one delay\n", together * 1e3, together / one);
  }
}
