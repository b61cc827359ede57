// The application: the main loop, work posted to it, single instance on the
// session bus and the hand-over of a second start, and the way out.
#include <chrono>
#include <cstdlib>

#include "platform/shell/gtk_shell_impl.hpp"

namespace norv::shell {

namespace gtk {

// Takes the shared pointer instead of being a plain member function, so that the idle source can
// own a share and the queue outlives the shell while a source is still waiting. The lock lets
// other threads call this. False means the work will never run; true still leaves it to be dropped
// if the queue closes first.
bool PostQueue::post(const std::shared_ptr<PostQueue>& queue, std::function<void()> work) {
  std::lock_guard lock(queue->mutex);
  if (queue->closed) return false;
  queue->items.push_back(std::move(work));
  // One source serves everything that gathers until drain runs, so ten posts in a row add a single
  // source.
  if (!queue->scheduled) {
    queue->scheduled = true;
    // The priority is above GLib's usual idle priority, so posted work does not wait behind
    // redraws. The last argument frees the heap copy of the shared pointer when the source is
    // removed.
    g_idle_add_full(G_PRIORITY_DEFAULT, &PostQueue::drain, new std::shared_ptr<PostQueue>(queue),
                    [](gpointer p) { delete static_cast<std::shared_ptr<PostQueue>*>(p); });
  }
  return true;
}

// Takes the waiting items under the lock and runs them without it, so that work can post again
// without a deadlock. Because scheduled is cleared first, such a post gets a new source and runs
// in a later round.
gboolean PostQueue::drain(gpointer data) {
  auto& self = **static_cast<std::shared_ptr<PostQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self.mutex);
    self.scheduled = false;
    if (self.closed) return G_SOURCE_REMOVE;
    batch.swap(self.items);
  }
  for (auto& work : batch) {
    {
      // An earlier item may have closed the queue, for example by ending the loop; the rest of the
      // batch is then dropped.
      std::lock_guard lock(self.mutex);
      if (self.closed) break;
    }
    guarded("posted work", [&] { work(); });
  }
  return G_SOURCE_REMOVE;
}

void PostQueue::close() {
  // Declared before the lock, so it is destroyed after the lock is released. Whatever the dropped
  // functions captured is thus destroyed without the mutex held, and a destructor that posts
  // cannot deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex);
  closed = true;
  dropped.swap(items);
}

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()), queue_(std::make_shared<PostQueue>()) {}

// Covers a shell whose run was never called or returned early. After a full run both steps happen
// a second time, so they have to bear repetition.
GtkShell::~GtkShell() {
  queue_->close();
  shut_down();
}

// The main thread is the one that built the shell. A call from elsewhere is reported and not
// passed on to the main thread.
bool GtkShell::on_main_thread(std::string_view what) const {
  if (std::this_thread::get_id() == main_thread_) return true;
  report(fmt::format("{} must be called on the main thread; the call was dropped", what));
  return false;
}

// For callers that can return an error: the failure is handed back as well as reported.
Status GtkShell::main_thread_only(std::string_view what) const {
  if (on_main_thread(what)) return {};
  return fail(fmt::format("{} must be called on the main thread", what));
}

// This setter and those below ignore calls from other threads, which is why the fields they fill
// have no lock.
void GtkShell::set_identity(AppIdentity identity) {
  if (on_main_thread("set_identity")) identity_ = std::move(identity);
}
void GtkShell::set_windows(std::vector<WindowConfig> configured) {
  if (on_main_thread("set_windows")) configured_ = std::move(configured);
}
void GtkShell::set_invoke_handler(InvokeHandler handler) {
  if (on_main_thread("set_invoke_handler")) invoke_handler_ = std::move(handler);
}
void GtkShell::set_page_load_handler(std::function<void(const std::string&, const std::string&)> h) {
  if (on_main_thread("set_page_load_handler")) page_load_handler_ = std::move(h);
}
void GtkShell::set_window_destroyed_handler(std::function<void(const std::string&)> h) {
  if (on_main_thread("set_window_destroyed_handler")) destroyed_handler_ = std::move(h);
}
void GtkShell::set_exit_requested_handler(std::function<bool(std::optional<int>)> h) {
  if (on_main_thread("set_exit_requested_handler")) exit_handler_ = std::move(h);
}
void GtkShell::set_deep_link_handler(std::function<void(const std::vector<std::string>&)> h) {
  if (on_main_thread("set_deep_link_handler")) deep_link_handler_ = std::move(h);
}
void GtkShell::set_reopen_handler(std::function<void()> h) {
  if (on_main_thread("set_reopen_handler")) reopen_handler_ = std::move(h);
}

