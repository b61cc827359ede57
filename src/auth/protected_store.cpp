#include "auth/protected_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "base/random.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::auth {

namespace {

namespace fs = std::filesystem;

constexpr size_t key_size = crypto_secretbox_KEYBYTES;
constexpr size_t nonce_size = crypto_secretbox_NONCEBYTES;
constexpr size_t seal_overhead = nonce_size + crypto_secretbox_MACBYTES;
// Never a caller's entry name: those never begin with a dot.
constexpr const char* key_file_name = ".seal-key";

using Key = std::array<unsigned char, key_size>;

std::unexpected<std::string> storage_failure() { return fail(std::string(protected_storage_error)); }

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Entry names come from the program itself; anything that could leave the
// folder or reach the key file is refused.
bool valid_entry_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Only our own things are trusted in the folder: anything another user owns
// could have been planted, and what we own but others may change is made
// private before it is used.
bool ours_and_private(int fd, bool directory) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, directory ? 0700 : 0600) != 0) return false;
  return true;
}

enum class Found { ok, missing, refused };

// The folder itself, held open: a real folder of ours, never a link.
Found open_dir(const fs::path& dir, Fd& out) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? Found::missing : Found::refused;
  if (!ours_and_private(fd.get(), true)) return Found::refused;
  out.reset(fd.release());
  return Found::ok;
}

// Reads at most limit + 1 bytes, so an oversized file is told without
// reading all of it. A FIFO or device is never waited on: the open does not
// block and anything but a regular file is refused.
Found read_bounded(const fs::path& path, size_t limit, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT ? Found::missing : Found::refused;
  if (!ours_and_private(fd.get(), false)) return Found::refused;
  out.clear();
  char buf[16384];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Found::refused;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return Found::ok;
}

enum class KeyState { ok, missing, damaged, refused };

KeyState read_key(const fs::path& path, Key& key) {
  std::string bytes;
  switch (read_bounded(path, key_size, bytes)) {
    case Found::missing: return KeyState::missing;
    case Found::refused: return KeyState::refused;
    case Found::ok: break;
  }
  if (bytes.size() != key_size) {
    sodium_memzero(bytes.data(), bytes.size());
    return KeyState::damaged;
  }
  std::copy(bytes.begin(), bytes.end(), key.begin());
  sodium_memzero(bytes.data(), bytes.size());
  return KeyState::ok;
}

