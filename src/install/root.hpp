#pragma once
// Where apps are installed, and whether a build fits on that volume.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "catalog/live.hpp"

namespace norv::install {

inline constexpr uint64_t free_space_margin = 67'108'864;  // 64 MiB
inline constexpr std::string_view install_root_folder = "Norv Library Games";
inline constexpr std::string_view write_probe_name = ".write-probe";

// The install root, decided afresh: NORV_LIBRARY_INSTALL_ROOT, else
// "Norv Library Games" beside the program's folder where that folder is the
// user's own and the root can be made there, else one in the local data
// folder's "Programs". Empty when there is no per-user folder either. It
// creates nothing: the install makes the root when it first needs it.
std::filesystem::path install_root();

// The same decision from its inputs.
struct RootInputs {
  std::optional<std::string> override_root;         // NORV_LIBRARY_INSTALL_ROOT
  std::optional<std::filesystem::path> exe;         // the running program
  std::optional<std::filesystem::path> local_data;  // the per-user data folder
  std::optional<std::filesystem::path> home;        // the user's home
};
std::filesystem::path install_root_from(const RootInputs& in);

// Whether apps may go beside a program kept in folder: a folder of the
// user's own (under the home, outside the ~/.local prefix) or a build tree,
// never one under a system prefix.
bool beside_program_allowed(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// Why an install cannot start when install_root() is empty.
inline constexpr std::string_view no_install_root_text =
    "there is no folder to install apps into: HOME is not set or is not valid UTF-8; set HOME, or "
    "NORV_LIBRARY_INSTALL_ROOT to the folder for apps";

struct PreflightReport {
  uint64_t download_bytes = 0;
  uint64_t required_bytes = 0;
  uint64_t free_bytes = 0;
  std::string volume;
  bool ok = false;
  std::optional<std::string> reason;
};
ordered_json to_ordered_json(const PreflightReport& report);

// Free bytes for the current user on the volume holding a path.
using FreeSpaceQuery = std::function<Result<uint64_t>(const std::filesystem::path&)>;

// Whether the target's build fits on the install root's volume. The size
// comes from the target, else from a HEAD request through the feed agent.
Result<PreflightReport> check_free_space(const catalog::Target& target, const std::filesystem::path& root,
                                         const catalog::FeedAgent& agent);
Result<PreflightReport> check_free_space(const catalog::Target& target, const std::filesystem::path& root,
                                         const catalog::FeedAgent& agent, const FreeSpaceQuery& free_space);

// "512 B", "1.5 KB", "2048.0 TB".
std::string human_size(uint64_t bytes);

// An unsigned decimal header value, an optional leading "+" allowed.
std::optional<uint64_t> parse_content_length(std::string_view text);

}  // namespace norv::install