// Links are grouped by scheme, in the order of link_schemes, and within a scheme keep the order of
// the arguments.
std::vector<std::string> GtkShell::startup_links() const {
  std::vector<std::string> links;
  for (const auto& scheme : identity_.link_schemes) {
    for (auto& link : links_of_scheme(options_.args, scheme)) links.push_back(std::move(link));
  }
  return links;
}

const std::vector<WindowConfig>& GtkShell::configured_windows() const { return configured_; }

void GtkShell::set_default_window_icon() {
  const int size = options_.window_icon_size;
  // Four bytes a pixel: a size of 32 needs exactly 4096 bytes. The cast comes first so that the
  // product is not computed in int. On a mismatch no icon is set.
  if (size <= 0 || options_.window_icon_rgba.size() != static_cast<size_t>(size) * size * 4) return;
  GBytes* bytes = g_bytes_new(options_.window_icon_rgba.data(), options_.window_icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  // The pixbuf holds its own reference to the bytes, and the toolkit holds one to the pixbuf, so
  // ours are given up at once.
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// Returns 1 for a wrong thread or a second run, 101 without a display, 0 when this start went to
// another instance, and otherwise the code given to end_loop. Setup is not called here but from
// the first activation, once the loop runs.
int GtkShell::run(std::function<Status()> setup) {
  if (!on_main_thread("run")) return 1;
  if (ran_) {
    report("the main loop runs only once");
    return 1;
  }
  // Set before anything can fail, so a run that found no display also uses up the single one
  // allowed.
  ran_ = true;
  main_thread_ = std::this_thread::get_id();
  // The windows' class is the application id, as the desktop entry is named,
  // so that docks put them with their launcher: the name before the toolkit
  // takes the program's file name, the class after it has capitalised it.
  if (!application_id().empty()) g_set_prgname(application_id().c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // The application cannot be built: the program's own failure line.
    const char* display = std::getenv("DISPLAY");
    std::string name = identity_.product_name.empty() ? "the program" : identity_.product_name;
    fmt::print(stderr, "error while running {}: cannot open display: {}\n", name,
               display && *display ? display : "(none)");
    return 101;
  }
  if (!application_id().empty()) gdk_set_program_class(application_id().c_str());
  set_default_window_icon();
  if (!open_application()) return 0;  // this start went to the first instance

  setup_ = std::move(setup);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_activate();
                   }),
                   this);
  g_signal_connect(app_.get(), "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_open(files, n);
                   }),
                   this);
  g_signal_connect(app_.get(), "notify::menubar", G_CALLBACK(&GtkShell::on_menubar_changed), this);
  // Closing the last window must not end the loop: the core decides.
  g_application_hold(G_APPLICATION(app_.get()));
  make_context();
  running_ = true;
  // No arguments are passed on, so our own start arrives as "activate" and not as "open"; links on
  // the command line are available through startup_links.
  g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  running_ = false;
  // Closed before the windows go, so that work posted late cannot run against them.
  queue_->close();
  shut_down();
  return exit_code_;
}

void GtkShell::exit(int code) {
  if (on_main_thread("exit")) request_exit(code);
}

// GTK accepts a null id for an application without a name on the bus, but not an empty string.
GtkApplication* GtkShell::new_application(GApplicationFlags flags) const {
  const char* id = application_id().empty() ? nullptr : application_id().c_str();
  return gtk_application_new(id, flags);
}

bool GtkShell::relaunched() const {
  for (const auto& a : options_.args) {
    if (a == "--background") return true;
  }
  return false;
}

// Registers on the session bus. False when this start only handed itself
// over to the first instance.
bool GtkShell::open_application() {
  if (application_id().empty()) {
    run_on_its_own();
    return true;
  }
  app_ = adopt(new_application(G_APPLICATION_HANDLES_OPEN));
  Error error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) {
    report(fmt::format("could not register {} on the session bus ({}); running without single instance",
                       application_id(), error.text()));
    run_on_its_own();
    return true;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_.get()))) return true;
  // Links are looked at before the relaunch flag, so a start with both forwards its links and ends
  // without waiting.
  if (!startup_links().empty()) {
    forward_links();
    return false;
  }
  if (!relaunched()) {
    // A plain start: the first instance shows its window instead.
    hand_over();
    return false;
  }
  // A relaunch starts while the process it replaces still holds the name.
  auto deadline = std::chrono::steady_clock::now() + options_.first_instance_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // An application that has registered keeps its role, so each try needs a new object. The old
    // one is released before the pause; with a wait of one second there are about ten tries.
    app_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    app_ = adopt(new_application(G_APPLICATION_HANDLES_OPEN));
    // While the name changes hands a registration can fail; try again
    // until the deadline rather than give up on single instance.
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) continue;
    if (!g_application_get_is_remote(G_APPLICATION(app_.get()))) return true;
  }
  report("the first instance did not end in time; running without single instance");
  run_on_its_own();
  return true;
}

