/*
 * Decides when to look for an update, runs the check and acts on the answer. The timer loop, the
 * focus listener and outside callers go through spawn_update_check, which claims the kit's
 * checking flag before it hands run_update_check to another task. That task asks the hook or the
 * release facility, publishes each stage through the kit's status, and may wait on a dialog before
 * it installs or snoozes. The flag is released at the end, so a second request is dropped even
 * while a prompt is open.
 */
#include "updater/update/check.hpp"

#include <chrono>
#include <exception>
#include <future>

#include <fmt/format.h>

#include "updater/update/install.hpp"
#include "updater/update/messages.hpp"

namespace norv::updater {

namespace {

constexpr std::chrono::seconds auto_check_tick{300};

// now + secs as Unix seconds, held at the largest time instead of wrapping.
int64_t saturating_time(uint64_t now, uint64_t secs = 0) {
  constexpr uint64_t max = static_cast<uint64_t>(INT64_MAX);
  // Both tests come before the addition, so the sum cannot wrap: with now at max - 5 and secs at
  // 10, 10 > 5 gives INT64_MAX.
  if (now > max || secs > max - now) return INT64_MAX;
  return static_cast<int64_t>(now + secs);
}

// Blocks the calling task until the dialog's result is ready; without a dialog service it returns
// at once.
void wait_info(Kit& kit, std::string title, std::string message) {
  if (!kit.services.dialogs) return;
  kit.services.dialogs->show_info(std::move(title), std::move(message)).wait();
}

DialogAnswer wait_prompt(Kit& kit, std::string text) {
  if (!kit.services.dialogs) return DialogAnswer{};
  auto answer = kit.services.dialogs->show_update_prompt(std::move(text));
  try {
    return answer.get();
  } catch (...) {
    return DialogAnswer{};  // a dialog that could not be shown counts as closed
  }
}

void mark_checked(Kit& kit) {
  const int64_t now = saturating_time(kit.services.now());
  update_prefs(kit, [now](Prefs& p) { p.lastChecked = now; });
}

// The hook runs in place of the release check; its error text is shown as is.
void run_hook_path(Kit& kit, bool user_initiated, bool announce) {
  Result<std::string> outcome = fail(std::string("Update check interrupted"));
  try {
    outcome = kit.options.check_hook(user_initiated);
  } catch (...) {
    outcome = fail(std::string("Update check interrupted"));
  }
  // Only a hook that succeeds updates lastChecked; after a failure the earlier time stands and the
  // next due test still sees it.
  if (outcome) {
    mark_checked(kit);
    set_status(kit, "current", *outcome, std::nullopt);
  } else {
    set_status(kit, "error", outcome.error(), std::nullopt);
  }
  if (user_initiated && announce) wait_info(kit, "Software Update", outcome ? *outcome : outcome.error());
}

void run_check(Kit& kit, bool user_initiated, bool announce) {
  const std::string product = kit.app.product_name;
  const std::string current = kit.app.version;
  set_phase(kit, "checking", "Checking for updates…", std::nullopt);
  // A hook replaces everything below, including the prompt and the install.
  if (kit.options.check_hook) {
    run_hook_path(kit, user_initiated, announce);
    return;
  }
  Result<std::optional<AvailableUpdate>> outcome =
      kit.services.facility ? kit.services.facility->check() : fail(std::string("Updater does not have any endpoints set."));
  // Recorded before the outcome is examined, so a failed check also waits out the interval instead
  // of being repeated at each tick.
  mark_checked(kit);

  if (!outcome) {
    std::string humanized = humanize_update_error(outcome.error());
    set_status(kit, "error", humanized, std::nullopt);
    if (user_initiated && announce) {
      wait_info(kit, "Update check failed", humanized);
    } else {
      print_line(kit.services.err, fmt::format("[norv-updater] background check failed: {}", outcome.error()));
    }
    return;
  }
  if (!*outcome) {
    std::string message = latest_text(current);
    set_status(kit, "current", message, std::nullopt);
    if (user_initiated && announce) wait_info(kit, "You're up to date", message);
    return;
  }

  const AvailableUpdate update = **outcome;
  const std::string& v = update.version;
  const std::string available = available_text(product, v, current);
  set_status(kit, "available", available, v);

  // This test precedes the snooze test and the prompt, so a version already waiting for the next
  // launch is not offered or downloaded again, even when the user asked for the check.
  if (auto pending = prefs_snapshot(kit).pendingVersion; pending && *pending == v) {
    std::string message = installed_message(product, v);
    set_status(kit, "installed", message, v);
    if (user_initiated && announce) {
      wait_info(kit, "Update ready", message);
    } else {
      print_line(kit.services.out,
                 fmt::format("[norv-updater] {} is already installed and waiting for the next launch — staying quiet", v));
    }
    return;
  }
  // A check the user asked for skips the snooze and prompts anyway.
  if (!user_initiated && is_snoozed(prefs_snapshot(kit), v, kit.services.now())) {
    print_line(kit.services.out,
               fmt::format("[norv-updater] {} is available but snoozed until the user's 24h \"Later\" expires — staying quiet", v));
    return;
  }
  print_line(kit.services.out,
             fmt::format("[norv-updater] prompt: {} [Update now | On next launch | Later]", available));
  DialogAnswer answer = wait_prompt(kit, available);
  using B = DialogAnswer::Button;
  // A dialog may report a standard button or the text of a custom one, so both forms are accepted;
  // an answer that fits neither group counts as "Later".
  bool now_answer = answer.button == B::yes || answer.button == B::ok ||
                    (answer.button == B::label && answer.label == "Update now");
  bool next_launch = answer.button == B::no || (answer.button == B::label && answer.label == "On next launch");
  if (now_answer || next_launch) {
    // The last argument separates the two answers: true for "Update now", false for "On next
    // launch".
    download_and_install(kit, update, now_answer);
  } else {
    snooze_version(kit, v, kit.options.snooze_secs);
  }
}

}  // namespace

bool run_on_main(UpdaterHost& host, std::function<void()> work) {
  // Shared, because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool posted = host.post([work = std::move(work), done] {
    // An exception from work is swallowed here so that set_value is still reached; otherwise the
    // waiting thread would block on a promise nobody fulfils.
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  });
  if (!posted) return false;
  finished.wait();
  return true;
}

