/*
 * Finds, fetches, verifies and launches an update package. check compares the manifest's version
 * with the running one and yields an address and signature; download writes the package under a
 * temporary name, verifies it and remembers its version by path; install turns that path into a
 * command line, waits until other operations are done and starts the installer. Both network steps
 * go through send_following, which handles redirects and body limits itself. The remembered
 * versions are shared state: a Debian package must have passed through download on the same object
 * before it can be installed.
 */
#include "updater/update/facility.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "platform/disk.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "updater/update/manifest.hpp"
#include "updater/update/minisign.hpp"
#include "updater/update/semver.hpp"

namespace norv::updater {

namespace fs = std::filesystem;
using platform::HttpError;
using platform::HttpFailure;
using platform::HttpRequest;
using platform::HttpResult;

namespace {

// Lower-cased so that callers can compare directly; text without a colon gives an empty scheme.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : ascii_lower(url.substr(0, colon));
}

// The address a Location header names, from the address that answered.
std::string resolve_location(std::string_view base, std::string_view location) {
  std::string scheme = scheme_of(location);
  if (scheme == "http" || scheme == "https") return std::string(location);
  auto rest = base.find("://");
  if (rest == std::string_view::npos) return std::string(location);
  size_t path_at = base.find('/', rest + 3);
  std::string_view origin = base.substr(0, path_at);
  if (location.starts_with("//")) return scheme_of(base) + ":" + std::string(location);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  std::string_view path = path_at == std::string_view::npos ? "/" : base.substr(path_at);
  path = path.substr(0, path.find_first_of("?#"));
  // Cuts the last segment but keeps its slash, so "/a/x.zip" becomes "/a/" and a relative name can
  // be appended directly.
  path = path.substr(0, path.rfind('/') + 1);
  return std::string(origin) + std::string(path) + std::string(location);
}

HttpError transport_error(std::string text) {
  HttpError e;
  e.kind = HttpFailure::transport;
  e.text = std::move(text);
  return e;
}

// The last segment of an address's path, percent-decoded: the name the
// package had when it was signed.
std::string url_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (auto rest = path.find("://"); rest != std::string_view::npos) {
    path.remove_prefix(rest + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return percent_decode(path.substr(path.rfind('/') + 1));
}

// Keeps only what is safe in a file name, ending in suffix.
std::string package_file_name(std::string_view url, std::string_view suffix = {}) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  std::string_view last = path.substr(path.rfind('/') + 1);
  std::string out;
  for (char c : last) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '_';
    out.push_back(ok ? c : '_');
  }
  // An empty name or one with a leading dot gets a prefix, so ".exe" becomes
  // "norv-suite-update.exe" and ".." cannot stand as a name.
  if (out.empty() || out.front() == '.') out = "norv-suite-update" + out;
  if (!out.ends_with(suffix)) out += suffix;
  return out;
}

// Judged from a file's leading bytes and not its extension, because the choice decides which
// command line is built.
enum class PackageKind { zip, exe, msi, unknown };

// A file that cannot be opened reads zero bytes and comes out as unknown, so callers need no
// separate error path.
PackageKind kind_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  auto got = in.gcount();
  if (got >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return PackageKind::zip;
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return PackageKind::exe;
  static constexpr unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Requires all eight bytes; a shorter file falls through to unknown.
  if (got == 8 && std::equal(head, head + 8, ole)) return PackageKind::msi;
  return PackageKind::unknown;
}

