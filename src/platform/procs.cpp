#include "platform/procs.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "platform/disk.hpp"

namespace norv::platform {

namespace {
std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
}  // namespace

std::vector<std::string> running_program_names() {
  std::vector<std::string> names;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return names;
  while (dirent* d = ::readdir(proc)) {
    std::string_view pid(d->d_name);
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    std::string base = "/proc/" + std::string(pid);
    char target[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string_view exe(target, static_cast<size_t>(n));
      constexpr std::string_view deleted = " (deleted)";
      if (exe.ends_with(deleted)) exe.remove_suffix(deleted.size());
      names.push_back(last_component(exe));
    }
    // The first argument also names it, and is all we can read of someone
    // else's process.
    auto cmdline = read_regular_file(base + "/cmdline", 1 << 16);
    if (!cmdline || cmdline->empty()) continue;
    std::string first = last_component(std::string_view(cmdline->c_str()));
    if (n <= 0 || first != names.back()) names.push_back(std::move(first));
  }
  ::closedir(proc);
  return names;
}

}  // namespace norv::platform
