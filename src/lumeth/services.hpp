#pragma once
// Everything the assistant does to the world, in one record: the built-in
// addresses, the HTTP settings, the clocks, the browser, the stored session
// and the busy mark. Production values are made in production() only.
#include <chrono>
#include <functional>
#include <string>

#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "platform/browser.hpp"
#include "platform/http.hpp"

namespace norv::lumeth {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct LumethServices {
  // The built-in Norv ID origin; the connect flow and the owner check use it
  // whatever NORV_ID_ISSUER says.
  std::string id_issuer;
  // The MCP tool server's origin, also the connect flow's "resource".
  std::string mcp_base;
  // The local model server, plain http on the loopback address.
  std::string model_server;
  platform::HttpConfig http;  // the CA file in tests
  const auth::SessionStore* store = nullptr;
  platform::BrowserOpener open_browser;
  MonotonicClock monotonic_now = [] { return std::chrono::steady_clock::now(); };
  WallClock wall_now = [] { return std::chrono::system_clock::now(); };
  // The process's busy mark around a connect flow; empty: none.
  std::function<void()> busy_begin;
  std::function<void()> busy_end;
  auth::CallbackTimings callback;  // the browser wait
  std::chrono::milliseconds service_timeout{20'000};
  std::chrono::milliseconds model_timeout{75'000};

  // The built-in hosts, the protected session store and the system browser.
  static LumethServices production(std::function<void()> busy_begin, std::function<void()> busy_end);
};

}  // namespace norv::lumeth
