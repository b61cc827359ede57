#pragma once
// The update check: single flight, timers, the prompt and its answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "updater/kit/kit.hpp"

namespace norv::updater {

// Starts a check elsewhere unless one runs; false when the request was dropped.
bool spawn_update_check(const std::shared_ptr<Kit>& kit, bool user_initiated, bool announce);

// One check to its end, prompt and install included; clears `checking` last.
void run_update_check(Kit& kit, bool user_initiated, bool announce);

// "Later": silences the version for background checks for secs.
void snooze_version(Kit& kit, const std::string& version, uint64_t secs);

// now minus lastChecked (0 when absent) is at least the interval; exact for
// every value of both, with no overflow.
bool check_due(uint64_t now, std::optional<int64_t> last_checked, uint64_t interval);

// The version is snoozed for background checks at now.
bool is_snoozed(const Prefs& prefs, const std::string& version, uint64_t now);

// The auto-check thread's body: first pass after the delay, then the due
// test every 300 s. Ends only when the sleeper says so.
void auto_check_loop(const std::shared_ptr<Kit>& kit);

// The main window gained the focus.
void on_main_window_focus(const std::shared_ptr<Kit>& kit);

// Runs work on the main thread and waits for it; false when the loop has
// ended. Never call it on the main thread.
bool run_on_main(UpdaterHost& host, std::function<void()> work);

}  // namespace norv::updater
