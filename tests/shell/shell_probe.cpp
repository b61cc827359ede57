// Starts the GTK shell with its arguments. As a second instance it hands
// its links to the first and ends with 0; as a first instance it says so
// and ends with 3 (the tests never want that). With "--grab ACCEL FILE" it
// holds that global shortcut, writes FILE once it does, and runs until it
// is ended by a signal.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  norv::shell::GtkShellOptions options;
  options.args.assign(argv + 1, argv + argc);
  options.first_instance_wait = std::chrono::milliseconds(0);
  std::string grab, ready;
  if (options.args.size() == 3 && options.args[0] == "--grab") {
    grab = options.args[1];
    ready = options.args[2];
    options.application_id = "digital.norv.suite.probe";
  }
  auto shell = norv::shell::make_gtk_shell(options);
  return shell->run([&]() -> norv::Status {
    if (grab.empty()) {
      std::puts("first instance");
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
