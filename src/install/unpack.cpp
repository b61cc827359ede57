/*
 * Turns a downloaded zip into an installed app folder by way of a staging folder, and repairs what
 * an interrupted swap leaves behind. unpack_and_swap finishes and marks the new copy in staging,
 * so the installed app is untouched until the first rename. While an app is replaced, its previous
 * copy waits beside it under the old-copy name. clear_leftovers and restore_lone_old_copies work
 * out how far a swap got from which of those two names exist on disk.
 */
#include "install/unpack.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "base/text.hpp"
#include "install/marker.hpp"
#include "install/pipeline.hpp"
#include "install/text.hpp"
#include "platform/files.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

// Of tar's output only a little is kept, and less is shown: an archive can
// make it print without end ("Enter passphrase:" over and over).
constexpr size_t tar_output_kept = 64 * 1024;
constexpr size_t tar_error_shown = 2000;

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Removes a folder with everything in it; failures are ignored.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  // The error_code form reports a failed removal instead of throwing, which matters in ~Cleanup,
  // where an exception would end the program.
  fs::remove_all(p, ec);
}

}  // namespace

Status rename_path(const fs::path& from, const fs::path& to) {
  // rename cannot cross file systems or replace a folder that has contents. errno is read at once,
  // before another call can change it.
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

fs::path staging_path(const fs::path& root, const catalog::Entry& entry) {
  return root / staging_folder / sanitize_file_name(entry.id);
}

fs::path app_folder(const fs::path& root, const catalog::Entry& entry) { return root / sanitize_file_name(entry.name); }

fs::path old_copy_path(const fs::path& app) {
  // The old copy stays in the app's parent folder, so both moves of a swap are renames within one
  // directory.
  return app.parent_path() / replace_extension(app.filename().native(), old_copy_extension);
}

void clear_leftovers(const fs::path& root, const catalog::Entry& entry) {
  remove_tree(staging_path(root, entry));
  const fs::path app = app_folder(root, entry), old = old_copy_path(app);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as present.
  if (!fs::exists(fs::symlink_status(old, ec))) return;
  if (fs::exists(fs::symlink_status(app, ec))) remove_tree(old);
  else (void)rename_path(old, app);
}

void restore_lone_old_copies(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  // Candidates are gathered first and renamed afterwards, so the folder does not change under its
  // own iterator.
  std::vector<fs::path> lone;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.ends_with("." + std::string(old_copy_extension))) continue;
    // A separate error code, so one unreadable entry does not end the iteration that ec tracks.
    std::error_code sec;
    if (fs::is_directory(fs::symlink_status(it->path(), sec))) lone.push_back(it->path());
  }
  for (const fs::path& old : lone) {
    auto text = platform::read_regular_file(old / marker_file_name, marker_max_bytes);
    if (!text) continue;
    auto marker = parse_marker(*text);
    if (!marker || marker->name.empty()) continue;
    const fs::path app = root / sanitize_file_name(marker->name);
    // The marker's name must lead back to this very folder: a marker naming Foo inside
    // Bar.old-norv gives another path and is skipped.
    if (old_copy_path(app) != old || fs::exists(fs::symlink_status(app, ec))) continue;
    // A run that holds the entry is in the middle of its swap; it ends it.
    platform::FileLock held;
    if (fs::exists(root / downloads_folder, ec)) {
      // held is declared outside this block so that the lock still covers the rename below it.
      held = platform::FileLock::try_take(entry_lock_file(root, marker->slug));
      if (!held.held()) continue;
      // Looked at again under the lock, because a run may have finished its swap since the first
      // check.
      if (fs::exists(fs::symlink_status(app, ec)) || !fs::exists(fs::symlink_status(old, ec))) continue;
    }
    (void)rename_path(old, app);
  }
}

