// The updater's two windows, its dialogs and its scheme on the real GTK
// shell under Xvfb.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include "fakes.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "updater/shell/updater_dialogs.hpp"
#include "updater/shell/updater_host.hpp"
#include "updater/shell/updater_plugin.hpp"
#include "base/percent.hpp"
#include "platform/process.hpp"
#include "support/fake_server.hpp"
#include "support/x_session.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "updater/kit/login.hpp"
#include "updater/ui/routes.hpp"
#include "updater/ui/windows.hpp"
#include "updater/update/messages.hpp"
#include "updater/update/check.hpp"
#include "updater/update/facility.hpp"
#include "updater/update/install.hpp"

namespace norv::updater {
namespace {

using namespace std::chrono_literals;

// What the shell reported, from any thread.
class Events {
 public:
  void add(std::string what) {
    std::lock_guard l(m_);
    seen_.push_back(std::move(what));
    cv_.notify_all();
  }
  // Counts whole entries recorded since the start, and entries are never removed. An event that
  // came before the call therefore satisfies it at once, and waiting for a second occurrence needs
  // times = 2. Returns false when the limit passes.
  bool wait(const std::string& what, size_t times = 1, std::chrono::milliseconds limit = 30s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return count_locked(what) >= times; });
  }
  size_t count(const std::string& what) {
    std::lock_guard l(m_);
    return count_locked(what);
  }
  // The first entry that begins with prefix, without it.
  std::optional<std::string> wait_prefix(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(m_);
    std::optional<std::string> found;
    // The predicate also stores the match, so found stays empty on a timeout. The scan starts at
    // the oldest entry each time, which is why callers put a distinguishing token into the prefix.
    cv_.wait_for(l, limit, [&] {
      for (const auto& s : seen_) {
        if (s.starts_with(prefix)) {
          found = s.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  // The caller holds m_; wait runs it as its predicate, where the condition variable has taken the
  // lock again.
  size_t count_locked(const std::string& what) const { return std::count(seen_.begin(), seen_.end(), what); }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// The page of the window main asks for the kit's state by itself on load, which gives the scheme a
// request from a window that must be refused. The empty catch keeps that refusal quiet in the
// page.
constexpr const char* main_page = R"(<!doctype html><html><body>main
<script>fetch("norvkit://localhost/api/state").catch(function () {});</script></body></html>)";

// A download that waits until the test lets it fail.
struct HeldFacility : test::FakeFacility {
  // To be fulfilled once at most, since a second set_value throws. It stays fulfilled, so a later
  // download no longer waits. It must be declared before released, whose initialiser takes the
  // future from it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Result<std::filesystem::path> download(const AvailableUpdate& u, const DownloadProgress& p) override {
    // One report goes out before the wait, so the updater has 10 of 100 to show while the download
    // is held.
    p(10, 100);
    released.wait();
    return test::FakeFacility::download(u, p);
  }
};

// Runs f on the shell's loop and waits for its result; an exception thrown by f comes out here.
// Call it only from another thread: on the main thread it would block the very loop that has to
// run f. Since the caller waits, f may capture the caller's locals by reference.
template <class F>
auto on_main(shell::Shell& s, F f) -> decltype(f()) {
  // A packaged_task can only be moved while std::function needs something it can copy, hence the
  // shared pointer.
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto result = task->get_future();
  if (!s.post([task] { (*task)(); })) throw std::runtime_error("the loop has ended");
  return result.get();
}

// The open dialog with this title, answered with response; false when none is open.
bool answer_dialog(shell::Shell& s, const std::string& title, int response, std::vector<std::string>* buttons = nullptr) {
  // 300 tries with 100 ms between them give a dialog about 30 seconds to appear. Searching and
  // answering happen in one turn of the loop, so the dialog cannot go away between the two.
  for (int tries = 0; tries < 300; ++tries) {
    bool done = on_main(s, [&] {
      GList* all = gtk_window_list_toplevels();
      bool found = false;
      for (GList* l = all; l && !found; l = l->next) {
        if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
        const gchar* t = gtk_window_get_title(GTK_WINDOW(l->data));
        // Hidden dialogs are passed over, as a toplevel stays in GTK's list until it is destroyed,
        // whether or not it is on screen.
        if (!t || title != t || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        if (buttons) {
          // The update prompt numbers its answers 1, 2 and 3. An id without a button is left out,
          // so the collected labels can be fewer than three.
          for (int id : {1, 2, 3}) {
            GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), id);
            if (b && GTK_IS_BUTTON(b)) buttons->push_back(gtk_button_get_label(GTK_BUTTON(b)));
          }
        }
        gtk_dialog_response(GTK_DIALOG(l->data), response);
        found = true;
      }
      // GTK hands over the list but no references to the windows in it, so only the list is freed.
      g_list_free(all);
      return found;
    });
    if (done) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Polls on the calling thread, so a test that touches GTK has to go through on_main itself. The
// condition is tried once more after the limit, which means it is tested at least once even with a
// limit of zero.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return test();
}

// The title of the window's webview; main thread.
std::string webview_title(shell::Shell& s, const std::string& label) {
  // Gives an empty text for a window that does not exist, for one whose direct child is not a
  // webview, and for a page without a title.
  auto* w = static_cast<GtkWidget*>(shell::native_window(s, label));
  GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return {};
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(child));
  return title ? title : "";
}

// Needs no display, as only text is converted. The cases cover a "+" that is the key itself and
// not a separator ("Ctrl++"), and the inputs that give an empty text: an unknown modifier, no text
// at all, and a modifier with no key after it.
TEST(UpdaterOnGtk, Accelerators) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"}, {"Alt+Shift+Space", "<Alt><Shift>space"}, {"Ctrl+Q", "<Primary>q"},
      {"Ctrl++", "<Primary>plus"},       {"Hyper+X", ""},                          {"", ""},
      {"Ctrl+", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell::gtk_accelerator(in), out) << in;
}

// The real shell with the updater set up on it, the scheme's requests
// recorded; run() drives a scenario from its own thread.
struct GtkUpdater {
  norv::test::TempDir dir;
  Events events;
  // The members below are destroyed before the shell, among them the services with the host made
  // from it. The directory and the events above outlive it, since its handlers write to the
  // events.
  std::unique_ptr<shell::Shell> shell;
  KitSlot slot;
  std::shared_ptr<HeldFacility> facility = std::make_shared<HeldFacility>();
  norv::test::StreamCapture out, err;
  KitServices services;
  AppInfo app{"Norv Suite", "0.11.7", "digital.norv.suite", {"https://storage.example/latest.json"}};
  shell::WindowConfig main_config;

  // Opened before the updater's set-up.
  bool open_main = true;

  // own_kit_scheme: the kit scheme answers through this fixture's slot and
  // records its requests; false leaves the scheme to the plugin's own
  // registration.
  explicit GtkUpdater(bool own_kit_scheme = true) {
    shell::GtkShellOptions o;
    o.runtime_dir = dir / "run";
    o.web_data_dir = dir / "web";
    o.first_instance_wait = 0ms;
    // Records the address in place of starting a browser, so a test can tell whether a link got
    // out.
    o.open_external = [this](std::string_view url) -> Status {
      events.add("opened " + std::string(url));
      return {};
    };
    shell = shell::make_gtk_shell(o);
    shell->set_identity(shell::AppIdentity{"digital.norv.suite.updatertest", "Norv Suite", {"norvsuite"}, {"main"}});
    shell->register_app_scheme("norv", [this](const shell::SchemeRequest& r) {
      // page_text sends its answers as a fetch relative to the page, so those from the window main
      // arrive here and those from the updater's windows in the kit scheme below. The answer is
      // what follows the question mark: "report?0%3Atrue" is recorded as "report 0:true".
      if (r.path == "/report") events.add("report " + query_decode(r.uri.substr(r.uri.find('?') + 1)));
      return shell::SchemeResponse{200, "text/html", {}, main_page};
    });
    if (own_kit_scheme) {
      shell->register_scheme("norvkit", [this](const shell::SchemeRequest& r) {
        // The request is answered first and recorded second, as window, path and status, for
        // example "norv-settings /api/set 200". A test that sees the entry knows the route has
        // already returned.
        auto answer = shell::serve_kit_scheme(slot, r);
        events.add(r.window + " " + r.path + " " + std::to_string(answer.status));
        if (r.path == "/report") events.add("report " + query_decode(r.uri.substr(r.uri.find('?') + 1)));
        return answer;
      });
    }
    main_config.label = "main";
    main_config.url = "index.html";
    main_config.title = "Norv Suite";
    shell->set_windows({main_config});
    shell->set_page_load_handler([this](const std::string& w, const std::string&) { events.add("loaded " + w); });
    shell->set_window_destroyed_handler([this](const std::string& w) { events.add("destroyed " + w); });
    // By default a check finds 0.12.0 and its download fails, so "Update now" ends in an error and
    // never gets to an install. A test that wants another outcome sets it before run.
    facility->outcome = std::optional<AvailableUpdate>(AvailableUpdate{"0.12.0", "https://x/p.exe", "sig"});
    facility->package = fail(std::string("The signature verification failed"));
    services.host = shell::make_shell_updater_host(*shell);
    services.dialogs = shell::make_gtk_updater_dialogs([this](std::function<void()> w) { return shell->post(std::move(w)); });
    services.facility = facility;
    services.start_thread = [](std::function<void()>) {};  // no timer here
    services.out = out.get();
    services.err = err.get();
  }

  // Runs the loop on this thread and the scenario on a second one, because on_main blocks until
  // the loop has done its work. The services are handed over inside, so changes to them must be
  // made before this call. Returns the shell's exit code.
  int run(const std::function<void(const std::shared_ptr<Kit>&)>& scenario) {
    std::thread driver;
    int code = shell->run([&]() -> Status {
      if (open_main) {
        if (auto made = shell->create_window(main_config); !made) return made;
      }
      auto st = setup_updater(slot, KitOptions{}, app, services, dir / "config/norv-updater.json");
      driver = std::thread([&] {
        // An exception that left the thread's function would end the whole test program, and
        // on_main throws when the loop has ended. Caught here, it becomes an ordinary failure and
        // the exit below is still posted.
        try {
          scenario(slot.get());
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
        // Reached after a failed ASSERT too, since that only returns from the scenario. Without
        // this the loop would go on and run would not return.
        shell->post([&] { shell->exit(0); });
      });
      return st;
    });
    // There is no thread to join when the main window could not be created, as set-up then
    // returned before starting it.
    if (driver.joinable()) driver.join();
    return code;
  }

  // Text the page in window computes from a script expression, sent back
  // through the kit scheme; retried until it equals expected.
  std::string page_text(const std::string& window, const std::string& expression, const std::string& expected) {
    // On giving up, the latest answer is returned, so the caller's EXPECT_EQ prints what the page
    // really said.
    std::string last;
    for (int i = 0; i < 100; ++i) {
      std::string token = std::to_string(i) + ":";
      // Joining the value to the token turns it into text, so a boolean arrives as "true" or
      // "false" and a number as its digits. This is why the expected values are all strings.
      std::string script = "fetch('report?' + encodeURIComponent('" + token + "' + (" + expression + ")))";
      on_main(*shell, [&] { (void)shell->eval_script(window, script); });
      if (auto got = events.wait_prefix("report " + token, 5s)) {
        last = *got;
        if (last == expected) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

  // What the expression gives now: the first answer, asked again only when
  // none came.
  std::string page_text_now(const std::string& window, const std::string& expression) {
    // Kept across calls so that no token is used twice in the process: wait_prefix returns the
    // oldest match, and a repeated token would bring back an earlier answer.
    static int round = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string token = "now" + std::to_string(++round) + ":";
      std::string script = "fetch('report?' + encodeURIComponent('" + token + "' + (" + expression + ")))";
      on_main(*shell, [&] { (void)shell->eval_script(window, script); });
      if (auto got = events.wait_prefix("report " + token, 5s)) return *got;
    }
    ADD_FAILURE() << "no answer from " << window << " for " << expression;
    return {};
  }
};

// One long scenario on a single shell. The counts given to events.wait build on the steps before
// them, such as the second load of norv-settings at the end, so moving or adding a step means
// going over the counts after it.
TEST(UpdaterOnGtk, SettingsProgressDialogsAndTheSchemeGate) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  auto& events = g.events;
  auto& shell = g.shell;
  auto& facility = g.facility;
  auto& err = g.err;
  auto& out = g.out;
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
      // The window main is refused, with the line on standard error.
      EXPECT_TRUE(events.wait("main /api/state 403")) << err.text();
      // The refusal has to be visible to whoever reads the log, with both the path and the window
      // that asked.
      EXPECT_NE(err.text().find("[norv-updater] refused /api/state from webview 'main'"), std::string::npos);

      // "Preferences…" twice: one Settings window, its page loaded and polling the state.
      on_main(*shell, [&] { on_updater_menu(kit, preferences_item_id); });
      on_main(*shell, [&] { on_updater_menu(kit, preferences_item_id); });
      EXPECT_TRUE(events.wait("loaded norv-settings"));
      EXPECT_TRUE(events.wait("norv-settings /api/state 200"));
      // The window main and one Settings window: the second request did not make another.
      EXPECT_EQ(on_main(*shell, [&] { return shell->open_windows().size(); }), 2u);

      // The page's own controls reach the routes: the dark segment themes every window.
      on_main(*shell, [&] { (void)shell->eval_script("norv-settings", "document.querySelector('[data-value=dark]').click()"); });
      // The click, its request and the stored preference all follow after eval_script has
      // returned, so the result is waited for.
      EXPECT_TRUE(eventually([&] { return prefs_snapshot(*kit).appearance == "dark"; }));
      EXPECT_TRUE(on_main(*shell, [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark == TRUE;
      }));
      // Sign-out clears the window main's webview and loads its page again.
      on_main(*shell, [&] { (void)shell->eval_script("norv-settings", "fetch('api/signout')"); });
      EXPECT_TRUE(events.wait("norv-settings /api/signout 200"));
      // The second load in all; the first came from opening the window at the start.
      EXPECT_TRUE(events.wait("loaded main", 2));
      EXPECT_EQ(err.text().find("clear browsing data failed"), std::string::npos) << err.text();
      // Escape closes the Settings window through the close route.
      on_main(*shell, [&] {
        (void)shell->eval_script("norv-settings", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");
      });
      EXPECT_TRUE(events.wait("destroyed norv-settings"));

      // A menu check: the prompt with its three labelled buttons; "Update now".
      on_main(*shell, [&] { on_updater_menu(kit, check_item_id); });
      std::vector<std::string> buttons;
      // Response 1 is the first button, "Update now". The labels are read before the dialog is
      // answered, while its buttons still exist.
      EXPECT_TRUE(answer_dialog(*shell, "Update available", 1, &buttons));
      EXPECT_EQ(buttons, (std::vector<std::string>{"Update now", "On next launch", "Later"}));
      // The progress window opens and its page polls while the download runs.
      EXPECT_TRUE(events.wait("loaded norv-progress"));
      // Two requests show that the page keeps asking, and does not stop at the one made on load.
      EXPECT_TRUE(events.wait("norv-progress /api/state 200", 2));
      // This cannot be overtaken by the end of the download, which is held until release is
      // fulfilled below.
      EXPECT_EQ(status_snapshot(*kit).phase, "downloading");
      // A second request while it runs starts nothing.
      EXPECT_FALSE(spawn_update_check(kit, true, true));
      // Lets the held download go on to its prepared failure. Later downloads in this scenario
      // would no longer be held.
      facility->release.set_value();
      // The failure closes the window and says so.
      EXPECT_TRUE(events.wait("destroyed norv-progress"));
      EXPECT_TRUE(answer_dialog(*shell, "Update failed", GTK_RESPONSE_OK));
      // The check ends on another thread than this one, so the final status is read only after
      // checking has cleared.
      EXPECT_TRUE(eventually([&] { return !kit->checking.load(); }));
      EXPECT_EQ(status_snapshot(*kit).phase, "error");
      EXPECT_EQ(status_snapshot(*kit).message, "The signature verification failed");
      EXPECT_NE(out.text().find("[norv-updater] progress window open\n"), std::string::npos);
      EXPECT_NE(out.text().find("[norv-updater] progress window closed\n"), std::string::npos);

      // Esc on the prompt means "Later".
      on_main(*shell, [&] { on_updater_menu(kit, check_item_id); });
      // GTK gives this response when a dialog is dismissed with Esc or by closing it, so no button
      // id is involved.
      EXPECT_TRUE(answer_dialog(*shell, "Update available", GTK_RESPONSE_DELETE_EVENT));
      EXPECT_TRUE(eventually([&] { return !kit->checking.load(); }));
      EXPECT_EQ(prefs_snapshot(*kit).snoozedVersion, "0.12.0");

      // Ctrl+, in the window main is "Preferences…".
      bool handled = on_main(*shell, [&] {
        GApplication* gapp = g_application_get_default();
        for (GList* l = gtk_application_get_windows(GTK_APPLICATION(gapp)); l; l = l->next) {
          const gchar* t = gtk_window_get_title(GTK_WINDOW(l->data));
          if (!t || std::string(t) != "Norv Suite") continue;
          GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
          // The event owns a reference to its window and gdk_event_free drops it, so one has to be
          // taken here.
          key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(l->data))));
          key->key.keyval = GDK_KEY_comma;
          key->key.state = GDK_CONTROL_MASK;
          GdkKeymapKey* keys = nullptr;
          gint n = 0;
          // gtk_window_activate_key finds accelerators by hardware key code, group and modifiers,
          // so the key value alone would match nothing. The keymap names a physical key that
          // yields a comma on the display's present layout.
          if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_comma,
                                                &keys, &n) && n > 0) {
            key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            key->key.group = static_cast<guint8>(keys[0].group);
          }
          g_free(keys);
          gboolean done = gtk_window_activate_key(GTK_WINDOW(l->data), &key->key);
          gdk_event_free(key);
          return done == TRUE;
        }
        return false;
      });
      EXPECT_TRUE(handled);
      // Escape destroyed the first Settings window earlier on, so the shortcut has to open a new
      // one and its page loads a second time.
      EXPECT_TRUE(events.wait("loaded norv-settings", 2));
  });
  EXPECT_EQ(code, 0);
}

