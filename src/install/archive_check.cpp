/*
 * Guards unpacking from both sides: one check reads an archive's entry headers before anything is
 * written, the other walks the folder tree on disk afterwards. The header check makes two passes.
 * The first refuses bad names, types and encryption at once and gathers the items and the paths of
 * the symlinks; the second tests folders and link targets against that full set, since a link may
 * be listed after an entry that passes through it. The tree check uses none of these findings and
 * judges real paths. Both stop at the first offence.
 */
#include "install/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "install/text.hpp"
#include "platform/files.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

using Parts = std::vector<std::string>;

// Splits an entry name into components, dropping "." and empty ones (so
// "./" is the folder itself, no components). None when the name could
// leave the folder it is unpacked into.
std::optional<Parts> safe_parts(std::string_view name) {
  // Only "/" is split on below, so a backslash that an unpacker took for a separator could hide a
  // ".." from the test.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  Parts parts;
  size_t start = 0;
  // With <=, a trailing slash gives one last empty part, which is dropped: "./a//b/" comes out as
  // {"a", "b"}.
  while (start <= name.size()) {
    size_t cut = name.find('/', start);
    std::string_view part = name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    // Refused even where the path would stay inside, as in "a/../b".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return parts;
}

// Needs count <= parts.size(). The first 2 of {"a", "b", "c"} give "a/b", the same form in which
// link paths are stored.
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
  // Looks up each leading path: "a/b/c" with count 2 tries "a", then "a/b".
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
  // Starts from the folder holding the link. item.parts must not be empty here; the first pass
  // keeps no such item.
  Parts at(item.parts.begin(), item.parts.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    size_t cut = target.find('/', start);
    std::string_view part = target.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    // For the link "lib/cur", the target "../bin/x" goes from {"lib"} to {} and on to {"bin",
    // "x"}, which is inside; "../../x" meets its second ".." with nothing left to drop and is
    // refused.
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
      // Dropping a component for ".." is only right while none of them is a link, so a link met at
      // any step, the last included, refuses the target.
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

}  // namespace

Status check_unpacked_tree(const fs::path& staging) {
  std::error_code ec;
  // Link targets are resolved to real paths below, so the folder they are compared with must be
  // free of links too.
  const fs::path base = fs::canonical(staging, ec);
  if (ec) return fail(os_text(ec));
  fs::recursive_directory_iterator it(staging, ec), end;
  if (ec) return fail(os_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_text(ec));
    const fs::path& p = it->path();
    // The type the listing gave (no call per file); only links are followed up.
    auto st = it->symlink_status(ec);
    if (ec) return fail(os_text(ec));
    if (fs::is_symlink(st)) {
      // A relative target counts from the link's own folder; an absolute one replaces that folder
      // in the join.
      fs::path resolved = fs::weakly_canonical(p.parent_path() / fs::read_symlink(p, ec), ec);
      if (ec) return unsafe(path_text(p.lexically_relative(staging)));
      // With base "/t/s", a target "/t/x" becomes "../x" and is refused, while the base itself
      // becomes "." and passes.
      auto rel = resolved.lexically_relative(base);
      if (rel.empty() || *rel.begin() == "..") return unsafe(path_text(p.lexically_relative(staging)));
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return unsafe(path_text(p.lexically_relative(staging)));
    }
  }
  return {};
}

Status check_archive_entries(const fs::path& path) {
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  auto close = [&] { archive_read_free(a); };
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    // The message belongs to the archive handle, so it is copied before close() frees it.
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
    // A warning still leaves a usable header, so only codes below it end the reading.
    if (rc < ARCHIVE_WARN) {
      std::string why = archive_error_string(a) ? archive_error_string(a) : "damaged archive";
      close();
      return fail(fmt::format("could not unpack the zip: {}", why));
    }
    const char* utf8 = archive_entry_pathname_utf8(e);
    const char* raw = archive_entry_pathname(e);
    // An entry without a readable name becomes "", which safe_parts refuses.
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
    if (archive_entry_is_encrypted(e)) {
      close();
      return fail(fmt::format("the zip holds an encrypted entry ({}) — nothing was unpacked", to_valid_utf8(name)));
    }
    if (item.parts.empty()) {
      // "." or "./": the folder it is unpacked into, nothing to place.
      if (type != AE_IFDIR || archive_entry_hardlink(e) != nullptr) {
        close();
        return unsafe(name);
      }
      archive_read_data_skip(a);
      continue;
    }
    // Asked before the type, because a hard link is known by having a target, not by a file type
    // of its own.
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
    // Only the parent folders are looked up: a symlink's own path is in the set, so the full path
    // would refuse each symlink.
    if (through_link(item.parts, item.parts.size() - 1, links)) return unsafe(item.name);
    if (item.symlink && !link_stays_inside(item, links)) return unsafe(item.name);
    if (item.hardlink) {
      auto target = safe_parts(item.link_target);
      // A hard link's target is named from the top of the archive, not from the entry's folder, so
      // it must pass as an entry name. Its last component is looked up as well, which refuses a
      // hard link to a symlink.
      if (!target || target->empty() || through_link(*target, target->size(), links)) return unsafe(item.name);
    }
  }
  return {};
}


}  // namespace norv::install
