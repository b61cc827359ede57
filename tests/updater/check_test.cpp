/*
 * Runs the update flow against the fakes of KitFixture: a test sets the facility's outcome, the
 * preferences and the queued dialog answers, starts a check, then reads back the status, the
 * dialogs, the captured output and the saved preferences. The check has finished when
 * spawn_update_check returns here, so the assertions can follow at once. Later tests cover the
 * download and install step, the due calculation and the timer loop. The fixture's clock starts at
 * 1'800'000'000 and moves only when a test moves it, which makes the snooze and interval edges
 * exact.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "updater/ui/windows.hpp"
#include "updater/update/check.hpp"
#include "updater/update/messages.hpp"

namespace norv::updater {
namespace {

using test::KitFixture;
using B = DialogAnswer::Button;

// The release offered throughout. The running version is 0.11.7, and a pending or snoozed version
// has an effect only when it equals this one.
const AvailableUpdate v120{"0.12.0", "https://x/pkg.exe", "sig"};

// Inputs come first, expectations after. Members a row leaves out are value-initialized or take
// their default, so a row without err_part demands an empty error stream and one without a count
// demands no download.
struct FlowCase {
  const char* name;
  Result<std::optional<AvailableUpdate>> outcome;
  // The pair tells the three callers apart: the menu is true/true, the settings page true/false,
  // the timer false/false. With announce set, the result itself gets a dialog.
  bool user_initiated, announce;
  std::function<void(Prefs&)> prefs;  // before the check
  // Used up in order. With none queued, the prompt still appears and ends as "Later" does: status
  // "available", nothing downloaded.
  std::vector<DialogAnswer> answers;
  // expected
  std::string phase;
  std::string message;
  std::vector<std::string> dialogs;
  std::string out_part;  // "" : nothing on standard output
  std::string err_part;
  int downloads = 0;
};

TEST(UpdateCheck, OutcomesFlagsAndAnswers) {
  // A failure to send the request reaches the status as this sentence, while the error stream
  // keeps the original text. The signature error in the third row passes through unchanged.
  const std::string net(network_sentence);
  const std::string avail = "Norv Suite 0.12.0 is available. You're on 0.11.7.";
  const std::string installed = "Norv Suite 0.12.0 is installed. It will start the next time you open Norv Suite.";
  auto none = [](Prefs&) {};
  auto pending = [](Prefs& p) { p.pendingVersion = "0.12.0"; };
  // 23 hours are left at the time of the check. That silences the timer but not a check somebody
  // asked for, whether from the menu or from settings.
  auto snoozed = [](Prefs& p) {
    p.snoozedVersion = "0.12.0";
    p.snoozedUntil = 1'800'000'000 + 23 * 3600;
  };
  // The deadline equals the current time, which counts as over: a snooze holds while now is less
  // than snoozedUntil.
  auto snooze_ends_now = [](Prefs& p) {
    p.snoozedVersion = "0.12.0";
    p.snoozedUntil = 1'800'000'000;
  };
  // This deadline is far ahead but belongs to another version, so it must not silence 0.12.0.
  auto other_snoozed = [](Prefs& p) {
    p.snoozedVersion = "0.11.9";
    p.snoozedUntil = 1'900'000'000;
  };
  // Both "Update now" and "On next launch" download once and end as "installed"; the message tells
  // whether a restart follows. A pending 0.12.0 is reported as installed without a prompt or a
  // second download.
  const FlowCase cases[] = {
      {"failed menu check", fail(std::string("error sending request")), true, true, none, {}, "error", net,
       {"Update check failed"}},
      {"failed settings check", fail(std::string("error sending request")), true, false, none, {}, "error", net, {}, "",
       "[norv-updater] background check failed: error sending request"},
      {"failed timer check", fail(std::string("The signature verification failed")), false, false, none, {}, "error",
       "The signature verification failed", {}, "", "background check failed: The signature verification failed"},
      {"current, menu", std::optional<AvailableUpdate>(), true, true, none, {}, "current",
       "You're on the latest version (v0.11.7).", {"You're up to date"}},
      {"current, settings", std::optional<AvailableUpdate>(), true, false, none, {}, "current",
       "You're on the latest version (v0.11.7).", {}},
      {"pending, menu", v120, true, true, pending, {}, "installed", installed, {"Update ready"}},
      {"pending, settings", v120, true, false, pending, {}, "installed", installed, {},
       "0.12.0 is already installed and waiting for the next launch — staying quiet"},
      {"pending, timer", v120, false, false, pending, {}, "installed", installed, {}, "already installed"},
      {"snoozed, timer", v120, false, false, snoozed, {}, "available", avail, {}, "snoozed until"},
      {"snooze ends now, timer", v120, false, false, snooze_ends_now, {}, "available", avail, {"Update available"},
       "prompt: " + avail + " [Update now | On next launch | Later]"},
      {"snoozed, menu prompts", v120, true, true, snoozed, {}, "available", avail, {"Update available"}, "prompt:"},
      {"snoozed, settings prompts", v120, true, false, snoozed, {}, "available", avail, {"Update available"}, "prompt:"},
      {"another version snoozed", v120, false, false, other_snoozed, {}, "available", avail, {"Update available"},
       "prompt:"},
      {"Yes", v120, false, false, none, {{B::yes, ""}}, "installed", "Restarting…", {"Update available"}, "prompt:", "", 1},
      {"Ok", v120, false, false, none, {{B::ok, ""}}, "installed", "Restarting…", {"Update available"}, "prompt:", "", 1},
      {"label Update now", v120, true, true, none, {{B::label, "Update now"}}, "installed", "Restarting…",
       {"Update available"}, "prompt:", "", 1},
      {"No", v120, false, false, none, {{B::no, ""}}, "installed", installed, {"Update available"}, "prompt:", "", 1},
      {"label On next launch", v120, false, false, none, {{B::label, "On next launch"}}, "installed", installed,
       {"Update available"}, "prompt:", "", 1},
      {"Cancel", v120, false, false, none, {{B::cancel, ""}}, "available", avail, {"Update available"}, "prompt:"},
      {"label Later", v120, false, false, none, {{B::label, "Later"}}, "available", avail, {"Update available"}, "prompt:"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row keeps preferences, answers and captured output from leaking
    // into the next one.
    KitFixture f;
    f.facility->outcome = c.outcome;
    c.prefs(f.kit->prefs);
    for (auto& a : c.answers) f.dialogs->answers.push_back(a);
    ASSERT_TRUE(spawn_update_check(f.kit, c.user_initiated, c.announce)) << c.name;
    // A flag left set here would make later checks return false without running.
    EXPECT_FALSE(f.kit->checking.load()) << c.name;
    EXPECT_EQ(f.status().phase, c.phase) << c.name;
    EXPECT_EQ(f.status().message, c.message) << c.name;
    EXPECT_EQ(f.dialogs->titles(), c.dialogs) << c.name;
    std::string out = f.out.text(), err = f.err.text();
    // An empty out_part rules out the prompt line alone; other output is tolerated.
    if (c.out_part.empty()) EXPECT_EQ(out.find("[norv-updater] prompt"), std::string::npos) << c.name << out;
    else EXPECT_NE(out.find(c.out_part), std::string::npos) << c.name << ": " << out;
    // An empty err_part is exact. The failed menu check leaves the error stream empty because its
    // dialog has already told the user, while the unannounced failures must show up there.
    if (c.err_part.empty()) EXPECT_EQ(err, "") << c.name;
    else EXPECT_NE(err.find(c.err_part), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(f.facility->downloads, c.downloads) << c.name;
    // Every completed check moves lastChecked, failures included.
    EXPECT_EQ(f.prefs().lastChecked, 1'800'000'000) << c.name;
    // Changes in memory are not enough: the file must hold the same preferences in their
    // serialized form, or a restart would lose them.
    EXPECT_EQ(norv::test::read_text(f.kit->prefs_path), prefs_file_text(f.prefs())) << c.name;
  }
}

TEST(UpdateCheck, LaterSnoozesThatVersionForADay) {
  KitFixture f;
  f.facility->outcome = v120;
  // No answer is queued, so the prompt ends as "Later" and starts the snooze.
  spawn_update_check(f.kit, false, false);
  EXPECT_EQ(f.prefs().snoozedVersion, "0.12.0");
  EXPECT_EQ(f.prefs().snoozedUntil, 1'800'000'000 + 86400);
  // 23 hours later a background check stays quiet; a day later it prompts.
  f.clock->store(1'800'000'000 + 23 * 3600);
  // One hour of the snooze is left, so the dialog count stays at one.
  spawn_update_check(f.kit, false, false);
  EXPECT_EQ(f.dialogs->titles().size(), 1u);
  // Exactly at the deadline, not a second past it, the prompt is due again.
  f.clock->store(1'800'000'000 + 86400);
  spawn_update_check(f.kit, false, false);
  EXPECT_EQ(f.dialogs->titles().size(), 2u);
}

TEST(UpdateCheck, SnoozeNearTheEndOfTimeDoesNotWrap) {
  KitFixture f;
  // Adding 86400 to this in 64 unsigned bits would wrap round to 86394, a moment long past, and
  // the snooze would be over at once.
  f.clock->store(UINT64_MAX - 5);
  snooze_version(*f.kit, "1.0.0", 86400);
  // The stored field is signed, so the sum is held at its largest value.
  EXPECT_EQ(f.prefs().snoozedUntil, INT64_MAX);
  EXPECT_TRUE(is_snoozed(f.prefs(), "1.0.0", static_cast<uint64_t>(INT64_MAX) - 1));
  // A conversion of now to a signed number would give -1 and look earlier than the deadline. The
  // comparison has to cope with values above INT64_MAX.
  EXPECT_FALSE(is_snoozed(f.prefs(), "1.0.0", UINT64_MAX));
}

TEST(UpdateCheck, OneAtATime) {
  KitFixture f;
  f.facility->outcome = v120;
  f.dialogs->answers.push_back({B::yes, ""});
  std::vector<bool> second;
  // Tries to start a second check from inside the first, once directly and once through the menu.
  // The menu call returns nothing to test, so the check and dialog counts below show that it
  // started nothing.
  auto again = [&] {
    second.push_back(spawn_update_check(f.kit, true, true));
    on_updater_menu(f.kit, check_item_id);
  };
  f.facility->during_check = again;
  f.facility->during_install = again;
  ASSERT_TRUE(spawn_update_check(f.kit, false, false));
  // One refusal comes from the release check and one from the install, so the flag covers the
  // whole flow and not just the request.
  EXPECT_EQ(second, (std::vector<bool>{false, false}));
  EXPECT_EQ(f.facility->checks, 1);
  EXPECT_EQ(f.dialogs->titles(), std::vector<std::string>{"Update available"});
  EXPECT_FALSE(f.kit->checking.load());
  EXPECT_TRUE(spawn_update_check(f.kit, false, false));  // free again
}

TEST(UpdateCheck, ThrowingCheckStillClearsTheFlag) {
  KitFixture f;
  // The exception leaves from the middle of the check. If the flag were cleared on the normal path
  // alone, no further check could start in this process.
  f.facility->during_check = [] { throw std::runtime_error("boom"); };
  spawn_update_check(f.kit, false, false);
  EXPECT_FALSE(f.kit->checking.load());
  EXPECT_NE(f.err.text().find("boom"), std::string::npos);
}

// A hook takes the place of the facility and receives the user_initiated flag, which is why the
// first row answers "asked". Its text becomes the message of a "current" status, and its error
// that of an "error" status.
TEST(UpdateCheck, HookReplacesTheReleaseCheck) {
  struct Case {
    const char* name;
    std::function<Result<std::string>(bool)> hook;
    bool announce;
    std::string phase, message;
    bool moves_last_checked;
    std::vector<std::string> dialogs;
  } cases[] = {
      {"message, menu", [](bool ui) { return Result<std::string>(ui ? "asked" : "timer"); }, true, "current", "asked", true,
       {"Software Update"}},
      {"message, settings", [](bool) { return Result<std::string>("fine"); }, false, "current", "fine", true, {}},
      {"error is shown as is", [](bool) -> Result<std::string> { return fail(std::string("network down")); }, true,
       "error", "network down", false, {"Software Update"}},
      {"throwing hook", [](bool) -> Result<std::string> { throw std::runtime_error("x"); }, true, "error",
       "Update check interrupted", false, {"Software Update"}},
  };
  for (const auto& c : cases) {
    KitFixture f;
    f.kit->options.check_hook = c.hook;
    spawn_update_check(f.kit, true, c.announce);
    EXPECT_EQ(f.status().phase, c.phase) << c.name;
    EXPECT_EQ(f.status().message, c.message) << c.name;
    // Unlike the release check, a failed hook leaves lastChecked alone, so the failure doesn't
    // count as a completed check.
    EXPECT_EQ(f.prefs().lastChecked.has_value(), c.moves_last_checked) << c.name;
    EXPECT_EQ(f.dialogs->titles(), c.dialogs) << c.name;
    EXPECT_EQ(f.facility->checks, 0) << c.name;
    // Even the throwing hook writes nothing here; its failure is told by the status and the
    // dialog.
    EXPECT_EQ(f.err.text(), "") << c.name;
  }
}

TEST(DownloadAndInstall, ProgressWindowCountersAndFailures) {
  {
    KitFixture f;  // "Update now": window, counters, restart
    f.facility->outcome = v120;
    // The two pieces add up to 300. The facility is given no total, which the status shows as 0.
    f.facility->chunks = {100, 200};
    UpdateStatus during;
    // The status has to be copied while the install runs, because "downloading" and the counters
    // are replaced once it returns.
    f.facility->during_install = [&] { during = f.status(); };
    f.dialogs->answers.push_back({B::yes, ""});
    spawn_update_check(f.kit, true, true);
    EXPECT_EQ(during.phase, "downloading");
    EXPECT_EQ(during.downloaded, 300u);
    EXPECT_EQ(during.total, 0u);
    ASSERT_EQ(f.host->created.size(), 1u);
    const auto& w = f.host->created[0];
    EXPECT_EQ(w.label, "norv-progress");
    EXPECT_EQ(w.url, "norvkit://localhost/progress.html");
    EXPECT_EQ(w.title, "Updating Norv Suite");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(420, 170));
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.resizable || w.minimizable);
    EXPECT_NE(f.out.text().find("[norv-updater] progress window open\n"), std::string::npos);
    auto calls = f.host->calls_snapshot();
    // The restart has to be the last call on the host, after the window work is done.
    EXPECT_EQ(calls.back(), "restart");
    // The restart brings the new version in at once, so no version is left waiting for the next
    // launch. The next block shows the opposite.
    EXPECT_EQ(f.prefs().pendingVersion, std::nullopt);
  }
  {
    KitFixture f;  // "On next launch": no window, pending version kept
    f.facility->outcome = v120;
    f.facility->total = 5000;
    f.facility->chunks = {5000};
    UpdateStatus during;
    f.facility->during_install = [&] { during = f.status(); };
    // The snooze ended long ago, so the prompt appears. Once this version is installed, both
    // snooze fields have to go.
    f.kit->prefs.snoozedVersion = "0.12.0";
    f.kit->prefs.snoozedUntil = 1;
    f.dialogs->answers.push_back({B::no, ""});
    spawn_update_check(f.kit, false, false);
    EXPECT_EQ(during.total, 5000u);
    EXPECT_TRUE(f.host->created.empty());
    EXPECT_EQ(f.out.text().find("progress window"), std::string::npos);
    EXPECT_EQ(f.prefs().pendingVersion, "0.12.0");
    EXPECT_EQ(f.prefs().snoozedVersion, std::nullopt);
    EXPECT_EQ(f.prefs().snoozedUntil, std::nullopt);
  }
  struct Failure {
    const char* name;
    Result<std::filesystem::path> package;
    Status install;
    // An open window is used again: no second one is created and no opening line is written, but a
    // failure still closes it.
    bool window_already_open;
    B answer;
    bool user_initiated;
    std::string message;
  } failures[] = {
      {"another key", fail(std::string("The signature was made with another key")), {}, false, B::yes, true,
       "The signature was made with another key"},
      {"network, timer check", fail(std::string("error sending request for the update package")), {}, false, B::yes,
       false, std::string(network_sentence)},
      {"installer does not start", std::filesystem::path("/x/pkg.exe"),
       fail(std::string("The installer could not be started: Exec format error (os error 8)")), true, B::yes, true,
       "The installer could not be started: Exec format error (os error 8)"},
      {"next launch, bad status", fail(std::string("Download request failed with status: 404")), {}, false, B::no, false,
       "Download request failed with status: 404"},
  };
  for (const auto& c : failures) {
    KitFixture f;
    f.facility->outcome = v120;
    f.facility->package = c.package;
    f.facility->install_result = c.install;
    f.facility->chunks = {10};
    if (c.window_already_open) f.host->windows.push_back("norv-progress");
    // An older version already waits for the next launch. A failed update must not drop or replace
    // it.
    f.kit->prefs.pendingVersion = "0.11.9";
    f.dialogs->answers.push_back({c.answer, ""});
    spawn_update_check(f.kit, c.user_initiated, false);
    // The counters are back at zero although 10 bytes had been reported, and the offered version
    // is kept.
    EXPECT_EQ(f.status(), (UpdateStatus{"error", c.message, "0.12.0", 0, 0})) << c.name;
    // The failure gets a dialog although announce is false, since somebody had accepted the
    // update.
    EXPECT_EQ(f.dialogs->titles(), (std::vector<std::string>{"Update available", "Update failed"})) << c.name;
    EXPECT_EQ(f.dialogs->shown.back().second, c.message) << c.name;
    EXPECT_EQ(f.prefs().pendingVersion, "0.11.9") << c.name;
    EXPECT_EQ(f.prefs().snoozedVersion, std::nullopt) << c.name;
    bool had_window = c.answer == B::yes;
    EXPECT_EQ(f.host->window_exists("norv-progress"), false) << c.name;
    std::string out = f.out.text();
    // With an open window and the answer yes, the output has the closing line without the opening
    // one. With "On next launch" it has neither.
    EXPECT_EQ(out.find("progress window open") != std::string::npos, had_window && !c.window_already_open) << c.name;
    EXPECT_EQ(out.find("progress window closed") != std::string::npos, had_window) << c.name;
    EXPECT_EQ(f.host->created.size(), size_t(had_window && !c.window_already_open)) << c.name;
  }
}

// Due means that now minus last is at least the interval, worked out without overflow: 14400
// seconds gone is due, 14399 is not. A last check in the future is not due even at interval 0.
// From INT64_MIN to UINT64_MAX the distance exceeds 64 bits and must still come out as due.
TEST(DueTest, ExactForEveryValue) {
  struct Case {
    uint64_t now;
    std::optional<int64_t> last;
    uint64_t interval;
    bool due;
  } cases[] = {
      {1'800'000'000, std::nullopt, 14400, true},
      {1'800'000'000, 1'800'000'000 - 14400, 14400, true},
      {1'800'000'000, 1'800'000'000 - 14399, 14400, false},
      {1'800'000'000, 1'800'000'000 + 600, 14400, false},  // ten minutes ahead
      {1'800'000'000 + 600 + 14400, 1'800'000'000 + 600, 14400, true},
      {1'800'000'000, -100, 14400, true},
      {0, -1, 1, true},
      {0, -1, 2, false},
      {UINT64_MAX, INT64_MIN, UINT64_MAX, true},
      {UINT64_MAX, 0, UINT64_MAX, true},
      {0, INT64_MAX, 0, false},
      {0, INT64_MIN, UINT64_MAX, false},
      {5, 5, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_due(c.now, c.last, c.interval), c.due) << c.now << " " << c.last.value_or(-999) << " " << c.interval;
  }
}

// A sleeper that moves the fake clock and stops the loop after its script.
struct ScriptedSleeper {
  // Shared with the fixture, so that a sleep also ages lastChecked as the loop sees it.
  std::shared_ptr<std::atomic<uint64_t>> clock;
  std::vector<std::function<void()>> after;  // run after each sleep
  std::vector<uint64_t> slept;
  bool operator()(std::chrono::seconds d) {
    // An exhausted script refuses the sleep, which ends the loop. The refused sleep is neither
    // recorded nor added to the clock.
    if (slept.size() >= after.size()) return false;
    slept.push_back(static_cast<uint64_t>(d.count()));
    *clock += static_cast<uint64_t>(d.count());
    after[slept.size() - 1]();
    return true;
  }
};

TEST(AutoCheck, FirstPassAtOnceThenOnlyWhenDue) {
  KitFixture f;
  f.kit->prefs.lastChecked = 1'800'000'000 - 60;  // a minute old
  auto sleeper = std::make_shared<ScriptedSleeper>();
  sleeper->clock = f.clock;
  std::vector<int> checks;
  auto note = [&] { checks.push_back(f.facility->checks); };
  // The extra four hours are added during the third sleep, so the pass that follows it finds the
  // check overdue. The fourth sleep notes the second check.
  sleeper->after = {note, note, [&] { *f.clock += 4 * 3600; }, note};
  // The lambda holds the sleeper by pointer, so copying the callable doesn't split off the record
  // that is read below.
  f.kit->services.sleep = [sleeper](std::chrono::seconds d) { return (*sleeper)(d); };
  auto_check_loop(f.kit);
  EXPECT_EQ(sleeper->slept, (std::vector<uint64_t>{3, 300, 300, 300}));
  // after the delay: nothing yet; the first pass checks; 300 s later not due; 4 h later due.
  EXPECT_EQ(checks, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(f.facility->checks, 2);
  EXPECT_EQ(f.host->focus.count("main"), 1u);
}

TEST(AutoCheck, OffMeansNoTimerAndNoFocusChecks) {
  KitFixture f;
  f.kit->prefs.autoCheck = false;
  auto sleeper = std::make_shared<ScriptedSleeper>();
  sleeper->clock = f.clock;
  // The first pass finds checks switched off. By the second the setting is on and the last check
  // is fresh, so an unconditional pass put off until then would show as a check.
  sleeper->after = {[] {}, [&] {
                      // switched on later, with a recent check: no unconditional pass follows
                      f.kit->prefs.autoCheck = true;
                      f.kit->prefs.lastChecked = static_cast<int64_t>(f.clock->load());
                    },
                    [] {}};
  f.kit->services.sleep = [sleeper](std::chrono::seconds d) { return (*sleeper)(d); };
  auto_check_loop(f.kit);
  EXPECT_EQ(f.facility->checks, 0);

  f.kit->prefs.autoCheck = false;
  // Without a last check one is due at any time, so the setting alone holds back the focus check
  // below.
  f.kit->prefs.lastChecked.reset();
  // The listener was installed although checks were off. It reads the setting when focus arrives,
  // so switching it on needs no restart.
  f.host->focus.at("main")();
  EXPECT_EQ(f.facility->checks, 0);
  f.kit->prefs.autoCheck = true;
  f.host->focus.at("main")();
  EXPECT_EQ(f.facility->checks, 1);
  f.host->focus.at("main")();  // just checked: not due
  EXPECT_EQ(f.facility->checks, 1);
}

TEST(AutoCheck, NoMainWindowNoListener) {
  KitFixture f;
  f.host->windows.clear();
  // Allows the opening delay and refuses the next sleep, which leaves room for exactly one pass.
  f.kit->services.sleep = [n = 0](std::chrono::seconds) mutable { return n++ == 0; };
  auto_check_loop(f.kit);
  EXPECT_TRUE(f.host->focus.empty());
  EXPECT_EQ(f.facility->checks, 1);
}

}  // namespace
}  // namespace norv::updater