// Puts markup and out-of-range values into the state and checks what the pages make of them. Any
// text inserted as HTML would show up as an element or as missing characters.
TEST(UpdaterOnGtk, PagesDrawTheStateAsPlainText) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    // The values are chosen to go wrong if taken literally: markup in the version, a last check at
    // time 0, which has to read as "Never checked.", and an appearance that none of the page's
    // buttons stands for.
    update_prefs(*kit, [](Prefs& p) {
      p.pendingVersion = "0.12.0<img src=x onerror=alert(1)>";
      p.lastChecked = 0;
      p.appearance = "sepia";
    });
    // The pending version outranks this message: the status line below is expected to speak of the
    // installed 0.12.0 and not to show "fine".
    set_status(*kit, "current", "<b>fine</b>", std::nullopt);
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    const std::string installed =
        "Norv Suite 0.12.0<img src=x onerror=alert(1)> is installed. It will start the next time you open Norv Suite.";
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').textContent", installed), installed);
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').className", "good"), "good");
    // Counts real elements. Had the version or the message been parsed as HTML, an img or b would
    // be found here.
    EXPECT_EQ(g.page_text("norv-settings", "document.querySelectorAll('img,b').length", "0"), "0");
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('lastChecked').textContent", "Never checked."),
              "Never checked.");
    // With the unknown appearance "sepia" no button is marked, rather than one being picked as a
    // default.
    EXPECT_EQ(g.page_text("norv-settings", "document.querySelectorAll('.seg button.on').length", "0"), "0");
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('heading').textContent", "Norv Suite Settings"),
              "Norv Suite Settings");
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('account').hidden", "true"), "true");

    // Ticking "Open at login" comes back unticked.
    on_main(*g.shell, [&] {
      (void)g.shell->eval_script("norv-settings", "document.getElementById('launchAtLogin').click()");
    });
    EXPECT_TRUE(g.events.wait("norv-settings /api/set 200"));
    // This scenario wires nothing for opening at login, so the request succeeds but the box must
    // not claim an effect. With wire_open_at_login, as in the next test, the tick stays.
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('launchAtLogin').checked", "false"), "false");

    // A download without a known length: the indeterminate sentence.
    update_prefs(*kit, [](Prefs& p) { p.pendingVersion.reset(); });
    set_phase(*kit, "downloading", "Downloading…", "0.12.0");
    on_main(*g.shell, [&] { (void)g.shell->eval_script("norv-settings", "location.reload()"); });
    const std::string unknown_length = "Downloading… — Norv Suite will restart automatically.";
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').textContent", unknown_length),
              unknown_length);
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('check').disabled", "true"), "true");

    // The progress page follows the counters, then shows an error as text.
    {
      // The page's polls read the status on other threads than this one, so both counters are
      // changed under the lock and are seen together. 50 of 200 is the 25% expected below, in the
      // sentence and in the bar's width.
      std::lock_guard lock(kit->status_mutex);
      kit->status.downloaded = 50;
      kit->status.total = 200;
    }
    // Opened straight through the host, with no check running, so the test alone decides what
    // status the page shows.
    on_main(*g.shell, [&] { (void)kit->services.host->create_kit_window(progress_window_config(*kit)); });
    ASSERT_TRUE(g.events.wait("loaded norv-progress"));
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('heading').textContent",
                          "Updating Norv Suite to 0.12.0…"),
              "Updating Norv Suite to 0.12.0…");
    const std::string quarter = "Downloading 25% — Norv Suite will restart automatically.";
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('detail').textContent", quarter), quarter);
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('bar').style.width", "25%"), "25%");
    // The hand-off says what it waits for.
    show_busy_wait(*kit, 2);
    // The expected text comes from the same function as the message, so this checks that the page
    // shows it, not how it is worded.
    const std::string waiting = busy_wait_message(2);
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('detail').textContent", waiting), waiting);
    set_status(*kit, "error", "<i>bad</i> news", "0.12.0");
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('detail').textContent", "<i>bad</i> news"),
              "<i>bad</i> news");
    EXPECT_EQ(g.page_text("norv-progress", "document.getElementById('detail').className", "bad"), "bad");
    // Escape does nothing in the progress window.
    on_main(*g.shell, [&] {
      (void)g.shell->eval_script("norv-progress", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");
    });
    // Nothing reports that a key was ignored, so the test allows some time in which a wrong close
    // would have happened and then looks for the window.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(on_main(*g.shell, [&] { return g.shell->window_exists("norv-progress"); }));
  });
  EXPECT_EQ(code, 0);
}

