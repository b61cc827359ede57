/*
 * Builds, writes, removes and looks for the desktop entry that starts the program at login. The
 * caller gets the path from autostart_entry_path and passes it to the other functions; the file
 * itself is the only record of whether autostart is on. Values are checked before they go into the
 * text, and only the program's path needs quoting.
 */
#include "platform/autostart.hpp"

#include <cerrno>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::platform {

namespace {

// A desktop entry's Exec argument: quoted, with the characters reserved
// inside quotes escaped, then written as a value (a backslash doubled
// again) with a percent sign doubled.
std::string exec_argument(std::string_view arg) {
  // The two passes undo the two layers of reading, value first and then quotes. A dollar sign ends
  // up behind two backslashes, a backslash becomes four, and "50%" becomes "50%%".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value.push_back(c);
  }
  return value;
}

// An entry holds one key per line, so a line break in a value would start a new key. Empty text
// passes.
bool plain_value(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return is_valid_utf8(text);
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path(std::string_view app_id) {
  auto config = roaming_app_data();
  if (!config || !is_valid_utf8(config->native())) return std::nullopt;
  return *config / "autostart" / (std::string(app_id) + ".desktop");
}

Result<std::string> autostart_entry_text(std::string_view name, const std::filesystem::path& program,
                                         std::string_view icon) {
  const std::string& exe = program.native();
  if (!program.is_absolute() || !plain_value(exe)) {
    return fail("the program's path cannot be written into an autostart entry");
  }
  if (!plain_value(name) || !plain_value(icon)) return fail("the autostart entry's name or icon is not plain text");
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + std::string(name) + "\n";
  text += "Exec=" + exec_argument(exe) + " --background\n";
  text += "Icon=" + std::string(icon) + "\n";
  text += "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Status set_autostart_entry(const std::filesystem::path& path, bool on, std::string_view name,
                           const std::filesystem::path& program, std::string_view icon) {
  // Removing a file that is not there sets no error, so switching off twice succeeds. The name,
  // program and icon are not used here.
  if (!on) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
  }
  // Built before the folder is created, so refused values leave nothing on disk.
  auto text = autostart_entry_text(name, program, icon);
  if (!text) return fail(text.error());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_file_atomic(path, *text);
}

bool autostart_entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code passed, a path that cannot be examined gives false instead of an
  // exception.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace norv::platform
