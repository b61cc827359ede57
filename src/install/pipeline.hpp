#pragma once
// One catalogue entry from its feed to an installed, marked app folder, in
// steps: choose target → refuse if running → preflight → expected digest →
// fetch (partial file → verify → rename) → place (unpack and swap, or
// installer) → marker.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "install/services.hpp"
#include "platform/file_lock.hpp"

namespace norv::install {

inline constexpr size_t download_read_buffer = 524'288;
inline constexpr std::chrono::seconds download_timeout{1800};
inline constexpr std::chrono::seconds download_connect_timeout{30};
inline constexpr std::string_view downloads_folder = ".downloads";

struct InstallReport {
  std::string slug;
  std::string installed_path;
  std::optional<std::string> version;
  bool quarantine_removed = false;
  bool codesign_ok = false;
  bool spctl_ok = false;
  std::string spctl_output;
  std::optional<std::string> warning;
  bool operator==(const InstallReport&) const = default;
};
ordered_json to_ordered_json(const InstallReport& report);
std::string write_install_report(const InstallReport& report);
std::string print_install_report(const InstallReport& report);

// Where a run is: a phase name, and for "download" the bytes done and expected (0: unknown).
using ProgressSink = std::function<void(std::string_view phase, uint64_t done, uint64_t total)>;

// The "install-progress" payload: keys "done", "phase", "slug", "total".
json install_progress(std::string_view slug, std::string_view phase, uint64_t done, uint64_t total);

// The pipeline every variant shares. replace: an existing copy may be
// replaced (a running one never is).
Result<InstallReport> run_install(const std::string& slug, bool replace, const ProgressSink& progress,
                                  const Services& services);

// Holds off every other run for the same entry (another process's too)
// while it lives: runs share the partial file, the cache, staging and the
// app folder. Its lock file goes when the run ends, whatever the outcome.
std::unique_ptr<platform::RemovedLockFile> lock_entry(const std::filesystem::path& root, const catalog::Entry& entry);
// The lock file lock_entry holds for the entry with this id.
std::filesystem::path entry_lock_file(const std::filesystem::path& root, std::string_view id);

// The command line's variant: a line per report on err.
Result<InstallReport> install_app_cli(const std::string& slug, bool force, const Services& services,
                                      std::FILE* err = stderr);
// The page's variant: each report becomes an "install-progress" payload
// handed to emit, whose failures are the caller's to swallow.
Result<InstallReport> install_app(const std::string& slug, bool overwrite, const Services& services,
                                  const std::function<void(const json& payload)>& emit);

// "this Windows build is {}. Its sha256 matched …"
std::string signing_note(const std::optional<std::string>& signing);

// The build's file name in the download cache (its last component only),
// and the name it is downloaded under.
std::string download_file_name(const std::optional<std::string>& file, std::string_view slug);
std::string partial_file_name(std::string_view file_name);

}  // namespace norv::install
