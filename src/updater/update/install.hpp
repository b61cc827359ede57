#pragma once
// Download, verification and the installer hand-off of a found update.
#include "updater/kit/kit.hpp"

namespace norv::updater {

inline constexpr std::string_view progress_window_label = "norv-progress";

// Reports everything itself; returns when the attempt failed, or after an
// install step that did not end the process.
void download_and_install(Kit& kit, const AvailableUpdate& update, bool update_now);

// While the hand-off waits for busy operations: phase "waiting", with what
// it waits for as the message the progress window shows.
void show_busy_wait(Kit& kit, uint64_t busy);

}  // namespace norv::updater
