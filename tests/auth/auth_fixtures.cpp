/*
 * Supplies the account tests with a node process that plays the identity provider, a scripted
 * browser, session stores and made-up sessions. TestBrowser hands out an opener that starts one
 * thread per address; the thread has run_walk fork the bash script, wait for it up to a limit and
 * collect its output. A failed walk records its reason under the mutex, calls the hook, and then
 * sends an error to a loopback redirect so that the waiting listener can end. finish() joins these
 * threads, and the destructor calls it too. The helpers at the end work on state the whole process
 * shares: LOCALAPPDATA and the sign-in's fixed ports.
 */
#include "auth_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <stdexcept>

#include "auth/sign_in.hpp"
#include "base/base64url.hpp"
#include "platform/process.hpp"
#include "support/test_ca.hpp"

#ifndef NORV_AUTH_TEST_DIR
#error "NORV_AUTH_TEST_DIR must name tests/auth"
#endif
#ifndef NORV_SOURCE_DIR
#error "NORV_SOURCE_DIR must name the source tree"
#endif

namespace norv::test {

std::string id_provider_script() { return std::string(NORV_AUTH_TEST_DIR) + "/id-provider.mjs"; }

std::string browser_walk_script() { return std::string(NORV_AUTH_TEST_DIR) + "/browser-walk.sh"; }

// Checks node, the installed package and curl in turn and returns the first reason found, so a
// machine lacking several of them names one at a time.
std::optional<std::string> IdProvider::unavailable() {
  auto node = platform::run_process({"node", "--version"});
  if (!node || !node->success()) return "node is not installed";
  if (::access((std::string(NORV_SOURCE_DIR) + "/node_modules/oidc-provider/package.json").c_str(), R_OK) != 0) {
    return "oidc-provider is not installed (run scripts/install-deps)";
  }
  if (auto curl = platform::run_process({"curl", "--version"}); !curl || !curl->success()) {
    return "curl is not installed";
  }
  return std::nullopt;
}

IdProvider::IdProvider(Options options)
    : peer_(id_provider_script(), {"--access-ttl=" + std::to_string(options.access_ttl_secs),
                                "--id-ttl=" + std::to_string(options.id_ttl_secs)}) {}

platform::HttpConfig IdProvider::http() const {
  platform::HttpConfig config;
  config.ca_file = TestCa::shared().ca_file().string();
  return config;
}

namespace {

// One walk: the script in a process group of its own, its output and errors
// in one unnamed file. Waited for by its own end (a walk killed midway ends
// here at once, whatever it had started), ended after limit.
struct WalkEnd {
  bool ok = false;
  std::string how, output;
};

WalkEnd run_walk(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  WalkEnd end;
  char name[] = "/tmp/norv-walk-XXXXXX";
  // The name is removed right after opening, so the file lives only as long as its descriptors and
  // needs no cleanup. Close-on-exec keeps this descriptor out of the script; the copies that dup2
  // makes on 1 and 2 don't carry the flag and stay open there.
  int log = ::mkostemp(name, O_CLOEXEC);
  if (log < 0) return {false, "could not make its log file", ""};
  ::unlink(name);
  // The argument array is built before the fork because other threads may be running: one of them
  // could hold the allocator's lock at that moment, and the child must not allocate. raw points
  // into args, so args must not change after this.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log);
    return {false, "could not start", ""};
  }
  // Parent and child both set the process group. Whichever runs first, the group exists before the
  // parent signals it with kill(-pid).
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal comes only for a parent that dies after prctl. If it died between fork and
    // prctl, getppid() no longer matches the saved pid and the child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool reaped = false;
  // Polls every 20 ms for the script itself rather than for the end of its output, which a
  // leftover child could hold open. An interrupted wait falls through to the deadline check and is
  // tried again.
  while (!reaped) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
    } else if (w < 0 && errno != EINTR) {
      break;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Whatever the script left running (a curl mid-request) goes with it.
  ::kill(-pid, SIGKILL);
  // The group has just been killed, so this blocking wait is short. It collects the child, which
  // would otherwise stay a zombie.
  if (!reaped) {
    ::waitpid(pid, &status, 0);
    end.how = "ran past " + std::to_string(limit.count()) + " s and was ended";
  } else if (WIFEXITED(status)) {
    end.ok = WEXITSTATUS(status) == 0;
    end.how = "exited with code " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    end.how = "was killed by signal " + std::to_string(WTERMSIG(status));
  }
  char buf[4096];
  off_t at = 0;
  // The child's descriptors share this file's offset, which its writes have moved to the end;
  // pread takes its own position and starts from 0. Reading stops once 64 KiB are held, which is
  // 16 full buffers.
  for (ssize_t n; (n = ::pread(log, buf, sizeof buf, at)) > 0 && end.output.size() < 64 * 1024; at += n) {
    end.output.append(buf, static_cast<size_t>(n));
  }
  ::close(log);
  return end;
}

// The value of name in url's query, percent-decoded; empty when absent.
std::string query_value(const std::string& url, const std::string& name) {
  size_t q = url.find('?');
  if (q == std::string::npos) return {};
  std::string query = url.substr(q + 1);
  // Walks the pairs between ampersands and returns the first match. In "a=1&state=x" the first
  // pair ends at index 3, so the second starts at 4 and gives "x" for state.
  for (size_t start = 0; start <= query.size();) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // The match is anchored at the start of the pair and includes the "=", so asking for "state"
    // does not find "xstate=1" or "state2=1".
    if (pair.rfind(name + "=", 0) == 0) {
      std::string raw = pair.substr(name.size() + 1), out;
      for (size_t i = 0; i < raw.size(); ++i) {
        // An escape needs two more characters: "%2B" passes with i = 0, since 2 < 3, and becomes
        // "+", while a trailing "%4" is copied as it stands.
        if (raw[i] == '%' && i + 2 < raw.size()) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be an invalid argument to isalnum and would
  // index outside hex. A colon, 0x3A, becomes "%3A".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

TestBrowser::TestBrowser(std::string mode, std::string login) : mode_(std::move(mode)), login_(std::move(login)) {}

TestBrowser::~TestBrowser() { finish(); }

platform::BrowserOpener TestBrowser::opener() {
  // Returns success at once, before the walk has done anything; a failure shows up later through
  // finish(), failures() or the hook. The address is copied because the view may not outlive the
  // call. The opener holds this, so the TestBrowser must outlive every use of it.
  return [this](std::string_view url) -> Status {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    walks_.emplace_back([this, address = std::string(url)] { walk(address); });
    return {};
  };
}

void TestBrowser::walk(const std::string& address) {
  auto end = run_walk({"bash", browser_walk_script(), TestCa::shared().ca_file().string(), address, mode_, login_},
                      std::chrono::seconds(60));
  if (end.ok) return;
  ok_ = false;
  const std::string why = "the test browser's walk of " + address + " " + end.how + "; it printed:\n" + end.output;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    failures_ += why + "\n";
    // The hook is copied under the lock and called after it is released, so it may itself call
    // failures() or opened(), which take the same non-recursive mutex.
    hook = on_failure_;
  }
  if (hook) hook(why);
  // As a browser whose page went wrong would, if it could: back to the
  // redirect with an error, so the listener stops waiting.
  const std::string redirect = query_value(address, "redirect_uri");
  const std::string state = query_value(address, "state");
  // Only a loopback redirect is contacted. Without a state there is nothing to send, since the
  // listener answers an error that lacks the state as a stray request and keeps waiting.
  if (redirect.rfind("http://127.0.0.1:", 0) != 0 || state.empty()) return;
  (void)platform::run_process({"curl", "-sS", "--noproxy", "*", "--max-time", "10", "-o", "/dev/null",
                               redirect + "?error=test_browser_failed&error_description=" +
                                   percent_encode("the test browser's walk " + end.how) + "&state=" +
                                   percent_encode(state)},
                              {.timeout = std::chrono::seconds(15)});
}

void TestBrowser::on_failure(std::function<void(const std::string& why)> hook) {
  std::lock_guard lock(mutex_);
  on_failure_ = std::move(hook);
}

std::string TestBrowser::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<std::string> TestBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool TestBrowser::finish() {
  std::vector<std::thread> walks;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it: a failing walk needs the
    // mutex to record its reason, and joining while holding it would deadlock. A second call finds
    // no threads and returns the same verdict, so an explicit finish() before the destructor is
    // fine.
    walks.swap(walks_);
  }
  for (auto& t : walks) t.join();
  return ok_;
}

Result<std::optional<auth::Session>> MemoryStore::load() const {
  std::lock_guard lock(mutex_);
  // An empty optional inside a successful result means that nobody is signed in; this store never
  // reports a load error.
  return session_;
}

Status MemoryStore::save(const auth::Session& session) const {
  std::lock_guard lock(mutex_);
  session_ = session;
  return {};
}

Status MemoryStore::remove() const {
  std::lock_guard lock(mutex_);
  session_.reset();
  return {};
}

void MemoryStore::put(std::optional<auth::Session> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::optional<auth::Session> MemoryStore::get() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::string make_id_token(const json& claims) {
  return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
}

auth::Session fresh_session(uint64_t now, const std::string& email, const std::string& refresh) {
  auth::Session s;
  // The exp claim and expires_at carry the same moment, so code reading either one agrees. The
  // access token is derived from the refresh token, so sessions made with different refresh tokens
  // differ in both.
  s.id_token = make_id_token({{"email", email}, {"name", "Alice"}, {"exp", now + 7200}});
  s.refresh_token = refresh;
  s.expires_at = now + 7200;
  s.access_token = "access-" + refresh;
  s.access_expires_at = now + 3600;
  return s;
}

std::optional<auth::Session> stored_session() {
  auto loaded = auth::session_load();
  if (!loaded) {
    // None is returned both for an absent and for an unreadable session; the added failure tells
    // them apart and lets the test run on.
    ADD_FAILURE() << "the stored session is unreadable: " << loaded.error();
    return std::nullopt;
  }
  return *loaded;
}

std::optional<uint16_t> sign_in_redirect_port(const std::string& address) {
  const std::string redirect = query_value(address, "redirect_uri");
  for (uint16_t port : auth::redirect_ports) {
    // The whole redirect is compared, so another host, path or port outside the list gives none.
    if (redirect == "http://127.0.0.1:" + std::to_string(port) + "/callback") return port;
  }
  return std::nullopt;
}

std::optional<std::string> sign_in_ports_taken() {
  for (uint16_t port : auth::redirect_ports) {
    // Each port is tried alone because bind_loopback, given the whole list, settles for the first
    // free one and would hide a busy port behind it.
    const uint16_t one[] = {port};
    if (!auth::bind_loopback(one)) {
      return "port " + std::to_string(port) + " is taken by another program (a sign-in running here?); " +
             "run as root to test in a network of its own";
    }
  }
  return std::nullopt;
}

void use_local_app_data(const TempDir& dir) { ::setenv("LOCALAPPDATA", dir.path().c_str(), 1); }

}  // namespace norv::test
