#include "install/pipeline.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "catalog/lookup.hpp"
#include "install/digest.hpp"
#include "install/marker.hpp"
#include "install/shelf.hpp"
#include "install/text.hpp"
#include "platform/disk.hpp"
#include "platform/files.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }


struct Downloaded {
  std::string digest;  // of the bytes as they were written
};

// Streams the build into the partial file, hashing as it goes, then
// renames it to its final name. Failures leave the partial file behind.
Result<Downloaded> download(const std::string& url, const fs::path& partial, const fs::path& final_path,
                            const ProgressSink& progress, const platform::HttpClient& http) {
  std::optional<platform::OutputFile> out;
  std::optional<std::string> local_error;
  uint64_t expected = 0, done = 0;
  Sha256 hash;
  std::string buffer;
  buffer.reserve(download_read_buffer);

  auto flush = [&]() -> bool {
    if (buffer.empty()) return true;
    if (auto st = out->write(buffer); !st) {
      local_error = st.error();
      return false;
    }
    hash.update(buffer);
    done += buffer.size();
    buffer.clear();
    progress("download", done, expected);
    return true;
  };

  platform::HttpRequest req;
  req.url = url;
  req.timeout = download_timeout;
  req.connect_timeout = download_connect_timeout;
  req.on_headers = [&](long, std::optional<uint64_t> length) {
    expected = length.value_or(0);
    auto file = platform::OutputFile::create(partial);
    if (file) out.emplace(std::move(*file));
    else local_error = file.error();
  };
  req.on_chunk = [&](std::string_view chunk) -> bool {
    if (!out) return false;
    while (!chunk.empty()) {
      size_t take = std::min(chunk.size(), download_read_buffer - buffer.size());
      buffer.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (buffer.size() == download_read_buffer && !flush()) return false;
    }
    return true;
  };
  auto sent = http.send(req);
  if (local_error) return fail(*local_error);
  if (!sent) return fail(fmt::format("download failed: {}", sent.error().text));
  if (!out) return fail("download failed: the server sent no answer");
  if (!flush()) return fail(*local_error);
  if (auto st = out->close(); !st) return fail(st.error());
  std::error_code ec;
  fs::rename(partial, final_path, ec);
  if (ec) return fail(os_text(ec));
  return Downloaded{hash.hex()};
}

}  // namespace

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

  const catalog::Target* chosen = nullptr;
  if (entry.targets) {
    auto it = std::find_if(entry.targets->begin(), entry.targets->end(), catalog::is_windows_target);
    if (it != entry.targets->end()) chosen = &*it;
  }
  if (chosen == nullptr) return fail(fmt::format("{} has no Windows build to install", entry.name));
  const catalog::Target target = catalog::clone_target(*chosen);
  const fs::path root = services.install_root();

  if (replace) {
    if (auto match = match_installed(entry, scan_installed(services), bundle_id_table());
        match && services.is_running(match->app.path)) {
      return fail(fmt::format("{} is running ({}) — close it first; the Library never replaces a running app",
                              entry.name, match->app.path));
    }
  }

  progress("preflight", 0, 0);
  auto preflight = check_free_space(target, root, catalog::feed_agent(services.catalog), services.free_space);
  if (!preflight) return fail(preflight.error());
  if (!preflight->ok) return fail(*preflight->reason);

  std::optional<std::string> expected = target.sha256;
  if (!expected) expected = catalog::published_sha256(services.catalog, slug, target.platform);
  if (!expected) {
    return fail("no published sha256 for this Windows download — refusing to install unsigned bytes that cannot be "
                "verified");
  }

  const std::string file_name = download_file_name(target.file, slug);
  const fs::path final_path = root / downloads_folder / file_name;
  std::optional<std::string> digest;
  std::error_code ec;
  bool cached = false;
  if (fs::exists(fs::symlink_status(final_path, ec))) {
    auto d = sha256_file(final_path);
    cached = d && sha256_matches(*expected, *d);
  }
  if (!cached) {
    fs::remove(final_path, ec);
    if (!target.url) return fail("target has no url");
    progress("download", 0, target.size.value_or(0));
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) return fail(os_text(ec));
    auto got = download(*target.url, final_path.parent_path() / partial_file_name(file_name), final_path, progress,
                        services.catalog.http);
    if (!got) return fail(got.error());
    digest = got->digest;
  }

  progress("verify", 0, 0);
  if (!digest) {
    auto d = sha256_file(final_path);
    if (!d) return fail(d.error());
    digest = *d;
  }
  if (!sha256_matches(*expected, *digest)) {
    fs::remove(final_path, ec);
    return fail("sha256 does not match the published checksum — the download was discarded");
  }

  fs::path exe;
  if (target.kind && *target.kind == "zip") {
    progress("unpack", 0, 0);
    auto unpacked = unpack_and_swap(final_path, root, entry, target, *expected, replace, services.unpack);
    if (!unpacked) return fail(unpacked.error());
    exe = *unpacked;
  } else {
    progress("run installer", 0, 0);
    const fs::path app = root / sanitize_file_name(entry.name);
    if (auto st = run_installer(final_path, app, services.run_installer_program); !st) return fail(st.error());
    auto main_exe = find_main_exe(app, entry.name);
    if (!main_exe) return fail(fmt::format("the installer finished but no {}.exe is in {}", entry.name, path_text(app)));
    Marker marker{entry.id,
                  entry.name,
                  entry.release ? entry.release->version : std::nullopt,
                  path_text(main_exe->lexically_relative(app)),
                  target.kind.value_or(""),
                  *expected,
                  target.signing};
    if (auto st = write_marker(app, marker); !st) return fail(st.error());
    exe = *main_exe;
  }
  progress("done", 0, 0);

  InstallReport report;
  report.slug = slug;
  report.installed_path = path_text(exe);
  report.version = entry.release ? entry.release->version : std::nullopt;
  report.warning = signing_note(target.signing);
  return report;
}

Result<InstallReport> install_app_cli(const std::string& slug, bool force, const Services& services, std::FILE* err) {
  auto line = [err](std::string_view phase, uint64_t done, uint64_t total) {
    std::string text = total > 0 ? fmt::format("{}: {}/{}\n", phase, done, total) : fmt::format("{}\n", phase);
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
  };
  return run_install(slug, force, line, services);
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
