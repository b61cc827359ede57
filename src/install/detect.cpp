/*
 * Builds the list of installed apps from two sources: marker files in app folders and the system's
 * uninstall records. Both are turned into the same app type, and a candidate is kept only if its
 * executable exists as a regular file. scan_installed_in sets the order: leftover copies are put
 * back first because read_markers skips work folders, then markers are read, then records. That
 * order also decides duplicates, as the first candidate for a path wins.
 */
#include "install/detect.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "base/env.hpp"
#include "base/text_clean.hpp"
#include "install/marker.hpp"
#include "install/root.hpp"
#include "install/text.hpp"
#include "install/unpack.hpp"
#include "platform/disk.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// Trimmed, then without the double quotes around it.
std::string clean_location(std::string_view text) { return strip_quotes(trim(text)); }

// The last component after splitting at either slash.
std::string_view last_component(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "-101", "+7" or "42" within 32 signed bits; a lone sign is no integer.
bool is_icon_index(std::string_view text) {
  // The sign is taken off by hand because from_chars accepts no "+". A second sign is refused
  // here, since from_chars would read the "-" in "+-5".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    bool negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // The magnitude is compared without its sign, and the negative side reaches one further:
    // "-2147483648" passes, "+2147483648" does not.
    return negative ? v <= 2147483648LL : v <= 2147483647LL;
  }
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> exe_from_icon(std::string_view icon) {
  std::string value = trim(icon);
  // Only a number after the last comma is cut off: "/a/Tool.exe,0" loses ",0", while
  // "/a,b/Tool.exe" stays whole because "b/Tool.exe" is no integer.
  if (auto comma = value.rfind(','); comma != std::string::npos) {
    if (is_icon_index(trim(std::string_view(value).substr(comma + 1)))) value.resize(comma);
  }
  // Quotes go after the index does, as they enclose the path alone: "\"/a/Tool.exe\",0" still ends
  // in a digit before the cut.
  std::string path = strip_quotes(trim(value));
  std::string_view file = last_component(path);
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || !ascii_iequals(file.substr(dot + 1), "exe")) return std::nullopt;
  // An icon taken from an uninstaller says nothing about the app, so the caller falls back to the
  // install location.
  if (is_helper_exe(file.substr(0, dot))) return std::nullopt;
  if (!is_regular(path)) return std::nullopt;
  return path;
}

// The install road's own folders: staging, and a previous copy while it is
// replaced (or half deleted by a kill). Neither is ever an installed app.
bool is_work_folder(std::string_view name) {
  // The length test keeps the index of the dot inside the name; a folder named exactly like the
  // extension is no work folder.
  return name == staging_folder || (name.ends_with(old_copy_extension) && name.size() > old_copy_extension.size() &&
                                    name[name.size() - old_copy_extension.size() - 1] == '.');
}

bool has_text(const std::optional<std::string>& v) {
  return v && !trim(*v).empty();
}

}  // namespace

// Expects the name without ".exe" and ignores case, so "Unins000" is a helper by its prefix. An
// empty stem is none.
bool is_helper_exe(std::string_view stem) {
  std::string s = unicode_lower(stem);
  return s.starts_with("unins") || s.find("crashpad") != std::string::npos ||
         s.find("crashhandler") != std::string::npos || s.find("crash_handler") != std::string::npos ||
         s == "dxsetup" || s == "vc_redist.x64" || s.ends_with("_console") || s.ends_with(".console");
}

// One bad folder does not spoil the list: a missing or unparsable marker, or one whose executable
// is gone, only skips that folder. A root that cannot be opened gives an empty list.
std::vector<InstalledApp> read_markers(const fs::path& root) {
  std::vector<InstalledApp> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_directory(sec)) continue;
    const fs::path folder = it->path();
    if (is_work_folder(folder.filename().native())) continue;
    auto text = platform::read_regular_file(folder / marker_file_name, marker_max_bytes);
    if (!text) continue;
    auto marker = parse_marker(*text);
    if (!marker) continue;
    fs::path exe = folder / marker->exe;
    if (!is_regular(exe)) continue;
    out.push_back({path_text(exe), std::nullopt, marker->name, marker->version, std::nullopt});
  }
  return out;
}

std::optional<InstalledApp> app_from_record(const platform::UninstallRecord& r, std::string_view install_root) {
  bool ours = r.publisher && unicode_lower(*r.publisher).find("norv") != std::string::npos;
  // An empty root is ruled out first because every location starts with the empty text, which
  // would make any record ours.
  if (!ours && r.install_location && !install_root.empty()) {
    ours = unicode_lower(clean_location(*r.install_location)).starts_with(unicode_lower(install_root));
  }
  if (!ours || !r.display_name) return std::nullopt;
  std::string name = trim(*r.display_name);
  if (name.empty()) return std::nullopt;

  std::optional<std::string> exe;
  if (r.display_icon) exe = exe_from_icon(*r.display_icon);
  if (!exe) {
    if (!r.install_location) return std::nullopt;
    // Without a usable icon the executable is guessed from the display name: "Tool" in
    // "/apps/tool" is looked for as "/apps/tool/Tool.exe".
    fs::path candidate = fs::path(clean_location(*r.install_location)) / (name + ".exe");
    if (!is_regular(candidate)) return std::nullopt;
    exe = path_text(candidate);
  }
  InstalledApp app;
  app.path = *exe;
  app.name = name;
  // A blank version counts as none; any other is kept as written, untrimmed.
  if (has_text(r.display_version)) app.version = *r.display_version;
  return app;
}

// Empty pieces are dropped, so "/a; /b;;" gives "/a" and "/b", and an empty value gives no roots.
std::vector<fs::path> split_scan_roots(std::string_view value) {
  std::vector<fs::path> roots;
  size_t start = 0;
  for (;;) {
    size_t cut = value.find(';', start);
    std::string part = trim(value.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (!part.empty()) roots.emplace_back(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return roots;
}

std::vector<InstalledApp> scan_installed_in(const fs::path& install_root, const std::vector<fs::path>& scan_roots,
                                            const platform::UninstallSource& registry) {
  restore_lone_old_copies(install_root);
  std::vector<InstalledApp> candidates = read_markers(install_root);
  for (const auto& root : scan_roots) {
    auto found = read_markers(root);
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  const std::string root_text = path_text(install_root);
  for (const auto& record : registry.records()) {
    if (auto app = app_from_record(record, root_text)) candidates.push_back(std::move(*app));
  }

  std::vector<InstalledApp> out;
  std::set<std::string> seen;
  for (auto& app : candidates) {
    // Paths that differ only in case count as one app. The marker's entry stays ahead of a
    // record's, with its own name, version and spelling of the path.
    if (seen.insert(unicode_lower(app.path)).second) out.push_back(std::move(app));
  }
  // Unlike the comparison above, this order is by bytes, so upper-case ASCII letters come before
  // lower-case ones.
  std::stable_sort(out.begin(), out.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.path < b.path; });
  return out;
}

std::vector<InstalledApp> scan_installed(const platform::UninstallSource& registry) {
  std::vector<fs::path> roots;
  if (auto value = env_text("NORV_LIBRARY_SCAN_ROOTS")) roots = split_scan_roots(*value);
  return scan_installed_in(install_root(), roots, registry);
}

}  // namespace norv::install