// The first installer (".exe" or ".msi") inside a zip, written into a fresh
// folder beside it: never over the zip itself, whatever the names.
Result<fs::path> extract_installer(const fs::path& zip) {
  // The package "x.zip" unpacks into "x.zip.installer". An old folder is removed first, so
  // leftovers of an earlier attempt cannot mix with this one.
  const fs::path folder = zip.parent_path() / (zip.filename().string() + ".installer");
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(fmt::format("The update archive cannot be unpacked: {}", platform::os_error_text(ec.value())));
  if (auto made = platform::create_private_dirs(folder); !made) return fail(made.error());
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zip.c_str(), 1 << 16) != ARCHIVE_OK) {
    std::string why = archive_error_string(a) ? archive_error_string(a) : "unreadable";
    archive_read_free(a);
    return fail(fmt::format("The update archive cannot be read: {}", why));
  }
  archive_entry* entry = nullptr;
  // This failure stands when the loop finds no matching entry.
  Result<fs::path> found = fail(std::string("The update archive holds no installer"));
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    // Folders and links are passed over, even when their names end like an installer's.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    std::string lower = ascii_lower(name);
    if (!lower.ends_with(".exe") && !lower.ends_with(".msi")) continue;
    // Only the last segment of the entry's name is used, so "../../setup.exe" is written as
    // "setup.exe" inside the folder.
    fs::path out = folder / package_file_name(name);
    auto file = platform::OutputFile::create(out);
    if (!file) {
      found = fail(file.error());
      break;
    }
    char buf[1 << 16];
    la_ssize_t n;
    Status written;
    // A read gives 0 at the end and a negative number on failure. A failed write leaves the loop
    // with n above 0, so its error is not replaced by the read error below.
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) {
      written = file->write(std::string_view(buf, static_cast<size_t>(n)));
      if (!written) break;
    }
    if (n < 0) written = fail(fmt::format("The update archive cannot be read: {}", archive_error_string(a)));
    // Closing counts as part of writing: if it fails, the path is not returned.
    if (written) written = file->close();
    found = written ? Result<fs::path>(out) : fail(written.error());
    break;
  }
  archive_read_free(a);
  return found;
}

}  // namespace

// Sends the request hop by hop with the client's own redirect handling off, so that the scheme of
// each new address can be checked before it is contacted. The caller's callbacks see successful
// answers only; bodies of redirects and refusals are collected here, up to max_error_body bytes.
HttpResult send_following(const platform::HttpClient& http, HttpRequest request, int max_redirects,
                          uint64_t max_error_body) {
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    HttpRequest r = request;
    r.url = url;
    r.follow_redirects = false;
    r.fail_on_status = false;
    // The client's limit is lifted because the right one depends on the status, which is known
    // only once the headers arrive; on_chunk does the counting instead.
    r.max_body = UINT64_MAX;
    long status = 0;
    bool passing = false;
    bool body_too_large = false;
    std::string kept;  // a collected body, or that of a redirect or refusal
    r.on_headers = [&](long s, std::optional<uint64_t> length) {
      status = s;
      passing = s >= 200 && s < 300;
      // Headers may belong to a new answer, so text collected before them is dropped.
      kept.clear();
      if (passing && request.on_headers) request.on_headers(s, length);
    };
    r.on_chunk = [&](std::string_view chunk) -> bool {
      // A caller that takes the chunks must enforce its own size limit; request.max_body is
      // applied only to bodies collected here.
      if (passing && request.on_chunk) return request.on_chunk(chunk);
      uint64_t limit = passing ? request.max_body : max_error_body;
      if (kept.size() + chunk.size() > limit) {
        // Fills up to the limit exactly: with a limit of 10, 8 bytes kept and a chunk of 5, 2 more
        // are taken. The kept text never exceeds the limit, so the subtraction cannot wrap.
        kept.append(chunk.substr(0, limit - kept.size()));
        // Too long a body is an error only for a successful answer; that of a refusal is merely
        // shortened.
        body_too_large = passing;
        return false;  // an endless answer is cut here
      }
      kept.append(chunk);
      return true;
    };
    auto sent = http.send(r);
    if (body_too_large) {
      HttpError e;
      e.kind = HttpFailure::too_large;
      e.text = fmt::format("the answer is larger than {} bytes", request.max_body);
      return std::unexpected(e);
    }
    // An abort after a redirect or refusal status is what on_chunk causes when it cuts a long
    // body, so the status is still handled below. Other failures are returned as they are.
    if (!sent && !(sent.error().kind == HttpFailure::aborted && status >= 300 && !passing)) {
      return std::unexpected(sent.error());
    }
    platform::HttpResponse response = sent ? std::move(*sent) : platform::HttpResponse{};
    response.status = status ? status : response.status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && request.follow_redirects) {
      auto location = response.header("Location");
      if (!location || location->empty()) return std::unexpected(transport_error("a redirect without an address"));
      // hop starts at 0, so with max_redirects at 3 three redirects are followed and the fourth is
      // refused.
      if (hop >= max_redirects) return std::unexpected(transport_error("too many redirects"));
      std::string next = resolve_location(url, *location);
      std::string next_scheme = scheme_of(next);
      // From https only https may follow; from http both are accepted. A chain that has reached
      // https therefore cannot drop back.
      if (next_scheme != "https" && (scheme_of(url) == "https" || next_scheme != "http")) {
        return std::unexpected(transport_error(
            fmt::format("refused a redirect from {} to {}", platform::redact_url(url), platform::redact_url(next))));
      }
      url = next;
      continue;
    }
    // Other statuses outside the 200s, such as an unfollowed redirect, come back as a response,
    // which is why callers test the range again.
    if (status >= 400) {
      HttpError e;
      e.kind = HttpFailure::status;
      e.status = status;
      e.body = std::move(kept);
      e.text = fmt::format("the server answered {}", status);
      return std::unexpected(e);
    }
    if (!request.on_chunk) response.body = std::move(kept);
    return response;
  }
}

