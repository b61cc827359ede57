#pragma once
#include <string>
#include <vector>

#include "core/cli.hpp"

namespace norv::core {

// The production components of every verb.
CliComponents production_components();

// The process entry behind main(): collects the
// arguments and turns an escaped exception into exit code 101.
int process_main(int argc, char** argv);

}  // namespace norv::core
