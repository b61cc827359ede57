/*
 * Joins a fixed folder name to the platform's per-user local data folder, or to the current
 * directory when the platform gives none.
 */
#include "auth/data_dir.hpp"

#include "platform/folders.hpp"

namespace norv::auth {

namespace {
constexpr const char* folder_name = "digital.norv.suite";
}

std::optional<std::filesystem::path> suite_data_dir() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / folder_name;
}

std::filesystem::path suite_data_dir_or_here() {
  return suite_data_dir().value_or(std::filesystem::path(".") / folder_name);
}

}  // namespace norv::auth
