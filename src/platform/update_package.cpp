/*
 * Describes the packages an update can come as and builds the command that installs a Debian one.
 * The builder has dpkg-deb read the file's name and version, compares them with what the caller
 * expects, then looks for pkcon. It installs nothing itself: the caller receives the argument
 * list. A failed check ends the chain with an error text.
 */
#include "platform/update_package.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace norv::platform {

namespace fs = std::filesystem;

namespace {

// An unset or empty PATH falls back to three usual folders. Empty entries are skipped and do not
// stand for the current directory: "/usr/bin::/bin" tries two folders.
bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest = rest.substr(colon + 1);
  }
}

// Leading white space goes first, line breaks included: "\n error: x\nmore" gives "error: x". Text
// of white space alone gives an empty string.
std::string first_line(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text = text.substr(start);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

UpdateTarget windows_update_target() {
  return UpdateTarget{UpdatePackageKind::windows_installer, {"windows-x86_64-nsis", "windows-x86_64"}, "windows",
                      "x86_64", "nsis", ""};
}

UpdateTarget debian_update_target() {
  return UpdateTarget{UpdatePackageKind::debian, {"linux-x86_64-deb"}, "linux", "x86_64", "deb", ".deb"};
}

UpdateTarget this_update_target() {
#ifdef _WIN32
  return windows_update_target();
#else
  return debian_update_target();
#endif
}

Result<DebianFields> read_debian_fields(const fs::path& deb) {
  RunOptions options;
  options.max_output = 64 << 10;
  options.timeout = std::chrono::seconds(60);
  // Keeps dpkg-deb's messages untranslated, since their first line goes into the error text.
  options.env = {{"LC_ALL", "C"}};
  // With two fields asked for, dpkg-deb prints "Name: value" lines; for a single one it would
  // print the bare value.
  auto ran = run_process({"dpkg-deb", "--field", deb.string(), "Package", "Version"}, options);
  if (!ran) return fail(fmt::format("The update package cannot be read: dpkg-deb could not be started: {}", ran.error()));
  if (!ran->success()) {
    std::string why = first_line(ran->err);
    return fail(fmt::format("The update package is not a Debian package{}{}", why.empty() ? "" : ": ", why));
  }
  DebianFields fields;
  std::string_view out = ran->out;
  while (!out.empty()) {
    size_t end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    auto take = [&](std::string_view name, std::string& into) {
      // The colon must follow the name at once, so "Package-Type: x" is not taken for Package. The
      // size test keeps the index inside the line.
      if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') return;
      std::string_view value = line.substr(name.size() + 1);
      size_t a = value.find_first_not_of(" \t");
      size_t b = value.find_last_not_of(" \t\r");
      into = a == std::string_view::npos ? std::string() : std::string(value.substr(a, b - a + 1));
    };
    take("Package", fields.package);
    take("Version", fields.version);
  }
  if (fields.package.empty() || fields.version.empty()) {
    return fail(std::string("The update package is a Debian package without a name or a version"));
  }
  return fields;
}

Result<std::vector<std::string>> debian_install_command(const fs::path& deb, std::string_view package,
                                                        std::string_view version) {
  auto fields = read_debian_fields(deb);
  if (!fields) return fail(fields.error());
  // Both are compared as plain text, so "1.2.0-1" does not pass for "1.2.0".
  if (fields->package != package || fields->version != version) {
    return fail(fmt::format("The update package is {} {}, not {} {}", fields->package, fields->version, package, version));
  }
  if (!on_path("pkcon")) {
    return fail(std::string(
        "PackageKit's pkcon is not installed (package packagekit-tools), so the update cannot be handed to the "
        "system's package installer"));
  }
  // An absolute path does not depend on the working directory the command is later run in. If it
  // cannot be formed, the path goes in as given.
  std::error_code ec;
  fs::path absolute = fs::absolute(deb, ec);
  if (ec) absolute = deb;
  // PackageKit asks the desktop user to authorise the install; the package's
  // own signature has been checked already, so apt's repository trust does
  // not apply to it.
  return std::vector<std::string>{"pkcon", "--noninteractive", "--allow-untrusted", "--allow-reinstall",
                                  "install-local", absolute.string()};
}

}  // namespace norv::platform
