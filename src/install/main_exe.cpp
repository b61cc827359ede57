/*
 * Picks the executable that represents an app folder. Candidates are the ".exe" files that are no
 * helpers; a name match wins, a lone candidate is the fallback, and several without a match give
 * nothing rather than a guess.
 */
#include "install/main_exe.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/text_clean.hpp"
#include "install/detect.hpp"
#include "install/file_names.hpp"
#include "install/text.hpp"

namespace norv::install {

namespace fs = std::filesystem;

namespace {

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

bool is_main_exe_candidate(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::string file = path.filename().native();
  auto ext = extension_of(file);
  if (!ext || !ascii_iequals(*ext, "exe")) return false;
  std::string_view stem = stem_of(file);
  // A stem that is not UTF-8 is passed as empty, which no helper pattern matches. The file stays a
  // candidate but can only be chosen as the sole one.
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
  // Directory order is not fixed. Sorting keeps the choice stable when "My App.exe" and
  // "MyApp.exe" both reduce to "myapp".
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

std::optional<fs::path> find_main_exe(const fs::path& folder, std::string_view name) {
  const std::string wanted = without_spaces(unicode_lower(name));
  auto choose = [&](const std::vector<fs::path>& candidates) -> std::optional<fs::path> {
    for (const auto& c : candidates) {
      std::string stem(stem_of(c.filename().native()));
      if (is_valid_utf8(stem) && without_spaces(unicode_lower(stem)) == wanted) return c;
    }
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
  };
  auto top = list_exe_candidates(folder);
  // Candidates at the top settle the matter even when none is chosen; subfolders are then not
  // searched.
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

}  // namespace norv::install
