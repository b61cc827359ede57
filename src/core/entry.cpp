#include "core/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "base/json_out.hpp"

namespace norv::core {

CliComponents production_components() {
  CliComponents c;
  return c;
}

int process_main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
    return run_app(args, production_components(), stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'main' panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'main' panicked\n");
  }
  return 101;
}

}  // namespace norv::core