// The installer is started detached, and only a failure to start it is reported; its exit code is
// not observed.
std::shared_ptr<InstallerLauncher> process_installer_launcher() {
  struct Spawn final : InstallerLauncher {
    Status launch(const std::vector<std::string>& argv) override {
      auto pid = platform::spawn_detached(argv);
      if (!pid) return fail(pid.error());
      return {};
    }
  };
  return std::make_shared<Spawn>();
}

ReleaseFacility::ReleaseFacility(ReleaseSettings settings, ReleaseEffects effects)
    : settings_(std::move(settings)), effects_(std::move(effects)) {}

Result<std::optional<AvailableUpdate>> ReleaseFacility::check() {
  if (settings_.endpoints.empty()) return fail(std::string("Updater does not have any endpoints set."));
  auto current = parse_semver(settings_.current_version);
  if (!current) return fail(current.error());

  HttpRequest req;
  // Only the first endpoint is asked; further entries are not tried when it fails.
  req.url = fill_endpoint(settings_.endpoints.front(), settings_.current_version, settings_.target);
  req.headers = {{"Accept", "application/json"}};
  req.connect_timeout = settings_.connect_timeout;
  req.timeout = settings_.check_timeout;
  req.max_body = settings_.max_manifest_bytes;
  auto sent = send_following(effects_.http, req, settings_.max_redirects, settings_.max_error_body_bytes);
  if (!sent) return fail(fmt::format("Could not fetch a valid release JSON from the remote: {}", sent.error().text));
  // This status means there is nothing to offer and carries no manifest to parse, so it is handled
  // before the body is read.
  if (sent->status == 204) return std::optional<AvailableUpdate>();
  if (sent->status < 200 || sent->status >= 300) {
    return fail(fmt::format("Could not fetch a valid release JSON from the remote: the server answered {}", sent->status));
  }
  auto manifest = read_release_manifest(sent->body);
  if (!manifest) return fail(manifest.error());
  auto offered = parse_semver(manifest->version);
  if (!offered) return fail(fmt::format("the release JSON's version is not usable: {}", offered.error()));
  // Equal or lower is never offered: no rollback through the updater.
  if (compare_semver(*offered, *current) <= 0) return std::optional<AvailableUpdate>();
  auto package = manifest_package(*manifest, settings_.target);
  if (!package) return fail(package.error());
  // The signature is checked anyway, but a plain download would show a
  // watcher what is being fetched and let anyone on the way stall it.
  if (scheme_of(package->first) != "https") {
    return fail(fmt::format("the update's package address is not https: {}", platform::redact_url(package->first)));
  }
  return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version, package->first, package->second});
}