void GtkShell::run_on_its_own() {
  // The non-unique flag makes registration skip the claim on the name, so this process becomes its
  // own primary instance even while another holds it.
  app_ = adopt(new_application(GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE)));
  Error error;
  (void)g_application_register(G_APPLICATION(app_.get()), nullptr, error.out());
}

// The open call carries files, so each link is wrapped as one, and on_open in the first instance
// turns it back into its address. The vector named owned keeps the references alive while files
// holds bare pointers.
void GtkShell::forward_links() {
  std::vector<Ref<GFile>> owned;
  std::vector<GFile*> files;
  for (const auto& link : startup_links()) {
    owned.push_back(adopt(g_file_new_for_uri(link.c_str())));
    files.push_back(owned.back().get());
  }
  g_application_open(G_APPLICATION(app_.get()), files.data(), static_cast<gint>(files.size()), "");
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
    // This process ends right afterwards, and a message still in the connection's buffer would be
    // lost with it.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

// The activation reaches the first instance as on_activate, where it leads to the reopen handler.
void GtkShell::hand_over() {
  g_application_activate(G_APPLICATION(app_.get()));
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

// The same signal serves our own start and every later one, and setup_ran_ tells them apart. It is
// set before setup is called, so an activation that arrives during setup does not start it again.
void GtkShell::on_activate() {
  if (setup_ran_) {
    // Another start of the program came to us.
    if (reopen_handler_) guarded("reopen handler", [&] { reopen_handler_(); });
    return;
  }
  setup_ran_ = true;
  // Starts out as a failure, so a setup that is cut short before it yields a status still ends the
  // program with 101.
  Status status = fail("setup did not finish");
  guarded("setup", [&] { status = setup_ ? setup_() : Status{}; });
  if (!status) {
    report(fmt::format("setup failed: {}", status.error()));
    end_loop(101);
  }
}

// Any program on the bus can send files here, so the addresses are filtered by our schemes again;
// if none is left, the handler is not called.
void GtkShell::on_open(GFile** files, gint n) {
  std::vector<std::string> uris;
  for (gint i = 0; i < n; ++i) {
    Text uri(g_file_get_uri(files[i]));
    if (uri.get()) uris.push_back(uri.str());
  }
  std::vector<std::string> links;
  for (const auto& scheme : identity_.link_schemes) {
    for (auto& link : links_of_scheme(uris, scheme)) links.push_back(std::move(link));
  }
  if (links.empty() || !deep_link_handler_) return;
  guarded("deep-link handler", [&] { deep_link_handler_(links); });
}

// Ignored before the loop runs and once the end has begun. The handler refuses by returning true;
// it sees whether a code was given, and a missing one ends the loop with 0.
void GtkShell::request_exit(std::optional<int> code) {
  if (!running_ || ending_) return;
  bool refused = exit_handler_ ? guarded("exit-requested handler", [&] { return exit_handler_(code); }) : false;
  if (refused) return;
  end_loop(code.value_or(0));
}

// Does not ask the exit handler, so a failed setup cannot be held back by it. Quitting only makes
// the loop return; run then does the cleaning up.
void GtkShell::end_loop(int code) {
  ending_ = true;
  exit_code_ = code;
  queue_->close();
  g_application_quit(G_APPLICATION(app_.get()));
}

// Everything the loop owned goes once the loop has ended.
void GtkShell::shut_down() {
  shutting_down_ = true;
  // The signal handlers carry this object as their data, so they go before the things they use.
  // The pointer is null when run never got as far as making an application.
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
  drop_pending_requests();
  destroy_windows();
  drop_tray();
  drop_shortcuts();
}

}  // namespace gtk

// Call it on the thread that will call run, since the constructor records the current thread as
// the main one.
std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<gtk::GtkShell>(std::move(options));
}

}  // namespace norv::shell
