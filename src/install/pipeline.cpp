#include "install/pipeline.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "catalog/lookup.hpp"
#include "install/digest.hpp"
#include "install/marker.hpp"
#include "install/root.hpp"
#include "install/shelf.hpp"
#include "install/text.hpp"
#include "platform/disk.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/stream.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

constexpr std::string_view mismatch_text = "sha256 does not match the published checksum — the download was discarded";

// Where a build of the entry lives in the download cache, and the name it
// is downloaded under until it is verified.
struct CachePaths {
  fs::path final_path;
  fs::path partial;
};
CachePaths cache_paths(const fs::path& root, const catalog::Target& target, std::string_view slug) {
  const std::string file = download_file_name(target.file, slug);
  const fs::path folder = root / downloads_folder;
  return {folder / file, folder / partial_file_name(file)};
}

// Choose target. Needs the entry; gives a copy of its first Windows target.
Result<catalog::Target> choose_target(const catalog::Entry& entry) {
  if (entry.targets) {
    auto it = std::find_if(entry.targets->begin(), entry.targets->end(), catalog::is_windows_target);
    if (it != entry.targets->end()) return catalog::clone_target(*it);
  }
  return fail(fmt::format("{} has no Windows build to install", entry.name));
}

// Refuse if running. Needs the entry and replace flag; fails when the copy it would replace runs.
Status refuse_if_running(const catalog::Entry& entry, bool replace, const Services& services) {
  if (!replace) return {};
  auto match = match_installed(entry, scan_installed(services), bundle_id_table());
  if (match && services.is_running(match->app.path)) {
    return fail(fmt::format("{} is running ({}) — close it first; the Library never replaces a running app", entry.name,
                            match->app.path));
  }
  return {};
}

// Preflight. Needs the target, root and cache paths; fails when the build does not fit.
Status preflight(const catalog::Target& target, const fs::path& root, const CachePaths& paths,
                 const ProgressSink& progress, const Services& services) {
  // A partial file left by a failed run is truncated by the download anyway;
  // it must not count as used space.
  std::error_code ec;
  fs::remove(paths.partial, ec);
  progress("preflight", 0, 0);
  auto report = check_free_space(target, root, catalog::feed_agent(services.catalog), services.free_space);
  if (!report) return fail(report.error());
  if (!report->ok) return fail(*report->reason);
  return {};
}

// Expected digest. Needs the target and slug; gives its own checksum, else the published one.
Result<std::string> expected_digest(const catalog::Target& target, const std::string& slug, const Services& services) {
  std::optional<std::string> expected = target.sha256;
  if (!expected) expected = catalog::published_sha256(services.catalog, slug, target.platform);
  if (!expected) {
    return fail("no published sha256 for this Windows download — refusing to install unsigned bytes that cannot be "
                "verified");
  }
  return *expected;
}