// The menu bar a window of the shell shows, as the user sees it.
// "Open at login" in the Settings window keeps the user's autostart entry:
// ticking writes it, unticking removes it, and the box shows whether it is there.
TEST(UpdaterOnGtk, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  // The entry lies in the fixture's directory, so the autostart folder of the user who runs the
  // tests is not touched.
  const std::filesystem::path entry = g.dir / "xdg/autostart/digital.norv.suite.desktop";
  // The space and the dollar sign are there on purpose: both need care in the Exec line of a
  // desktop entry.
  const std::filesystem::path program = g.dir / "Norv Suite$/bin/norv-suite";
  // Has to come before run, which passes the services on to the updater's set-up.
  wire_open_at_login(g.services, entry, "digital.norv.suite", "Norv Suite",
                     [program]() -> Result<std::filesystem::path> { return program; });
  const std::string checked = "document.getElementById('launchAtLogin').checked";
  auto click = [&] {
    // Taken before the click, so that sets + 1 stands for this click's own request and not for one
    // made earlier.
    const size_t sets = g.events.count("norv-settings /api/set 200");
    on_main(*g.shell, [&] {
      (void)g.shell->eval_script("norv-settings", "document.getElementById('launchAtLogin').click()");
    });
    EXPECT_TRUE(g.events.wait("norv-settings /api/set 200", sets + 1));
  };
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    EXPECT_EQ(g.page_text("norv-settings", checked, "false"), "false");

    click();
    EXPECT_EQ(g.page_text("norv-settings", checked, "true"), "true");
    ASSERT_TRUE(std::filesystem::exists(entry));
    // The Exec value is escaped twice. Inside the quotes "$" becomes "\$", and the file format
    // then doubles the backslash, so the file holds two backslashes before the dollar sign; the
    // literal here writes them as four. The space needs only the quotes.
    EXPECT_EQ(norv::test::read_text(entry),
              "[Desktop Entry]\nType=Application\nName=Norv Suite\nExec=\"" + g.dir.path().string() +
                  "/Norv Suite\\\\$/bin/norv-suite\" --background\nIcon=digital.norv.suite\nTerminal=false\n"
                  "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(prefs_snapshot(*kit).launchAtLogin);
    // An outside opinion on the entry's format, asked only where the tool is installed; without it
    // the comparison above has to do.
    if (auto validate = norv::test::find_program("desktop-file-validate"); !validate.empty()) {
      auto r = platform::run_process({validate.string(), entry.string()});
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->success()) << r->out << r->err;
    }

    click();
    EXPECT_EQ(g.page_text("norv-settings", checked, "false"), "false");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(prefs_snapshot(*kit).launchAtLogin);

    // An entry made elsewhere shows as ticked once the page reads the state again.
    norv::test::write_text(entry, "[Desktop Entry]\nType=Application\nName=x\nExec=x\n");
    on_main(*g.shell, [&] { (void)g.shell->eval_script("norv-settings", "location.reload()"); });
    EXPECT_EQ(g.page_text("norv-settings", checked, "true"), "true");
  });
  EXPECT_EQ(code, 0);
}

