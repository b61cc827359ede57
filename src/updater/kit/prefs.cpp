/*
 * Turns preference text into a Prefs and back, and works out the per-user path of the file.
 * Loading goes path, size-limited read, strict JSON read, and each failure on the way ends as the
 * defaults, so load_prefs has no error to report. Saving builds the complete text first and then
 * hands it to the atomic write.
 */
#include "updater/kit/prefs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>

#include "base/json_out.hpp"
#include "base/json_read.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::updater {

namespace fs = std::filesystem;

namespace {

// The position of a name here is the index the switch in read_prefs_value receives: "snoozedUntil"
// is 3. Inserting a name in the middle shifts the later ones, so both lists must change together.
constexpr std::array<std::string_view, 7> prefs_fields = {
    "autoCheck", "appearance", "launchAtLogin", "snoozedUntil", "snoozedVersion", "pendingVersion", "lastChecked"};
constexpr RecordShape prefs_shape{"Prefs", prefs_fields, 0, true};

// Larger files are not ours.
constexpr size_t prefs_max_bytes = 1 << 20;

JsonResult<Prefs> read_prefs_value(const JsonValue& v) {
  // Starting from the defaults means a field the callback is not called for keeps its default
  // value.
  Prefs p = default_prefs();
  auto st = read_record(v, prefs_shape, [&](size_t field, const JsonValue& x) -> JsonStatus {
    switch (field) {
      case 0: return read_value(x, p.autoCheck);
      case 1: return read_value(x, p.appearance);
      case 2: return read_value(x, p.launchAtLogin);
      case 3: return read_value(x, p.snoozedUntil);
      case 4: return read_value(x, p.snoozedVersion);
      case 5: return read_value(x, p.pendingVersion);
      // Index 6 lands here, and so would an eighth name added without a case of its own.
      default: return read_value(x, p.lastChecked);
    }
  });
  if (!st) return std::unexpected(st.error());
  return p;
}

std::optional<fs::path> home_config() {
  const passwd* pw = getpwuid(getuid());
  // A relative home would make the result depend on the working directory, so it counts as
  // unknown.
  if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return std::nullopt;
  return fs::path(pw->pw_dir) / ".config";
}

}  // namespace

Prefs default_prefs() { return Prefs{}; }

std::optional<Prefs> read_prefs(std::string_view text) {
  auto read = read_json(text, read_prefs_value);
  if (!read) return std::nullopt;
  return *read;
}

Prefs load_prefs(const fs::path& path) {
  if (path.empty()) return default_prefs();
  auto text = platform::read_file(path, prefs_max_bytes);
  if (!text) return default_prefs();
  return read_prefs(*text).value_or(default_prefs());
}

std::string prefs_file_text(const Prefs& p) {
  ordered_json j;
  j["autoCheck"] = p.autoCheck;
  j["appearance"] = p.appearance;
  j["launchAtLogin"] = p.launchAtLogin;
  // An unset optional is written as null instead of being left out, so all seven keys are in the
  // text.
  j["snoozedUntil"] = p.snoozedUntil ? ordered_json(*p.snoozedUntil) : ordered_json(nullptr);
  j["snoozedVersion"] = text_or_null(p.snoozedVersion);
  j["pendingVersion"] = text_or_null(p.pendingVersion);
  j["lastChecked"] = p.lastChecked ? ordered_json(*p.lastChecked) : ordered_json(nullptr);
  std::string text = pretty_json(j);
  if (!text.empty() && text.back() == '\n') text.pop_back();  // the file ends at its brace
  return text;
}

void save_prefs(const Prefs& prefs, const fs::path& path) {
  if (path.empty()) return;
  (void)platform::create_private_dirs(path.parent_path());
  (void)platform::write_file_atomic(path, prefs_file_text(prefs));
}

std::optional<fs::path> resolve_prefs_path(std::string_view identifier) {
  std::optional<fs::path> base = platform::roaming_app_data();
  if (!base) base = platform::local_app_data();
  if (!base) base = home_config();
  if (!base) return std::nullopt;
  return *base / std::string(identifier) / std::string(prefs_file_name);
}

}  // namespace norv::updater
