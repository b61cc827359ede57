/*
 * Finds the desktop shell's shared module near the executable, loads it on first use and looks up
 * its entry points by name, so the program itself need not link against it. Callers go through
 * gtk_module_entry, which keeps one handle for the whole process; load_gtk_shell uses it to build
 * the shell.
 */
#include "platform/shell/gtk_loader.hpp"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace norv::shell {

namespace {

constexpr std::array<const char*, 3> entry_names = {"norv_make_gtk_shell", "norv_make_updater_host",
                                                    "norv_make_updater_dialogs"};

std::vector<std::filesystem::path> module_candidates() {
  std::vector<std::filesystem::path> out;
  auto exe = platform::own_executable();
  if (!exe) return out;
  const std::filesystem::path dir = exe->parent_path();
  out.push_back(dir / NORV_GTK_MODULE_FILE);
  out.push_back((dir / NORV_GTK_MODULE_FROM_BIN / NORV_GTK_MODULE_FILE).lexically_normal());
  return out;
}

// Only a missing file leads on to the next candidate. One that exists but cannot be loaded, or has
// another build id, ends the search with its own error.
Result<void*> open_module() {
  const auto candidates = module_candidates();
  if (candidates.empty()) return fail("the desktop shell could not be found: this program's own path is unknown");
  std::string tried;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // Resolving all functions now makes a missing one fail here instead of in the middle of a
    // later call.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      return fail(fmt::format("the desktop shell {} could not be loaded: {}", path.string(), why ? why : "unknown"));
    }
    const auto* build = static_cast<const char*>(dlsym(h, "norv_gtk_module_build"));
    // C++ objects cross this boundary, so both sides must agree on their layout; equal build ids
    // stand for that.
    bool complete = build != nullptr && std::strcmp(build, NORV_BUILD_ID) == 0;
    for (const char* name : entry_names) complete = complete && dlsym(h, name) != nullptr;
    if (!complete) {
      dlclose(h);
      return fail(fmt::format("the desktop shell {} belongs to another build of this program", path.string()));
    }
    return h;
  }
  return fail(fmt::format("the desktop shell was not found (looked for {})", tried));
}

}  // namespace

Result<void*> gtk_module_entry(const char* name) {
  // Loaded once and never unloaded: the shell's code must outlive every
  // object it made.
  static std::mutex m;
  static void* handle = nullptr;
  std::lock_guard lock(m);
  if (handle == nullptr) {
    auto opened = open_module();
    // A failure is not remembered: the handle stays null and the next call searches again.
    if (!opened) return fail(opened.error());
    handle = *opened;
  }
  void* entry = dlsym(handle, name);
  if (entry == nullptr) return fail(fmt::format("the desktop shell has no entry point {}", name));
  return entry;
}

Result<std::unique_ptr<Shell>> load_gtk_shell(GtkShellOptions options) {
  auto entry = gtk_module_entry("norv_make_gtk_shell");
  if (!entry) return fail(entry.error());
  auto make = reinterpret_cast<Shell* (*)(GtkShellOptions*)>(*entry);
  // The module returns a bare pointer that is owned from here on. The options are lent by address
  // and last only until this function returns.
  return std::unique_ptr<Shell>(make(&options));
}

}  // namespace norv::shell