Result<fs::path> ReleaseFacility::download(const AvailableUpdate& update, const DownloadProgress& progress) {
  if (settings_.download_dir.empty()) {
    return fail(std::string("There is no per-user data folder to keep the update package in; nothing was downloaded"));
  }
  if (auto made = platform::create_private_dirs(settings_.download_dir); !made) return fail(made.error());
  const std::string name = package_file_name(update.url, settings_.target.file_suffix);
  const fs::path final_path = settings_.download_dir / name;
  const fs::path partial = settings_.download_dir / (name + ".part");
  std::error_code ec;
  // An interrupted download is not resumed; its partial file is removed and the package is fetched
  // from the start.
  fs::remove(partial, ec);
  // A package kept from an earlier attempt that still verifies is not
  // fetched again.
  if (fs::is_regular_file(final_path, ec) && verify_minisign_file(final_path, update.signature, settings_.pubkey)) {
    if (progress) progress(fs::file_size(final_path, ec), std::nullopt);
    // Recorded on this path too, or a reused Debian package would be refused by installer_command.
    verified_versions_[final_path] = update.version;
    return final_path;
  }
  // Whatever lies here did not verify, so it must not remain under the final name if the new
  // download fails.
  fs::remove(final_path, ec);

  std::optional<platform::OutputFile> out;
  std::optional<std::string> local_error;
  std::optional<uint64_t> total;
  uint64_t received = 0;
  HttpRequest req;
  req.url = update.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.connect_timeout = settings_.connect_timeout;
  req.timeout = settings_.download_timeout;
  req.max_body = settings_.max_package_bytes;
  // Called for a 2xx answer only, so a redirect's page never opens the partial file. An error
  // noted here takes effect at the first chunk, where on_chunk returns false.
  req.on_headers = [&](long, std::optional<uint64_t> length) {
    total = length;
    // A declared length over the limit is refused before anything is written; the count in
    // on_chunk covers a length that is absent or too low.
    if (length && *length > settings_.max_package_bytes) {
      local_error = fmt::format("The update package is larger than {} bytes", settings_.max_package_bytes);
      return;
    }
    auto file = platform::OutputFile::create(partial);
    if (file) out.emplace(std::move(*file));
    else local_error = file.error();
  };
  req.on_chunk = [&](std::string_view chunk) -> bool {
    if (!out || local_error) return false;
    received += chunk.size();
    if (received > settings_.max_package_bytes) {
      local_error = fmt::format("The update package is larger than {} bytes", settings_.max_package_bytes);
      return false;
    }
    if (auto st = out->write(chunk); !st) {
      local_error = st.error();
      return false;
    }
    if (progress) progress(chunk.size(), total);
    return true;
  };
  auto sent = send_following(effects_.http, req, settings_.max_redirects, settings_.max_error_body_bytes);
  // Lets go of the file before removing it, since Windows may refuse to delete an open one.
  auto drop = [&](std::string why) -> Result<fs::path> {
    out.reset();
    fs::remove(partial, ec);
    return fail(std::move(why));
  };
  // Comes before the transport result, because an abort from on_chunk also shows up as a failed
  // send and would hide the real reason.
  if (local_error) return drop(*local_error);
  if (!sent) {
    if (sent.error().kind == HttpFailure::status) {
      return drop(fmt::format("Download request failed with status: {}", sent.error().status));
    }
    return drop(fmt::format("error sending request for the update package: {}", sent.error().text));
  }
  if (sent->status < 200 || sent->status >= 300) {
    return drop(fmt::format("Download request failed with status: {}", sent->status));
  }
  if (!out) return drop("The update server sent no package");
  // Closed before verification, so that the check reads the complete file from disk.
  if (auto closed = out->close(); !closed) return drop(closed.error());
  out.reset();
  // Nothing reaches its final name before its signature holds.
  if (auto verified = verify_minisign_file(partial, update.signature, settings_.pubkey, url_file_name(update.url));
      !verified) {
    return drop(verified.error());
  }
  // Both names are in the same folder, so this is a plain rename and not a copy.
  fs::rename(partial, final_path, ec);
  if (ec) return drop(fmt::format("The update package could not be kept: {}", platform::os_error_text(ec.value())));
  verified_versions_[final_path] = update.version;
  return final_path;
}

// The verb is part of the text so that it agrees with the count: 1 ends in "is", 3 gives "3
// installs, updates or sign-ins are".
std::string busy_operations_text(uint64_t count) {
  return count == 1 ? std::string("1 install, update or sign-in is")
                    : fmt::format("{} installs, updates or sign-ins are", count);
}

std::string busy_wait_message(uint64_t count) {
  return fmt::format("Waiting until {} finished ({} still running)…",
                     count == 1 ? "the running install, update or sign-in has" : "the running installs, updates and sign-ins have",
                     count);
}

