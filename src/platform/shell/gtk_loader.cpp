#include "platform/shell/gtk_loader.hpp"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace norv::shell {

namespace {

using MakeShell = Shell* (*)(GtkShellOptions*);

std::vector<std::filesystem::path> module_candidates() {
  std::vector<std::filesystem::path> out;
  auto exe = platform::own_executable();
  if (!exe) return out;
  const std::filesystem::path dir = exe->parent_path();
  out.push_back(dir / NORV_GTK_MODULE_FILE);
  out.push_back((dir / NORV_GTK_MODULE_FROM_BIN / NORV_GTK_MODULE_FILE).lexically_normal());
  return out;
}

}  // namespace

Result<std::unique_ptr<Shell>> load_gtk_shell(GtkShellOptions options) {
  // Loaded once and never unloaded: the shell's code must outlive every
  // object it made. Only the main thread starts the desktop road.
  static MakeShell make = nullptr;
  if (make == nullptr) {
    const auto candidates = module_candidates();
    if (candidates.empty()) return fail("the desktop shell could not be found: this program's own path is unknown");
    std::string tried;
    for (const auto& path : candidates) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) {
        tried += (tried.empty() ? "" : ", ") + path.string();
        continue;
      }
      void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) {
        const char* why = dlerror();
        return fail(fmt::format("the desktop shell {} could not be loaded: {}", path.string(), why ? why : "unknown"));
      }
      const auto* build = static_cast<const char*>(dlsym(h, "norv_gtk_module_build"));
      auto* entry = reinterpret_cast<MakeShell>(dlsym(h, "norv_make_gtk_shell"));
      if (build == nullptr || entry == nullptr || std::strcmp(build, NORV_BUILD_ID) != 0) {
        dlclose(h);
        return fail(fmt::format("the desktop shell {} belongs to another build of this program", path.string()));
      }
      make = entry;
      break;
    }
    if (make == nullptr) return fail(fmt::format("the desktop shell was not found (looked for {})", tried));
  }
  return std::unique_ptr<Shell>(make(&options));
}

}  // namespace norv::shell