// A copy of what the bar shows, taken on the main thread so that the test's thread can compare it
// without touching GTK. The exception is check, a borrowed widget to be used only on the main
// thread, in the same turn of the loop that filled it.
struct MenuBarView {
  bool mapped = false;
  std::vector<std::string> titles;  // of the bar's entries
  std::vector<std::string> items;   // of the first entry's submenu, separators as "-"
  GtkWidget* check = nullptr;       // "Check for Updates…"
  int bar_height = 0;
  int page_width = 0, page_height = 0;  // of the webview below it
};

// Main thread only. A window without a bar gives empty lists and mapped false, with the page's
// size still filled in, so callers can simply ask again.
MenuBarView menu_bar_view(GtkWidget* window) {
  MenuBarView v;
  GtkWidget* bar = nullptr;
  // The bar is an internal child of the window, which gtk_container_forall visits and
  // gtk_container_get_children would leave out. The plus sign turns the lambda into the plain
  // function pointer that GTK takes, which is why the result travels through the pointer argument.
  gtk_container_forall(
      GTK_CONTAINER(window),
      +[](GtkWidget* child, gpointer out) {
        if (GTK_IS_MENU_BAR(child)) *static_cast<GtkWidget**>(out) = child;
      },
      &bar);
  if (GtkWidget* page = gtk_bin_get_child(GTK_BIN(window))) {
    v.page_width = gtk_widget_get_allocated_width(page);
    v.page_height = gtk_widget_get_allocated_height(page);
  }
  if (!bar) return v;
  v.mapped = gtk_widget_get_mapped(bar);
  v.bar_height = gtk_widget_get_allocated_height(bar);
  GList* entries = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = entries; l; l = l->next) {
    v.titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  }
  if (entries) {
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entries->data));
    GList* items = sub ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
    for (GList* l = items; l; l = l->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
        // A hidden separator is left out, since the user would not see it.
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) v.items.push_back("-");
        continue;
      }
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
      v.items.push_back(label ? label : "");
      if (v.items.back() == "Check for Updates…") v.check = GTK_WIDGET(l->data);
    }
    // Both lists belong to the caller but the widgets in them do not. Freeing a null list, as for
    // an entry without a submenu, does nothing.
    g_list_free(items);
  }
  g_list_free(entries);
  return v;
}

