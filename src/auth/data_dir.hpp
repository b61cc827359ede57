#pragma once
// The per-user data folder "digital.norv.suite". Stand-in until the
// catalogue's own helper is shared; keep callers on these two names.
#include <filesystem>
#include <optional>

namespace norv::auth {

// The folder inside the per-user local data folder, or none when no such
// folder can be told (no LOCALAPPDATA, XDG_DATA_HOME or HOME).
std::optional<std::filesystem::path> suite_data_dir();

// As above, falling back to "./digital.norv.suite"; never fails, creates nothing.
std::filesystem::path suite_data_dir_or_here();

}  // namespace norv::auth
