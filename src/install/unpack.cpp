#include "install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "install/detect.hpp"
#include "install/marker.hpp"
#include "install/text.hpp"
#include "platform/files.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Removes a folder with everything in it; failures are ignored.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The extension of a file name: after its last dot, unless that dot leads the name.
std::optional<std::string_view> extension_of(std::string_view file) {
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file.substr(dot + 1);
}

std::string_view stem_of(std::string_view file) {
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file;
  return file.substr(0, dot);
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// --- archive entries -------------------------------------------------------

using Parts = std::vector<std::string>;

// Splits an entry name into components, dropping "." and empty ones. None
// when the name could leave the folder it is unpacked into.
std::optional<Parts> safe_parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  Parts parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t cut = name.find('/', start);
    std::string_view part = name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string joined(const Parts& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out += parts[i];
  }
  return out;
}

struct ArchiveItem {
  std::string name;
  Parts parts;
  bool symlink = false;
  std::string link_target;  // symlink or hard link target
  bool hardlink = false;
};

// True when an item's folders pass through one of the archive's own links.
bool through_link(const Parts& parts, size_t count, const std::set<std::string>& links) {
  for (size_t i = 1; i <= count; ++i) {
    if (links.contains(joined(parts, i))) return true;
  }
  return false;
}

// A relative link target resolved from the link's folder must stay inside
// and must not pass through another link.
bool link_stays_inside(const ArchiveItem& item, const std::set<std::string>& links) {
  std::string_view target = item.link_target;
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
  if (target.size() >= 2 && target[1] == ':') return false;
  Parts at(item.parts.begin(), item.parts.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    size_t cut = target.find('/', start);
    std::string_view part = target.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
      if (links.contains(joined(at, at.size()))) return false;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return true;
}

Status unsafe(std::string_view name) {
  return fail(fmt::format("the zip holds an unsafe entry ({}) — nothing was unpacked", to_valid_utf8(name)));
}

// After unpacking, nothing in the tree may be a special file or a link
// whose target lies outside it, whatever the unpacker made of the names.
Status check_unpacked_tree(const fs::path& staging) {
  std::error_code ec;
  const fs::path base = fs::canonical(staging, ec);
  if (ec) return fail(os_text(ec));
  fs::recursive_directory_iterator it(staging, ec), end;
  if (ec) return fail(os_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_text(ec));
    const fs::path p = it->path();
    auto st = fs::symlink_status(p, ec);
    if (ec) return fail(os_text(ec));
    if (fs::is_symlink(st)) {
      fs::path resolved = fs::weakly_canonical(p.parent_path() / fs::read_symlink(p, ec), ec);
      if (ec) return unsafe(path_text(p.lexically_relative(staging)));
      auto rel = resolved.lexically_relative(base);
      if (rel.empty() || *rel.begin() == "..") return unsafe(path_text(p.lexically_relative(staging)));
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return unsafe(path_text(p.lexically_relative(staging)));
    }
  }
  return {};
}

}  // namespace

Status check_archive_entries(const fs::path& path) {
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  auto close = [&] { archive_read_free(a); };
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    std::string why = archive_error_string(a) ? archive_error_string(a) : "not an archive";
    close();
    return fail(fmt::format("could not unpack the zip: {}", why));
  }
  std::vector<ArchiveItem> items;
  std::set<std::string> links;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      std::string why = archive_error_string(a) ? archive_error_string(a) : "damaged archive";
      close();
      return fail(fmt::format("could not unpack the zip: {}", why));
    }
    const char* utf8 = archive_entry_pathname_utf8(e);
    const char* raw = archive_entry_pathname(e);
    std::string name = utf8 ? utf8 : raw ? raw : "";
    ArchiveItem item;
    item.name = name;
    auto parts = safe_parts(name);
    if (!parts) {
      close();
      return unsafe(name);
    }
    item.parts = std::move(*parts);
    const mode_t type = archive_entry_filetype(e);
    if (const char* hard = archive_entry_hardlink(e)) {
      item.hardlink = true;
      item.link_target = hard;
    } else if (type == AE_IFLNK) {
      item.symlink = true;
      const char* t = archive_entry_symlink_utf8(e);
      if (t == nullptr) t = archive_entry_symlink(e);
      item.link_target = t ? t : "";
      links.insert(joined(item.parts, item.parts.size()));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      close();
      return unsafe(name);
    }
    items.push_back(std::move(item));
    archive_read_data_skip(a);
  }
  close();
  for (const auto& item : items) {
    if (through_link(item.parts, item.parts.size() - 1, links)) return unsafe(item.name);
    if (item.symlink && !link_stays_inside(item, links)) return unsafe(item.name);
    if (item.hardlink) {
      auto target = safe_parts(item.link_target);
      if (!target || through_link(*target, target->size(), links)) return unsafe(item.name);
    }
  }
  return {};
}

