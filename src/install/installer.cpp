#include "install/installer.hpp"

#include <system_error>

#include <fmt/format.h>

namespace norv::install {

namespace fs = std::filesystem;

std::string exit_status_text(const platform::ProcessResult& r) {
  if (r.signal != 0) return fmt::format("signal: {}", r.signal);
  auto code = static_cast<uint32_t>(r.exit_code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", r.exit_code);
}

Status run_installer(const fs::path& installer, const fs::path& app_folder, const ProgramRunner& run) {
  // A download arrives without the execute bit this platform needs to start it.
  std::error_code ec;
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  platform::RunOptions opts;
  // Its output would mix into ours, where a report may follow.
  opts.capture = false;
  auto r = run({installer.string(), "/S", "/D=" + app_folder.string()}, opts);
  if (!r) return fail(fmt::format("could not start the installer: {}", r.error()));
  if (!r->success()) return fail(fmt::format("the installer exited {}", exit_status_text(*r)));
  return {};
}

}  // namespace norv::install