// Download. Needs the address, cache paths and digest; gives the verified build at its final name.
// The body streams into the partial file, hashed as it goes, and is written
// in large blocks; each block written is one report. Only a verified file
// gets the final name; any failure deletes the partial file, which nothing
// resumes: left behind (a full disk, a cut) it would take the space every
// later install needs.
Status download_verified(const std::string& url, const CachePaths& paths, const std::string& expected,
                         const ProgressSink& progress, const platform::HttpClient& http) {
  std::optional<platform::OutputFile> out;
  std::optional<std::string> local_error;
  uint64_t total = 0, done = 0;
  Sha256 hash;
  std::string buffer;
  buffer.reserve(download_read_buffer);

  auto flush = [&]() -> bool {
    if (buffer.empty() || !out) return true;
    if (auto st = out->write(buffer); !st) {
      local_error = st.error();
      return false;
    }
    done += buffer.size();
    buffer.clear();
    progress("download", done, total);
    return true;
  };

  platform::HttpRequest req;
  req.url = url;
  req.timeout = download_timeout;
  req.connect_timeout = download_connect_timeout;
  req.on_headers = [&](long, std::optional<uint64_t> length) {
    total = length.value_or(0);
    auto file = platform::OutputFile::create(paths.partial);
    if (file) out.emplace(std::move(*file));
    else local_error = file.error();
  };
  req.on_chunk = [&](std::string_view chunk) -> bool {
    if (!out) return false;
    hash.update(chunk);
    while (!chunk.empty()) {
      size_t take = std::min(chunk.size(), download_read_buffer - buffer.size());
      buffer.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (buffer.size() == download_read_buffer && !flush()) return false;
    }
    return true;
  };
  auto sent = http.send(req);
  std::error_code ec;
  auto discard = [&](std::string why) -> Status {
    out.reset();
    fs::remove(paths.partial, ec);
    return fail(std::move(why));
  };
  if (!flush()) return discard(*local_error);
  if (local_error) return discard(*local_error);
  if (!sent) return discard(fmt::format("download failed: {}", sent.error().text));
  if (!out) return discard("download failed: the server sent no answer");
  if (auto st = out->close(); !st) return discard(st.error());

  progress("verify", 0, 0);
  if (!sha256_matches(expected, hash.hex())) return discard(std::string(mismatch_text));
  fs::rename(paths.partial, paths.final_path, ec);
  if (ec) return discard(os_text(ec));
  return {};
}

// Fetch. Needs the target, cache paths and digest; gives the verified build, from the cache if there.
Status fetch(const catalog::Target& target, const CachePaths& paths, const std::string& expected,
             const ProgressSink& progress, const Services& services) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(paths.final_path, ec))) {
    if (auto d = sha256_file(paths.final_path); d && sha256_matches(expected, *d)) {
      progress("verify", 0, 0);
      return {};
    }
  }
  fs::remove(paths.final_path, ec);
  if (!target.url) return fail("target has no url");
  progress("download", 0, target.size.value_or(0));
  fs::create_directories(paths.final_path.parent_path(), ec);
  if (ec) return fail(os_text(ec));
  return download_verified(*target.url, paths, expected, progress, services.catalog.http);
}

// Place. Needs the verified build; gives the main executable of the app folder it marked.
// A zip is unpacked and swapped in; any other build runs as an installer.
Result<fs::path> place(const fs::path& build, const fs::path& root, const catalog::Entry& entry,
                       const catalog::Target& target, const std::string& expected, bool replace,
                       const ProgressSink& progress, const Services& services) {
  if (target.kind && *target.kind == "zip") {
    progress("unpack", 0, 0);
    return unpack_and_swap(build, root, entry, target, expected, replace, services.unpack);
  }
  progress("run installer", 0, 0);
  const fs::path app = app_folder(root, entry);
  if (auto st = run_installer(build, app, services.run_installer_program); !st) return fail(st.error());
  auto exe = find_main_exe(app, entry.name);
  if (!exe) return fail(fmt::format("the installer finished but no {}.exe is in {}", entry.name, path_text(app)));
  auto marker = install_marker(entry, target, path_text(exe->lexically_relative(app)), target.kind.value_or(""), expected);
  if (auto st = write_marker(app, marker); !st) return fail(st.error());
  return *exe;
}

}  // namespace

fs::path entry_lock_file(const fs::path& root, std::string_view id) {
  return root / downloads_folder / (sanitize_file_name(id) + ".lock");
}

std::unique_ptr<platform::RemovedLockFile> lock_entry(const fs::path& root, const catalog::Entry& entry) {
  std::error_code ec;
  fs::create_directories(root / downloads_folder, ec);
  return std::make_unique<platform::RemovedLockFile>(entry_lock_file(root, entry.id));
}

ordered_json to_ordered_json(const InstallReport& r) {
  ordered_json j;
  j["slug"] = r.slug;
  j["installed_path"] = r.installed_path;
  j["version"] = text_or_null(r.version);
  j["quarantine_removed"] = r.quarantine_removed;
  j["codesign_ok"] = r.codesign_ok;
  j["spctl_ok"] = r.spctl_ok;
  j["spctl_output"] = r.spctl_output;
  j["warning"] = text_or_null(r.warning);
  return j;
}

