// Runs its arguments as a child with run_process and waits: a parent that
// tests can kill.
#include <vector>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto r = norv::platform::run_process(args, {.capture = false});
  return r && r->success() ? 0 : 1;
}