// Takes the folder's lock while a key is made or replaced, so that two
// writers never end up sealing under two keys.
class DirLock {
 public:
  explicit DirLock(int dir_fd) : fd_(dir_fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~DirLock() { ::flock(fd_, LOCK_UN); }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

// A fresh key, written whole under a private name and then put in place:
// linked when there is no key yet (the link fails when another process got
// there first), renamed over a damaged one. A file system without hard
// links gets the rename too; the folder's lock keeps it to one writer.
Status put_key(const fs::path& dir, const fs::path& key_path, bool replace) {
  auto token = random_token();
  if (!token) return fail(token.error());
  Key key;
  if (auto st = random_bytes(key.data(), key.size()); !st) return st;
  fs::path temp = dir / (std::string(key_file_name) + "." + *token);
  Status written = platform::write_file_atomic(
      temp, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
      {.temp_name = *token + ".tmp", .mode = 0600, .sync = true});
  sodium_memzero(key.data(), key.size());
  if (!written) return written;
  int placed = 0;
  int err = 0;
  if (!replace) {
    placed = ::link(temp.c_str(), key_path.c_str());
    err = errno;
    if (placed != 0 && err == EEXIST) {
      ::unlink(temp.c_str());
      return {};
    }
  }
  if (replace || (placed != 0 && (err == EPERM || err == EOPNOTSUPP || err == ENOSYS))) {
    placed = ::rename(temp.c_str(), key_path.c_str());
    err = errno;
    if (placed == 0) return {};
  }
  ::unlink(temp.c_str());
  if (placed != 0) return fail(platform::os_error_text(err));
  return {};
}

// The folder's key. Reading never changes it; a store makes one when there
// is none and replaces a damaged one, since nothing sealed under a key that
// cannot be read can be opened anyway.
Result<Key> load_key(const fs::path& dir, int dir_fd, bool create) {
  fs::path key_path = dir / key_file_name;
  Key key;
  if (!create) {
    // A short key may be one an older writer is still writing: wait a little.
    for (int attempt = 0; attempt < 100; ++attempt) {
      switch (read_key(key_path, key)) {
        case KeyState::ok: return key;
        case KeyState::missing:
        case KeyState::refused: return storage_failure();
        case KeyState::damaged: std::this_thread::sleep_for(std::chrono::milliseconds(10)); continue;
      }
    }
    return storage_failure();
  }
  KeyState state = read_key(key_path, key);
  if (state == KeyState::ok) return key;
  if (state == KeyState::refused) return storage_failure();
  DirLock lock(dir_fd);
  state = read_key(key_path, key);
  if (state == KeyState::ok) return key;
  if (state == KeyState::refused) return storage_failure();
  if (auto st = put_key(dir, key_path, state == KeyState::damaged); !st) {
    if (st.error().starts_with("no system randomness")) return fail(st.error());
    return storage_failure();
  }
  if (read_key(key_path, key) != KeyState::ok) return storage_failure();
  return key;
}

Result<std::string> read_entry(const fs::path& dir, std::string_view name) {
  Fd dir_fd;
  switch (open_dir(dir, dir_fd)) {
    case Found::missing: return std::string();
    case Found::refused: return storage_failure();
    case Found::ok: break;
  }
  std::string sealed;
  switch (read_bounded(dir / std::string(name), protected_max_bytes, sealed)) {
    case Found::missing: return std::string();
    case Found::refused: return storage_failure();
    case Found::ok: break;
  }
  if (sealed.empty() || sealed.size() > protected_max_bytes) return storage_failure();
  if (sealed.size() < seal_overhead || !sodium_ready()) return storage_failure();
  auto key = load_key(dir, dir_fd.get(), false);
  if (!key) return storage_failure();
  std::string plain(sealed.size() - seal_overhead, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + nonce_size,
                                      sealed.size() - nonce_size, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return storage_failure();
  return plain;
}

Result<std::string> write_entry(const fs::path& dir, std::string_view name, std::string_view data) {
  // Refused when the sealed file could not be read back.
  if (data.size() > protected_max_bytes - seal_overhead) return storage_failure();
  if (!sodium_ready()) return storage_failure();
  if (!platform::create_private_dirs(dir)) return storage_failure();
  Fd dir_fd;
  if (open_dir(dir, dir_fd) != Found::ok) return storage_failure();
  auto key = load_key(dir, dir_fd.get(), true);
  if (!key) return fail(key.error());
  std::string sealed(data.size() + seal_overhead, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (auto st = random_bytes(out, nonce_size); !st) {
    sodium_memzero(key->data(), key->size());
    return fail(st.error());
  }
  crypto_secretbox_easy(out + nonce_size, reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
                        key->data());
  sodium_memzero(key->data(), key->size());
  auto temp = random_token();
  if (!temp) return fail(temp.error());
  platform::WriteOptions options;
  options.temp_name = *temp;
  options.mode = 0600;
  if (!platform::write_file_atomic(dir / std::string(name), sealed, options)) return storage_failure();
  return std::string();
}

Result<std::string> delete_entry(const fs::path& dir, std::string_view name) {
  Fd dir_fd;
  switch (open_dir(dir, dir_fd)) {
    case Found::missing: return std::string();
    case Found::refused: return storage_failure();
    case Found::ok: break;
  }
  fs::path path = dir / std::string(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return storage_failure();
  return std::string();
}

}  // namespace

std::optional<fs::path> protected_dir() {
  // Sealed entries live only in a per-user folder, never beside whatever
  // folder the program happens to be started in.
  auto base = platform::app_data_dir();
  if (base.is_relative()) return std::nullopt;
  return base / "Protected";
}

Result<std::string> protected_file(std::string_view name, const std::optional<std::string_view>& data) {
  auto dir = protected_dir();
  if (!dir || !valid_entry_name(name)) return storage_failure();
  if (!data) return read_entry(*dir, name);
  if (data->empty()) return delete_entry(*dir, name);
  return write_entry(*dir, name, *data);
}

Result<platform::FileLock> protected_lock(std::string_view name) {
  auto dir = protected_dir();
  if (!dir || !valid_entry_name(name)) return storage_failure();
  Fd dir_fd;
  switch (open_dir(*dir, dir_fd)) {
    case Found::missing: return platform::FileLock();
    case Found::refused: return storage_failure();
    case Found::ok: break;
  }
  return platform::FileLock(*dir / ("." + std::string(name) + ".lock"));
}

}  // namespace norv::auth