// The zip is not hashed here: sha256 is only recorded in the marker, so the caller must pass the
// sum of the zip it verified.
Result<fs::path> unpack_and_swap(const fs::path& zip, const fs::path& root, const catalog::Entry& entry,
                                 const catalog::Target& target, const std::string& sha256, bool replace,
                                 const UnpackEffects& fx) {
  const fs::path staging = staging_path(root, entry);
  std::error_code ec;
  // Unpacking into what is left of an earlier run would mix two builds.
  fs::remove_all(staging, ec);
  if (!ec) fs::create_directories(staging, ec);
  // create_directories also succeeds on an existing folder, so emptiness is tested too. The last
  // !ec keeps a real is_empty error from being overwritten by directory_not_empty.
  if (!ec && !fs::is_empty(staging, ec) && !ec) ec = std::make_error_code(std::errc::directory_not_empty);
  if (ec) return fail(fmt::format("could not create {}: {}", path_text(staging), os_text(ec)));
  // Removes staging on every return below, failures included. If staging itself was moved into
  // place, nothing is left there to remove.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{staging};

  if (auto st = check_archive_entries(zip); !st) return fail(st.error());
  platform::RunOptions opts;
  // Names are kept as the UTF-8 they are stored as.
  opts.env = {{"LC_ALL", "C.UTF-8"}};
  opts.max_output = tar_output_kept;
  auto tar = fx.run({"bsdtar", "-xf", zip.string(), "-C", staging.string(), "--no-same-owner",
                     "--no-same-permissions"},
                    opts);
  if (!tar) return fail(fmt::format("tar: {}", tar.error()));
  if (!tar->success()) {
    std::string why = trim(bounded_text(to_valid_utf8(tar->err), tar_error_shown));
    // tar can fail without printing a word; its exit status then fills the message.
    if (why.empty()) why = exit_status_text(*tar);
    return fail(fmt::format("could not unpack the zip: {}", why));
  }
  if (auto st = check_unpacked_tree(staging); !st) return fail(st.error());

  std::vector<fs::path> top;
  fs::directory_iterator it(staging, ec), end;
  if (ec) return fail(os_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_text(ec));
    // macOS archives may carry this metadata folder. Skipping it lets a zip holding Foo and
    // __MACOSX still count as having one top folder.
    if (it->path().filename() == "__MACOSX") continue;
    top.push_back(it->path());
  }
  if (top.empty()) return fail("the zip was empty");
  fs::path content = staging;
  // A lone real folder is the app: Foo/Foo.exe gives staging/Foo. Loose files, such as Foo.exe
  // beside data, make staging itself the content.
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top.front(), ec))) content = top.front();

  auto exe = find_main_exe(content, entry.name);
  if (!exe) return fail(fmt::format("no {}.exe (or single game .exe) inside the zip", entry.name));
  // Kept relative so that it survives the move: bin/Foo.exe under content is returned as
  // bin/Foo.exe under the app folder.
  const fs::path rel = exe->lexically_relative(content);

  // The marker goes into the new copy before it is moved, so a failure to
  // write it leaves the app folder as it was.
  if (auto st = write_marker(content, install_marker(entry, target, path_text(rel), "zip", sha256)); !st) {
    return fail(st.error());
  }

  const fs::path app = app_folder(root, entry);
  if (!fs::exists(fs::symlink_status(app, ec))) {
    fs::create_directories(app.parent_path(), ec);
    if (ec) return fail(os_text(ec));
    if (auto st = fx.rename(content, app); !st) {
      return fail(fmt::format("could not move the new copy into place: {}", st.error()));
    }
  } else if (!replace) {
    return fail(fmt::format("{} already exists — use Update/replace to overwrite it", path_text(app)));
  } else {
    const fs::path old = old_copy_path(app);
    // An old copy from an earlier swap would make the next rename fail.
    remove_tree(old);
    if (auto st = fx.rename(app, old); !st) {
      return fail(fmt::format("could not move the old copy aside (is it running?): {}", st.error()));
    }
    // If this move fails, the roll-back tries fx.rename and then rename_path directly, so a
    // replaced mover that keeps failing does not stop it.
    if (auto st = fx.rename(content, app); !st) {
      // Put the old copy back: the user must not end up without the app.
      if (!fx.rename(old, app)) (void)rename_path(old, app);
      return fail(fmt::format("could not move the new copy into place: {}", st.error()));
    }
    // Dropped only once the new copy is in place. If removal fails, clear_leftovers can take it
    // later.
    remove_tree(old);
  }
  return app / rel;
}

}  // namespace norv::install