// The lookup needs the same path that download returned. An unknown path gives an empty version,
// which is an error for a Debian package only.
Result<std::vector<std::string>> ReleaseFacility::installer_command(const fs::path& package) const {
  auto known = verified_versions_.find(package);
  return installer_command(package, known == verified_versions_.end() ? std::string_view{} : known->second);
}

Result<std::vector<std::string>> ReleaseFacility::installer_command(const fs::path& package,
                                                                    std::string_view version) const {
  if (settings_.target.kind == platform::UpdatePackageKind::debian) {
    if (version.empty()) return fail(std::string("The update package was not verified by this updater"));
    return platform::debian_install_command(package, settings_.package_name, version);
  }
  fs::path installer = package;
  PackageKind kind = kind_of(package);
  if (kind == PackageKind::zip) {
    auto inner = extract_installer(package);
    if (!inner) return fail(inner.error());
    installer = *inner;
    kind = kind_of(installer);
    // Unpacking goes one level deep: an entry named like an installer that is itself a zip ends as
    // an unknown kind.
    if (kind == PackageKind::zip) kind = PackageKind::unknown;
  }
  const std::string& mode = settings_.install_mode;
  if (kind == PackageKind::exe) {
    std::vector<std::string> argv{installer.string()};
    // Any mode other than these two adds no switch here, whereas the msi branch below treats the
    // rest as passive.
    if (mode == "passive") argv.emplace_back("/P");
    else if (mode == "quiet") argv.emplace_back("/S");
    argv.emplace_back("/UPDATE");
    return argv;
  }
  if (kind == PackageKind::msi) {
    // A known system root gives a full path, such as "C:\Windows\System32\msiexec.exe"; otherwise
    // the bare name is left to the system's search.
    std::string msiexec = settings_.system_root ? *settings_.system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    std::vector<std::string> argv{msiexec, "/i", installer.string()};
    if (mode == "quiet") argv.emplace_back("/quiet");
    else if (mode == "basicUi") argv.emplace_back("/qb");
    else argv.emplace_back("/passive");
    argv.emplace_back("/promptrestart");
    return argv;
  }
  return fail(std::string("The update package is of a kind this updater does not know"));
}

// Waits for a count of zero, closes the door to new operations and counts again before launching.
// Each failure after the door closes opens it again, so the program stays usable; after a
// successful launch it stays closed.
Status ReleaseFacility::install(const fs::path& package) {
  // Built before the wait, so an unusable package fails at once without blocking other operations.
  auto argv = installer_command(package);
  if (!argv) return fail(argv.error());
  // An install, update or sign-in that runs now must finish before the
  // installer replaces this program; once none runs, none may start.
  auto busy = [&] { return effects_.busy_count ? effects_.busy_count() : uint64_t{0}; };
  bool refusing = false;
  auto let_busy_start = [&] {
    if (refusing && effects_.refuse_busy) effects_.refuse_busy(false);
  };
  std::chrono::milliseconds waited{0};
  for (;;) {
    uint64_t running = busy();
    // Entered once at most. If the second count is not zero, the door stays closed while the loop
    // waits for the late starter.
    if (running == 0 && !refusing) {
      if (effects_.refuse_busy) effects_.refuse_busy(true);
      refusing = true;
      running = busy();  // one that began just before the door closed is waited for too
    }
    if (running == 0) break;
    // The wait is the sum of the poll intervals, not clock time: with a limit of 10 s and a poll
    // of 2 s it sleeps five times and then gives up.
    if (waited >= effects_.busy_wait_limit) {
      let_busy_start();
      return fail(fmt::format("The update was not installed: {} still running after {} seconds. It will be offered "
                              "again.",
                              busy_operations_text(running),
                              std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
    }
    if (effects_.waiting) effects_.waiting(running);
    if (effects_.sleep) effects_.sleep(effects_.busy_poll);
    else std::this_thread::sleep_for(effects_.busy_poll);
    waited += effects_.busy_poll;
  }
  if (auto launched = effects_.launcher->launch(*argv); !launched) {
    let_busy_start();
    return fail(fmt::format("The installer could not be started: {}", launched.error()));
  }
  // Runs only after the launch succeeded, so a failed start leaves this program running.
  if (effects_.end_process) effects_.end_process(0);
  return {};
}

}  // namespace norv::updater