Status rename_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

std::string replace_extension(std::string_view name, std::string_view extension) {
  auto dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return fmt::format("{}.{}", base, extension);
}

std::string sanitize_file_name(std::string_view raw) {
  std::string name = to_valid_utf8(raw);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('_');
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out.push_back('_');  // U+0080 to U+009F
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out = trim(out);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty() || out.front() == '.') out = "_" + out;
  return out;
}

bool is_main_exe_candidate(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::string file = path.filename().native();
  auto ext = extension_of(file);
  if (!ext || !iequals_ascii(*ext, "exe")) return false;
  std::string_view stem = stem_of(file);
  return !is_helper_exe(is_valid_utf8(stem) ? stem : std::string_view{});
}

std::vector<fs::path> list_exe_candidates(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_main_exe_candidate(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

std::optional<fs::path> find_main_exe(const fs::path& folder, std::string_view name) {
  const std::string wanted = without_spaces(lower(name));
  auto choose = [&](const std::vector<fs::path>& candidates) -> std::optional<fs::path> {
    for (const auto& c : candidates) {
      std::string stem(stem_of(c.filename().native()));
      if (is_valid_utf8(stem) && without_spaces(lower(stem)) == wanted) return c;
    }
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
  };
  auto top = list_exe_candidates(folder);
  if (!top.empty()) return choose(top);
  std::vector<fs::path> nested;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    auto inner = list_exe_candidates(it->path());
    nested.insert(nested.end(), inner.begin(), inner.end());
  }
  return choose(nested);
}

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

Result<fs::path> unpack_and_swap(const fs::path& zip, const fs::path& root, const catalog::Entry& entry,
                                 const catalog::Target& target, const std::string& sha256, bool replace,
                                 const UnpackEffects& fx) {
  const fs::path staging = root / staging_folder / sanitize_file_name(entry.id);
  remove_tree(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", path_text(staging), os_text(ec)));
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{staging};

  if (auto st = check_archive_entries(zip); !st) return fail(st.error());
  platform::RunOptions opts;
  // Names are kept as the UTF-8 they are stored as.
  opts.env = {{"LC_ALL", "C.UTF-8"}};
  auto tar = fx.run({"bsdtar", "-xf", zip.string(), "-C", staging.string(), "--no-same-owner",
                     "--no-same-permissions"},
                    opts);
  if (!tar) return fail(fmt::format("tar: {}", tar.error()));
  if (!tar->success()) {
    std::string why = trim(to_valid_utf8(tar->err));
    if (why.empty()) why = exit_status_text(*tar);
    return fail(fmt::format("could not unpack the zip: {}", why));
  }
  if (auto st = check_unpacked_tree(staging); !st) return fail(st.error());

  std::vector<fs::path> top;
  fs::directory_iterator it(staging, ec), end;
  if (ec) return fail(os_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_text(ec));
    if (it->path().filename() == "__MACOSX") continue;
    top.push_back(it->path());
  }
  if (top.empty()) return fail("the zip was empty");
  fs::path content = staging;
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top.front(), ec))) content = top.front();

  auto exe = find_main_exe(content, entry.name);
  if (!exe) return fail(fmt::format("no {}.exe (or single game .exe) inside the zip", entry.name));
  const fs::path rel = exe->lexically_relative(content);

  // The marker goes into the new copy before it is moved, so a failure to
  // write it leaves the app folder as it was.
  Marker marker{entry.id,       entry.name, entry.release ? entry.release->version : std::nullopt,
                path_text(rel), "zip",      sha256,
                target.signing};
  if (auto st = write_marker(content, marker); !st) return fail(st.error());

  const fs::path app = root / sanitize_file_name(entry.name);
  if (!fs::exists(fs::symlink_status(app, ec))) {
    fs::create_directories(app.parent_path(), ec);
    if (ec) return fail(os_text(ec));
    if (auto st = fx.rename(content, app); !st) {
      return fail(fmt::format("could not move the new copy into place: {}", st.error()));
    }
  } else if (!replace) {
    return fail(fmt::format("{} already exists — use Update/replace to overwrite it", path_text(app)));
  } else {
    const fs::path old = app.parent_path() / replace_extension(app.filename().native(), old_copy_extension);
    remove_tree(old);
    if (auto st = fx.rename(app, old); !st) {
      return fail(fmt::format("could not move the old copy aside (is it running?): {}", st.error()));
    }
    if (auto st = fx.rename(content, app); !st) {
      // Put the old copy back: the user must not end up without the app.
      if (!fx.rename(old, app)) (void)rename_path(old, app);
      return fail(fmt::format("could not move the new copy into place: {}", st.error()));
    }
    remove_tree(old);
  }
  return app / rel;
}

}  // namespace norv::install