bool check_due(uint64_t now, std::optional<int64_t> last_checked, uint64_t interval) {
  const int64_t last = last_checked.value_or(0);
  if (last < 0) {
    // now + |last| >= interval, without forming the sum.
    const uint64_t magnitude = static_cast<uint64_t>(-(last + 1)) + 1;
    return now >= interval || magnitude >= interval - now;
  }
  const uint64_t since = static_cast<uint64_t>(last);
  if (now < since) return false;  // a time in the future: not yet
  return now - since >= interval;
}

bool is_snoozed(const Prefs& prefs, const std::string& version, uint64_t now) {
  if (!prefs.snoozedVersion || !prefs.snoozedUntil || *prefs.snoozedVersion != version) return false;
  // The sign is tested before the cast, since a negative time would turn into a huge unsigned one
  // and snooze almost forever.
  return *prefs.snoozedUntil > 0 && now < static_cast<uint64_t>(*prefs.snoozedUntil);
}

void snooze_version(Kit& kit, const std::string& version, uint64_t secs) {
  const int64_t until = saturating_time(kit.services.now(), secs);
  update_prefs(kit, [&](Prefs& p) {
    p.snoozedVersion = version;
    p.snoozedUntil = until;
  });
}

// Exceptions end here, so the flag is cleared on each way out and later checks can start.
void run_update_check(Kit& kit, bool user_initiated, bool announce) {
  try {
    run_check(kit, user_initiated, announce);
  } catch (const std::exception& e) {
    print_line(kit.services.err, fmt::format("[norv-updater] the update check stopped: {}", e.what()));
  } catch (...) {
    print_line(kit.services.err, "[norv-updater] the update check stopped");
  }
  kit.checking.store(false);
}

bool spawn_update_check(const std::shared_ptr<Kit>& kit, bool user_initiated, bool announce) {
  // The exchange tests and sets in one step, so of two simultaneous callers just one gets through.
  if (kit->checking.exchange(true)) return false;
  // Said before the task starts, so that whoever asked reads "checking"
  // at once (the Settings page polls only while it does).
  set_phase(*kit, "checking", "Checking for updates…", std::nullopt);
  try {
    kit->services.spawn([kit, user_initiated, announce] { run_update_check(*kit, user_initiated, announce); });
  } catch (...) {
    // No task will run to clear the flag, so it is given back here.
    kit->checking.store(false);
    return false;
  }
  return true;
}

void on_main_window_focus(const std::shared_ptr<Kit>& kit) {
  Prefs p = prefs_snapshot(*kit);
  if (p.autoCheck && check_due(kit->services.now(), p.lastChecked, kit->options.check_interval_secs)) {
    spawn_update_check(kit, false, false);
  }
}

void auto_check_loop(const std::shared_ptr<Kit>& kit) {
  auto& s = kit->services;
  if (!s.sleep(std::chrono::seconds(kit->options.first_check_delay_secs))) return;
  if (s.host) {
    std::weak_ptr<Kit> weak = kit;
    UpdaterHost& host = *s.host;
    const std::string main = kit->options.main_window;
    // The listener is added on the main thread while this one waits. It holds the kit weakly, so
    // it does not prolong the kit's life.
    run_on_main(host, [&host, main, weak] {
      if (!host.window_exists(main)) return;
      host.add_focus_listener(main, [weak] {
        if (auto k = weak.lock()) on_main_window_focus(k);
      });
    });
  }
  // The first pass checks whatever lastChecked says, as long as autoCheck is on. Preferences are
  // read afresh each round, so a changed setting takes effect at the next tick.
  for (bool first = true;; first = false) {
    Prefs p = prefs_snapshot(*kit);
    if (p.autoCheck && (first || check_due(s.now(), p.lastChecked, kit->options.check_interval_secs))) {
      spawn_update_check(kit, false, false);
    }
    if (!s.sleep(auto_check_tick)) return;
  }
}

}  // namespace norv::updater
