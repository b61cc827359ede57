#include "platform/procs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string_view>

#include "platform/disk.hpp"

namespace norv::platform {

namespace {

std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The NUL-separated arguments of /proc/PID/cmdline.
std::vector<std::string_view> split_arguments(std::string_view cmdline) {
  std::vector<std::string_view> args;
  while (!cmdline.empty()) {
    auto nul = cmdline.find('\0');
    args.push_back(cmdline.substr(0, nul));
    if (nul == std::string_view::npos) break;
    cmdline.remove_prefix(nul + 1);
  }
  return args;
}

// Whether the file, seen from the process's folder, begins with "#!".
bool is_script(const std::string& proc, std::string_view arg) {
  if (arg.empty()) return false;
  std::string path = arg.front() == '/' ? std::string(arg) : proc + "/cwd/" + std::string(arg);
  // Only a regular file is opened: opening a device may do something.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  char head[2] = {0, 0};
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

// The script a process runs when the kernel started it through its "#!"
// line: then argv is the interpreter, at most one option, then the script.
std::optional<std::string> script_of(const std::string& proc, const std::vector<std::string_view>& args) {
  for (size_t i = 1; i < args.size() && i <= 2; ++i) {
    if (args[i].starts_with('-')) continue;
    if (is_script(proc, args[i])) return last_component(args[i]);
    break;
  }
  return std::nullopt;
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
    std::string exe_name;
    if (n > 0) {
      std::string_view exe(target, static_cast<size_t>(n));
      constexpr std::string_view deleted = " (deleted)";
      if (exe.ends_with(deleted)) exe.remove_suffix(deleted.size());
      exe_name = last_component(exe);
      names.push_back(exe_name);
    }
    // The first argument also names it, and is all we can read of someone
    // else's process.
    auto cmdline = read_regular_file(base + "/cmdline", 1 << 16);
    if (!cmdline || cmdline->empty()) continue;
    const auto args = split_arguments(*cmdline);
    std::string first = last_component(args.front());
    if (first != exe_name) names.push_back(std::move(first));
    if (auto script = script_of(base, args)) names.push_back(std::move(*script));
  }
  ::closedir(proc);
  return names;
}

}  // namespace norv::platform
