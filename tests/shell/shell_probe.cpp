// Starts the GTK shell with its arguments. As a second instance it hands
// its links (or, without links and without "--background", itself) to the
// first and ends with 0; as a first instance it says so
// and ends with 3 (the tests never want that). With "--grab ACCEL FILE" it
// holds that global shortcut, writes FILE once it does, and runs until it
// is ended by a signal. With "--wait" first it waits up to 30 s for a first
// instance to end and, once running, prints whether the application's name
// on the session bus is owned (by itself, once the first instance is gone).
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  norv::shell::GtkShellOptions options;
  options.args.assign(argv + 1, argv + argc);
  options.first_instance_wait = std::chrono::milliseconds(0);
  norv::shell::AppIdentity identity{"digital.norv.suite", "Norv Suite", {"norvsuite"}, {"main"}};
  std::string grab, ready;
  bool report_name = false;
  if (!options.args.empty() && options.args[0] == "--wait") {
    options.args.erase(options.args.begin());
    options.first_instance_wait = std::chrono::seconds(30);
    report_name = true;
  }
  if (options.args.size() == 3 && options.args[0] == "--grab") {
    grab = options.args[1];
    ready = options.args[2];
    identity.application_id = "digital.norv.suite.probe";
  }
  auto shell = norv::shell::make_gtk_shell(options);
  shell->set_identity(identity);
  return shell->run([&]() -> norv::Status {
    if (grab.empty()) {
      std::puts("first instance");
      if (report_name) {
        // Long enough for a first instance the test ends meanwhile to be gone.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto owned = norv::platform::run_process(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", identity.application_id});
        std::fputs(owned ? owned->out.c_str() : "gdbus failed\n", stdout);
      }
      shell->exit(3);
      return {};
    }
    if (auto bound = shell->register_shortcut(grab, [](norv::shell::ShortcutState) {}); !bound) {
      std::printf("grab failed: %s\n", bound.error().c_str());
      shell->exit(4);
      return {};
    }
    std::ofstream(ready) << "grabbed\n";
    return {};
  });
}
