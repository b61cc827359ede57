// Serves the built-in page set on 127.0.0.1 the way the window's app scheme
// does: every answer comes from the real asset table through the real
// serving function, policy header included. Prints "listening <port>" once
// ready and ends when its standard input closes, so it never outlives the
// test runner that started it.
#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "context/app_context.hpp"

int main() {
  using namespace norv;
  const context::AppContext app = context::build_app_context(context::builtin_page_assets());

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    shell::SchemeRequest request;
    request.window = "main";
    request.path = req.path.empty() ? "/" : req.path;
    request.uri = std::string(context::app_origin) + request.path;
    shell::SchemeResponse answer = context::serve_page_asset(app, request);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(answer.body), answer.content_type);
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page_server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread loop([&] { server.listen_after_bind(); });
  std::cout << "listening " << port << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  loop.join();
  return 0;
}