// Opens all three windows together and compares their bars, then uses one item for real. It also
// checks that the bar takes no room from the page: the configured size has to be left to the
// webview below it.
TEST(UpdaterOnGtk, EveryWindowShowsTheMenuBarAndItsItemsAct) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    on_main(*g.shell, [&] { (void)kit->services.host->create_kit_window(progress_window_config(*kit)); });
    ASSERT_TRUE(g.events.wait("loaded norv-progress"));

    struct Case {
      const char* label;
      int page_width, page_height;  // the configured size is the page's, below the bar
    };
    // Zero means that the size is not checked, here for the window main, for which the fixture
    // sets none.
    const Case cases[] = {{"main", 0, 0}, {"norv-settings", 720, 520}, {"norv-progress", 420, 170}};
    for (const auto& c : cases) {
      MenuBarView v;
      // Layout goes on after the page has loaded, and a widget not yet laid out reports a height
      // of 1, hence the test for more than that. The view is kept outside the lambda so that the
      // checks below use the last one taken.
      ASSERT_TRUE(eventually([&] {
        v = on_main(*g.shell, [&] { return menu_bar_view(static_cast<GtkWidget*>(shell::native_window(*g.shell, c.label))); });
        return v.mapped && v.bar_height > 1 && (c.page_width == 0 || v.page_height == c.page_height);
      })) << c.label;
      EXPECT_EQ(v.titles, (std::vector<std::string>{"Norv Suite"})) << c.label;
      EXPECT_EQ(v.items, (std::vector<std::string>{"Check for Updates…", "Preferences…"})) << c.label;
      if (c.page_width) {
        EXPECT_EQ(v.page_width, c.page_width) << c.label;
        EXPECT_EQ(v.page_height, c.page_height) << c.label;
      }
    }
    EXPECT_EQ(on_main(*g.shell, [] {
      gchar** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(g_application_get_default()),
                                                             "app.norv-preferences");
      // Copied before g_strfreev releases the array and the strings in it.
      std::string first = accels && accels[0] ? accels[0] : "";
      g_strfreev(accels);
      return first;
    }), "<Primary>comma");
    on_main(*g.shell, [&] { return g.shell->close_window("norv-progress"); });
    ASSERT_TRUE(g.events.wait("destroyed norv-progress"));

    // "Check for Updates…" chosen in the main window's bar runs a check that
    // reports what it found; "Later" snoozes the release.
    on_main(*g.shell, [&] {
      MenuBarView v = menu_bar_view(static_cast<GtkWidget*>(shell::native_window(*g.shell, "main")));
      // A failed ASSERT leaves only this lambda and not the test; the item is then not activated
      // and the wait for the dialog below fails as well.
      ASSERT_TRUE(v.check);
      gtk_menu_item_activate(GTK_MENU_ITEM(v.check));
    });
    EXPECT_TRUE(answer_dialog(*g.shell, "Update available", GTK_RESPONSE_DELETE_EVENT));
    EXPECT_TRUE(eventually([&] { return !kit->checking.load(); }));
    EXPECT_EQ(prefs_snapshot(*kit).snoozedVersion, "0.12.0");

    // A web link in the Settings page is refused without a word: no browser,
    // the page stays.
    on_main(*g.shell, [&] {
      return g.shell->eval_script("norv-settings",
                                  "var a = document.createElement('a'); a.href = 'https://example.invalid/';"
                                  "document.body.appendChild(a); a.click();");
    });
    // A refusal gives no event to wait for, so the page gets half a second in which it could have
    // gone elsewhere.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(g.page_text("norv-settings", "location.href", "norvkit://localhost/settings.html"),
              "norvkit://localhost/settings.html");
    EXPECT_EQ(g.events.count("opened https://example.invalid/"), 0u);
    // Still the first load: the page was neither left nor loaded again.
    EXPECT_EQ(g.events.count("loaded norv-settings"), 1u);
  });
  EXPECT_EQ(code, 0);
}

