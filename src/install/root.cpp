/*
 * Decides which folder apps are installed into and whether a build fits on the volume that holds
 * it. install_root gathers the override, the program's path, the data folder and the home, and
 * install_root_from chooses between them, probing the disk only for the folder beside the program.
 * check_free_space turns a stated or requested size into a space requirement and compares it with
 * what is free. No result is kept between calls, so each one sees the system as it is then.
 */
#include "install/root.hpp"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/env.hpp"
#include "install/text.hpp"
#include "platform/disk.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

// Stops at UINT64_MAX instead of wrapping, so an absurd size from a feed or a header gives a huge
// requirement and not a small one that would pass.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_double(uint64_t a) { return saturating_add(a, a); }

// Asks the kernel's link for the program's real path. Without an answer install_root_from skips
// the folder beside the program.
std::optional<fs::path> running_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Compares whole components, so /optical is not under /opt, while a folder is under itself. It
// never looks at the disk, so links and ".." must be resolved beforehand.
bool under(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// A folder of a CMake build: the folder or one above it holds its cache.
bool in_build_tree(const fs::path& folder) {
  std::error_code ec;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (fs::is_regular_file(at / "CMakeCache.txt", ec)) return true;
    // The root directory is its own parent, so the walk would not end without this.
    if (at == at.parent_path()) break;
  }
  return false;
}

// The root can be made there, or is there and takes a file. Only a folder
// that exists already gets the probe: nothing is created to decide.
bool usable_root(const fs::path& dir) {
  std::error_code ec;
  // Looks at the link itself: a dangling link counts as present and is then refused as no
  // directory, instead of passing for a free name.
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(st)) return platform::can_create_in(dir.parent_path());
  if (!fs::is_directory(fs::status(dir, ec)) || ec) return false;
  fs::path probe = dir / write_probe_name;
  bool ok = platform::write_file_in_place(probe, "ok").has_value();
  fs::remove(probe, ec);
  return ok;
}

}  // namespace

// The order of the tests matters: system prefixes refuse first, and ~/.local refuses before the
// wider home accepts. With the home /home/u, /home/u/apps passes, /home/u/.local/bin does not, and
// /srv/tool passes only inside a build tree.
bool beside_program_allowed(const fs::path& folder, const std::optional<fs::path>& home) {
  const fs::path f = folder.lexically_normal();
  if (!f.is_absolute()) return false;
  for (const char* prefix : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/snap"}) {
    if (under(f, prefix)) return false;
  }
  // A home of "/" would make every absolute folder the user's own, so it is ignored.
  if (home && home->is_absolute() && home->lexically_normal() != fs::path("/")) {
    const fs::path h = home->lexically_normal();
    if (under(f, h / ".local")) return false;
    if (under(f, h)) return true;
  }
  return in_build_tree(f);
}

fs::path install_root_from(const RootInputs& in) {
  if (in.override_root) {
    // An override that trims to nothing counts as unset. Any other is taken without a check that
    // the folder can be made.
    std::string t = trim(*in.override_root);
    if (!t.empty()) return fs::path(t);
  }
  if (in.exe && in.exe->has_parent_path()) {
    fs::path folder = in.exe->parent_path();
    if (folder.has_parent_path() && folder.parent_path() != folder && beside_program_allowed(folder, in.home)) {
      // For a program at /home/u/apps/bin/prog the candidate is in /home/u/apps, next to bin and
      // not inside it.
      fs::path candidate = folder.parent_path() / install_root_folder;
      if (usable_root(candidate)) return candidate;
    }
  }
  if (!in.local_data) return {};
  return *in.local_data / "Programs" / install_root_folder;
}

fs::path install_root() {
  RootInputs in;
  in.override_root = env_text("NORV_LIBRARY_INSTALL_ROOT");
  in.exe = running_exe();
  in.local_data = platform::local_app_data();
  // The program's path is a real one: so is the home it is compared with.
  if (auto home = platform::home_folder()) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(*home, ec);
    in.home = ec ? *home : real;
  }
  return install_root_from(in);
}

std::optional<uint64_t> parse_content_length(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  // from_chars accepts no plus sign, so one is dropped here; a second makes the parse fail.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Text after the digits and values beyond 64 bits are refused whole, so "12kb" does not read as
  // 12.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The index stops at the last unit, so sizes from 1024 TB up stay in TB.
  while (v >= 1024.0 && unit < 3) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, units[unit]);
}

ordered_json to_ordered_json(const PreflightReport& r) {
  ordered_json j;
  j["download_bytes"] = r.download_bytes;
  j["required_bytes"] = r.required_bytes;
  j["free_bytes"] = r.free_bytes;
  j["volume"] = r.volume;
  j["ok"] = r.ok;
  j["reason"] = r.reason ? ordered_json(*r.reason) : ordered_json(nullptr);
  return j;
}

Result<PreflightReport> check_free_space(const catalog::Target& target, const fs::path& root,
                                         const catalog::FeedAgent& agent) {
  return check_free_space(target, root, agent, platform::free_bytes_for_user);
}

// An error means the check could not be made. A build that does not fit is a successful result
// with ok false and a reason, which the caller must look at.
Result<PreflightReport> check_free_space(const catalog::Target& target, const fs::path& root,
                                         const catalog::FeedAgent& agent, const FreeSpaceQuery& free_space) {
  std::optional<uint64_t> size = target.size;
  if (!size && target.url) {
    // A failed request, a status of 400 or more, or an unreadable header leaves the size unknown,
    // which ends in the error below.
    if (auto r = agent.send(agent.request("HEAD", *target.url)); r && r->status < 400) {
      if (auto cl = r->header("Content-Length")) size = parse_content_length(*cl);
    }
  }
  if (!size) return fail("neither the feed nor the server states a size for this download");

  PreflightReport report;
  // A zip is doubled here and again in the next step: 100 MiB asks for 4 × 100 + 64 = 464 MiB,
  // while any other kind asks for 264 MiB.
  report.download_bytes = target.kind && *target.kind == "zip" ? saturating_double(*size) : *size;
  report.required_bytes = saturating_add(saturating_double(report.download_bytes), free_space_margin);

  // The root may not exist yet, so the nearest existing folder above it is measured. The report
  // still names the root.
  fs::path measured = root;
  for (;;) {
    std::error_code ec;
    if (fs::exists(measured, ec)) break;
    fs::path parent = measured.parent_path();
    if (parent.empty() || parent == measured) return fail("no existing parent path");
    measured = parent;
  }
  auto free = free_space(measured);
  if (!free) return fail(free.error());
  report.free_bytes = *free;
  report.volume = path_text(root);
  report.ok = report.free_bytes >= report.required_bytes;
  if (!report.ok) {
    report.reason = fmt::format("needs {} free on {}, only {} available", human_size(report.required_bytes),
                                report.volume, human_size(report.free_bytes));
  }
  return report;
}

}  // namespace norv::install
