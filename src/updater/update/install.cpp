/*
 * Takes a found update from download to installer hand-off, reporting through the shared status,
 * the progress window and a dialog. download_and_install runs the steps in order: the facility's
 * download yields a package path, that path goes to its install, and one outcome decides between
 * the error path and the installed path. The status is written under kit.status_mutex, here and in
 * the message helpers. A host, facility or dialog service may be absent, so each is tested before
 * use.
 */
#include "updater/update/install.hpp"

#include "updater/update/facility.hpp"

#include <fmt/format.h>

#include "updater/ui/windows.hpp"
#include "updater/update/check.hpp"
#include "updater/update/messages.hpp"

namespace norv::updater {

namespace {

// An already open window is kept, and an empty url means no window and no log line. A failed
// creation is only logged, so the download goes on without a window.
void open_progress_window(Kit& kit, UpdaterHost& host) {
  if (host.window_exists(progress_window_label)) return;
  KitWindow window_config = progress_window_config(kit);
  if (window_config.url.empty()) return;
  if (auto made = host.create_kit_window(window_config); made) {
    print_line(kit.services.out, "[norv-updater] progress window open");
  } else {
    print_line(kit.services.err, fmt::format("[norv-updater] progress window failed: {}", made.error()));
  }
}

void close_progress_window(Kit& kit, UpdaterHost& host) {
  if (!host.window_exists(progress_window_label)) return;
  (void)host.close_window(progress_window_label);
  print_line(kit.services.out, "[norv-updater] progress window closed");
}

}  // namespace

// Changes only phase and message; the version and the download counters stay as the earlier steps
// left them.
void show_busy_wait(Kit& kit, uint64_t busy) {
  std::lock_guard lock(kit.status_mutex);
  kit.status.phase = "waiting";
  kit.status.message = busy_wait_message(busy);
}

void download_and_install(Kit& kit, const AvailableUpdate& update, bool update_now) {
  const std::string product = kit.app.product_name;
  const std::string v = update.version;
  UpdaterHost* host = kit.services.host.get();
  set_phase(kit, "downloading", "Downloading…", v);
  if (update_now && host) run_on_main(*host, [&] { open_progress_window(kit, *host); });

  Status outcome;
  if (!kit.services.facility) {
    outcome = fail(std::string("Updater does not have any endpoints set."));
  } else {
    auto package = kit.services.facility->download(update, [&kit](uint64_t chunk, std::optional<uint64_t> total) {
      std::lock_guard lock(kit.status_mutex);
      // chunk is the size of one piece, so it is added up: pieces of 100 and 50 give 150. An
      // unknown total is stored as 0.
      kit.status.downloaded += chunk;
      kit.status.total = total.value_or(0);
    });
    if (!package) outcome = fail(package.error());
    else outcome = kit.services.facility->install(*package);
  }

  if (!outcome) {
    if (host) run_on_main(*host, [&] { close_progress_window(kit, *host); });
    std::string humanized = humanize_update_error(outcome.error());
    // The status is set before the dialog is waited on, so it already reads "error" while the
    // dialog is up.
    set_status(kit, "error", humanized, v);
    if (kit.services.dialogs) kit.services.dialogs->show_info("Update failed", humanized).wait();
    return;
  }
  // Only a host whose installer start does not end the process gets here.
  if (update_now) {
    set_phase(kit, "installed", "Restarting…", v);
    if (host) run_on_main(*host, [host] { host->restart(); });
    return;
  }
  std::string message = installed_message(product, v);
  // Records the version as pending and drops both snooze fields in the same preference update.
  update_prefs(kit, [&](Prefs& p) {
    p.pendingVersion = v;
    p.snoozedVersion.reset();
    p.snoozedUntil.reset();
  });
  set_status(kit, "installed", message, v);
}

}  // namespace norv::updater