// The plugin as start-up wires it: the context's endpoint, the auto-check
// thread, the preferences in the per-user folder.
TEST(UpdaterOnGtk, ThePluginChecksTheContextsEndpointAtStart) {
  std::string why;
  norv::test::XSession* x = norv::test::XSession::get(why);
  if (!x) GTEST_SKIP() << why;
  norv::test::FakeServer releases(false);
  // Status 204 with no body is the server's way of saying that there is no newer release, so the
  // check has to end in the phase "current".
  releases.serve("/latest.json", "", "application/json", 204);
  releases.start();
  auto context = context::build_app_context({});
  context.plugins.updater_endpoints = {releases.url("/latest.json")};

  GtkUpdater g(false);  // the plugin's own registration serves the scheme
  shell::UpdaterPlugin plugin([] { return uint64_t{0}; });
  KitOptions options;
  // Without a delay the automatic check starts right after set-up, and the test need not wait for
  // it.
  options.first_check_delay_secs = 0;
  plugin.register_scheme(*g.shell, options);
  // Asked before set-up, when there is no kit whose state could be given; the answer is expected
  // to be empty further down, unlike the false that is seen once the check has ended.
  std::optional<bool> before = plugin.kit_checking();
  std::thread driver;
  int code = g.shell->run([&]() -> Status {
    auto st = plugin.setup(*g.shell, options, context);
    // Same division as in GtkUpdater::run, done by hand because the set-up here goes through the
    // plugin: the loop stays on this thread and the checks wait on another.
    driver = std::thread([&] {
      EXPECT_TRUE(eventually([&] { return releases.count("/latest.json") == 1; }));
      auto kit = plugin.slot()->get();
      ASSERT_TRUE(kit);
      EXPECT_TRUE(eventually([&] { return status_snapshot(*kit).phase == "current"; }));
      EXPECT_EQ(plugin.kit_checking(), false);
      EXPECT_EQ(releases.requests().at(0).header("Accept"), "application/json");
      EXPECT_EQ(kit->app.endpoints, context.plugins.updater_endpoints);
      EXPECT_EQ(kit->prefs_path, x->home() / "config/digital.norv.suite/norv-updater.json");
      // The time of the check may be stored after the phase has changed, so it is waited for
      // separately before the file is compared.
      EXPECT_TRUE(eventually([&] { return prefs_snapshot(*kit).lastChecked.has_value(); }));
      EXPECT_EQ(norv::test::read_text(kit->prefs_path), prefs_file_text(prefs_snapshot(*kit)));
      // The Settings page, served by that registration, draws the plugin's state.
      on_main(*g.shell, [&] { on_updater_menu(kit, preferences_item_id); });
      // The plugin's registration records no requests, so page_text cannot bring an answer back.
      // The page writes its texts into its title instead, which can be read from the webview. The
      // script may take effect only after the title is read, in which case a later try sees it.
      EXPECT_TRUE(eventually([&] {
        return on_main(*g.shell, [&] {
          (void)g.shell->eval_script("norv-settings",
                                     "document.title = document.getElementById('heading').textContent + ' / ' +"
                                     "document.getElementById('status').textContent");
          return webview_title(*g.shell, "norv-settings");
        }) == "Norv Suite Settings / You're on the latest version (v" + context.version + ").";
      }));
      g.shell->post([&] { g.shell->exit(0); });
    });
    return st;
  });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(before, std::nullopt);
  EXPECT_EQ(code, 0);
}