std::string write_install_report(const InstallReport& r) { return compact_json(to_ordered_json(r)); }
std::string print_install_report(const InstallReport& r) { return pretty_json(to_ordered_json(r)); }

json install_progress(std::string_view slug, std::string_view phase, uint64_t done, uint64_t total) {
  json j;
  j["slug"] = std::string(slug);
  j["phase"] = std::string(phase);
  j["done"] = done;
  j["total"] = total;
  return j;
}

std::string signing_note(const std::optional<std::string>& signing) {
  std::string value = !signing || *signing == "unsigned" ? "unsigned (no publisher signature)" : *signing;
  return fmt::format(
      "this Windows build is {}. Its sha256 matched the published checksum; Windows SmartScreen may still warn on "
      "first open (More info → Run anyway).",
      value);
}

std::string download_file_name(const std::optional<std::string>& file, std::string_view slug) {
  auto last = [](std::string_view name) {
    auto cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
  };
  if (file) {
    std::string name = last(*file);
    if (!name.empty() && name != "." && name != "..") return name;
  }
  return last(fmt::format("{}-win-x64.zip", slug));
}

std::string partial_file_name(std::string_view name) { return replace_extension(name, "part"); }

Result<InstallReport> run_install(const std::string& slug, bool replace, const ProgressSink& progress,
                                  const Services& services) {
  auto live = catalog::live_catalog_load(services.catalog);
  if (!live) return fail(live.error());
  auto found = catalog::find_entry(live->catalog.entries, slug);
  if (!found) return fail(found.error());
  const catalog::Entry& entry = *found;

  auto target = choose_target(entry);
  if (!target) return fail(target.error());
  const fs::path root = services.install_root();
  if (root.empty()) return fail(std::string(no_install_root_text));
  const auto lock = lock_entry(root, entry);
  clear_leftovers(root, entry);
  if (auto st = refuse_if_running(entry, replace, services); !st) return fail(st.error());
  const CachePaths paths = cache_paths(root, *target, slug);
  if (auto st = preflight(*target, root, paths, progress, services); !st) return fail(st.error());
  auto expected = expected_digest(*target, slug, services);
  if (!expected) return fail(expected.error());
  if (auto st = fetch(*target, paths, *expected, progress, services); !st) return fail(st.error());
  auto exe = place(paths.final_path, root, entry, *target, *expected, replace, progress, services);
  if (!exe) return fail(exe.error());
  progress("done", 0, 0);

  return InstallReport{
      .slug = slug,
      .installed_path = path_text(*exe),
      .version = entry.release ? entry.release->version : std::nullopt,
      .warning = signing_note(target->signing),
  };
}

Result<InstallReport> install_app_cli(const std::string& slug, bool force, const Services& services, std::FILE* err) {
  // On a terminal the reports of one phase rewrite one line in place;
  // anywhere else each report is a whole line.
  const bool terminal = platform::is_terminal(err);
  std::optional<std::string> open_phase;
  auto line = [&](std::string_view phase, uint64_t done, uint64_t total) {
    std::string text = replace_controls(total > 0 ? fmt::format("{}: {}/{}", phase, done, total) : std::string(phase));
    if (terminal) {
      std::string out = open_phase && *open_phase != phase ? "\n\r" : "\r";
      out += text;
      out += "\x1b[K";
      text = std::move(out);
      open_phase = std::string(phase);
    } else {
      text.push_back('\n');
    }
    (void)platform::write_stream(err, text);
  };
  auto report = run_install(slug, force, line, services);
  if (open_phase) (void)platform::write_stream(err, "\n");
  return report;
}

Result<InstallReport> install_app(const std::string& slug, bool overwrite, const Services& services,
                                  const std::function<void(const json&)>& emit) {
  auto event = [&](std::string_view phase, uint64_t done, uint64_t total) {
    try {
      emit(install_progress(slug, phase, done, total));
    } catch (...) {
      // A lost progress event never stops the install.
    }
  };
  return run_install(slug, overwrite, event, services);
}

}  // namespace norv::install
