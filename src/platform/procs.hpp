#pragma once
// The programs running on this machine, in place of "tasklist.exe".
#include <string>
#include <vector>

namespace norv::platform {

// The executable file names of every process we can see: the file behind
// /proc/PID/exe, the last component of its first argument and, for an
// interpreter running a script ("#!"), the script's.
std::vector<std::string> running_program_names();

}  // namespace norv::platform