// Sign-out, again and again: each time the main page comes back without
// what it had stored.
TEST(UpdaterOnGtk, SignOutLoadsTheMainPageAgainWithoutItsStorage) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    ASSERT_TRUE(g.events.wait("loaded main"));
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    // Both the events and the web data carry over from round to round, so the wait for the
    // sign-out below uses the round's number as its count.
    for (size_t round = 1; round <= 8; ++round) {
      // Two marks with different lives: localStorage would survive a mere reload, so its loss
      // shows the clearing, while window.oldPage lasts only as long as the document, so its loss
      // shows that a new page was loaded.
      on_main(*g.shell, [&] {
        (void)g.shell->eval_script("main", "localStorage.setItem('session', 'kept'); window.oldPage = true");
      });
      ASSERT_EQ(g.page_text("main", "localStorage.getItem('session')", "kept"), "kept") << round;
      on_main(*g.shell, [&] {
        (void)g.shell->eval_script("norv-settings", "document.getElementById('signout').click()");
      });
      ASSERT_TRUE(g.events.wait("norv-settings /api/signout 200", round));
      // The first look of the page that loaded again.
      ASSERT_EQ(g.page_text("main", "typeof window.oldPage", "undefined"), "undefined") << round;
      // Asked without waiting for the expected value, since retrying would hide a page that first
      // came up with the old data. String turns the null of a missing key into the text "null".
      EXPECT_EQ(g.page_text_now("main", "String(localStorage.getItem('session'))"), "null") << round;
    }
    EXPECT_EQ(g.err.text().find("clear browsing data failed"), std::string::npos) << g.err.text();
  });
  EXPECT_EQ(code, 0);
}

