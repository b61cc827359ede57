#pragma once
// A verified build into its app folder: a zip unpacked and swapped into
// place, or an installer run silently into it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "platform/process.hpp"

namespace norv::install {

inline constexpr std::string_view staging_folder = ".staging";
inline constexpr std::string_view old_copy_extension = "old-norv";

// Runs a program and waits for it; the installer hand-off and the unpacker go through it.
using ProgramRunner =
    std::function<Result<platform::ProcessResult>(const std::vector<std::string>& argv, const platform::RunOptions&)>;

// The file moves of a swap, replaceable so tests can make one fail.
using RenameFn = std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

struct UnpackEffects {
  ProgramRunner run = platform::run_process;
  RenameFn rename = rename_path;
};

// Unpacks the zip into ".staging", finds the main executable, marks the
// new copy and moves it into the app folder (replacing an old one only
// when asked, with roll-back). Returns the installed main executable.
Result<std::filesystem::path> unpack_and_swap(const std::filesystem::path& zip, const std::filesystem::path& root,
                                              const catalog::Entry& entry, const catalog::Target& target,
                                              const std::string& sha256, bool replace,
                                              const UnpackEffects& effects = {});

// Every entry of the archive must land inside the folder it is unpacked
// into: no "..", absolute names, drive letters, backslashes, special files
// or links that lead out.
Status check_archive_entries(const std::filesystem::path& archive);

// Runs the installer with "/S" and "/D=<app folder>" and waits for it.
Status run_installer(const std::filesystem::path& installer, const std::filesystem::path& app_folder,
                     const ProgramRunner& run = platform::run_process);

// "exit code: 2", "exit code: 0xc0000005", "signal: 9".
std::string exit_status_text(const platform::ProcessResult& result);

std::optional<std::filesystem::path> find_main_exe(const std::filesystem::path& folder, std::string_view name);
std::vector<std::filesystem::path> list_exe_candidates(const std::filesystem::path& folder);
bool is_main_exe_candidate(const std::filesystem::path& path);

// A name made safe as one folder or file name.
std::string sanitize_file_name(std::string_view name);

// The name with its last extension replaced ("Tool 2.5" + "old-norv" gives
// "Tool 2.old-norv"); a name without one gets the extension appended.
std::string replace_extension(std::string_view name, std::string_view extension);

}  // namespace norv::install
