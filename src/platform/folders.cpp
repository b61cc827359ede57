/*
 * Works out per-user folders from environment variables and creates private directories. Each
 * lookup takes the first variable that is set and non-empty, then falls back to a folder under
 * HOME; the environment is read again on each call.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/utf8.hpp"
#include "platform/files.hpp"

namespace norv::platform {

namespace {
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}
std::optional<std::filesystem::path> home_sub(const char* sub) {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / sub;
}
}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  auto p = env_path("LOCALAPPDATA");
  if (!p) p = env_path("XDG_DATA_HOME");
  if (!p) p = home_sub(".local/share");
  // Tests whichever value was chosen: an invalid one yields none and does not fall through to the
  // next source.
  if (p && !is_valid_utf8(p->native())) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> cache_home() {
  auto p = env_path("XDG_CACHE_HOME");
  if (!p) p = home_sub(".cache");
  if (p && !is_valid_utf8(p->native())) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home_folder() {
  auto home = env_path("HOME");
  if (!home || !home->is_absolute() || !is_valid_utf8(home->native())) return std::nullopt;
  return home;
}

std::filesystem::path app_data_dir() {
  return local_app_data().value_or(std::filesystem::path(".")) / data_folder_name;
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  return home_sub(".config");
}

// Walks down from the first component: "a/b/c" makes "a", "a/b", then "a/b/c". An empty path
// succeeds and creates nothing.
Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(os_error_text(errno));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  // EEXIST is also what mkdir gives for a plain file, so the final path is checked to be a
  // directory.
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

}  // namespace norv::platform