// "Copy" clicked with the pointer puts the diagnostics on the clipboard
// that another program reads.
TEST(UpdaterOnGtk, CopyPutsTheDiagnosticsOnTheClipboard) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  // The pointer and the reader of the clipboard have to be separate programs, and the test is
  // skipped where either is absent.
  for (const char* tool : {"xdotool", "xclip"}) {
    if (norv::test::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed (apt-get install " << tool << ")";
  }
  GtkUpdater g;
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    ASSERT_TRUE(g.events.wait("norv-settings /api/state 200"));
    // A program that fails is reported with its error output and gives what it printed; one that
    // could not be run gives an empty text. The scenario goes on in both cases.
    auto tool = [](const std::vector<std::string>& argv) {
      auto ran = platform::run_process(argv, {.max_output = 1 << 16, .timeout = 20s});
      EXPECT_TRUE(ran && ran->success()) << argv[0] << (ran ? ran->err : ran.error());
      return ran ? ran->out : std::string();
    };
    // A pointer click on the button's centre, asked again while the window
    // is still being placed on a busy machine.
    bool clicked = false;
    for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
      ASSERT_TRUE(eventually([&] {
        return on_main(*g.shell, [&] {
          auto* window = static_cast<GtkWidget*>(shell::native_window(*g.shell, "norv-settings"));
          return window && gtk_widget_get_mapped(window);
        });
      }));
      // The button's centre in the page's own coordinates, rounded to whole pixels: left 100 and
      // width 80 give 140. It is asked for again in every attempt because the layout may have
      // changed.
      std::string rect = g.page_text_now("norv-settings",
                                         "(function(){var r=document.getElementById('copy').getBoundingClientRect();"
                                         "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()");
      int bx = 0, by = 0;
      ASSERT_EQ(std::sscanf(rect.c_str(), "%d,%d", &bx, &by), 2) << rect;
      auto [sx, sy] = on_main(*g.shell, [&] {
        auto* window = static_cast<GtkWidget*>(shell::native_window(*g.shell, "norv-settings"));
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
        gint wx = 0, wy = 0, ox = 0, oy = 0;
        // The pointer tool needs a position on the screen: the window's origin, plus the webview's
        // offset below the menu bar, plus the point in the page. With an origin at 50, an offset
        // of 25 and a button at 300, y is 375.
        gtk_widget_translate_coordinates(view, window, 0, 0, &wx, &wy);
        gdk_window_raise(gtk_widget_get_window(window));  // above the window main
        // Makes sure the X server has handled the raise before the position is read and the click
        // is sent.
        gdk_display_sync(gdk_display_get_default());
        gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
        return std::pair(ox + wx + bx, oy + wy + by);
      });
      // The option --sync holds the click back until the pointer has arrived.
      tool({"xdotool", "mousemove", "--sync", std::to_string(sx), std::to_string(sy), "click", "1"});
      clicked = g.events.wait("norv-settings /api/copy 200", 1, 5s);
    }
    ASSERT_TRUE(clicked);
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('notice').textContent", "Copied to the clipboard."),
              "Copied to the clipboard.");
    // The clipboard's content is fetched from this process while the tool runs, so the loop has to
    // stay free; it does, as only the scenario's thread waits here.
    EXPECT_EQ(tool({"xclip", "-selection", "clipboard", "-o"}), diagnostics_text(*kit));
  });
  EXPECT_EQ(code, 0);
}

// "Check now" on a machine slow to start the check: the page still follows
// it to its outcome.
TEST(UpdaterOnGtk, CheckNowShowsTheOutcome) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  // Replaces the fixture's waiting release, so the check ends without a prompt.
  g.facility->outcome = std::optional<AvailableUpdate>();
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  // Holds the check open until go is fulfilled, so that "Checking…" can be observed for as long as
  // the page needs.
  g.facility->during_check = [started] { started.wait(); };
  // The delay lets the page have its answer to the request before the check has begun, the moment
  // at which it could wrongly stop following. The thread is detached, so the scenario waits for
  // checking to clear before it ends.
  g.services.spawn = [](std::function<void()> work) {
    std::thread([work = std::move(work)] {
      std::this_thread::sleep_for(300ms);
      work();
    }).detach();
  };
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    ASSERT_TRUE(g.events.wait("norv-settings /api/state 200"));
    on_main(*g.shell, [&] { (void)g.shell->eval_script("norv-settings", "document.getElementById('check').click()"); });
    ASSERT_TRUE(g.events.wait("norv-settings /api/check 200"));
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').textContent", "Checking…"), "Checking…");
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('check').disabled", "true"), "true");
    go.set_value();
    const std::string latest = "You're on the latest version (v0.11.7).";
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').textContent", latest), latest);
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('status').className", "good"), "good");
    EXPECT_EQ(g.page_text("norv-settings", "document.getElementById('check').disabled", "false"), "false");
    EXPECT_TRUE(eventually([&] { return !kit->checking.load(); }));
  });
  EXPECT_EQ(code, 0);
}

// A saved dark appearance: the first window, opened after set-up, is dark.
TEST(UpdaterOnGtk, TheSavedAppearanceThemesTheFirstWindow) {
  std::string why;
  if (!norv::test::XSession::get(why)) GTEST_SKIP() << why;
  GtkUpdater g;
  g.open_main = false;
  // Written before run, since set-up reads the preferences from this path.
  g.dir.write("config/norv-updater.json", R"({"appearance":"dark"})");
  int code = g.run([&](const std::shared_ptr<Kit>& kit) {
    // Looked at before any window exists, so the setting must come from set-up itself and not from
    // opening a window.
    EXPECT_TRUE(on_main(*g.shell, [] {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark == TRUE;
    }));
    on_main(*g.shell, [&] { open_preferences(*kit); });
    ASSERT_TRUE(g.events.wait("loaded norv-settings"));
    // The webview has to pass the setting on to the page, or the page's own dark styles would not
    // apply in a dark window.
    EXPECT_EQ(g.page_text("norv-settings", "matchMedia('(prefers-color-scheme: dark)').matches", "true"), "true");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace norv::updater
