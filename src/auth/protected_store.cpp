#include "auth/protected_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "catalog/load.hpp"
#include "base/base64url.hpp"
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

enum class FileRead { ok, missing, failed };

// Reads at most limit + 1 bytes, so an oversized file is told without
// reading all of it.
FileRead read_bounded(const fs::path& path, size_t limit, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? FileRead::missing : FileRead::failed;
  out.clear();
  char buf[16384];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return FileRead::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return FileRead::ok;
}

Status write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

enum class KeyState { ok, missing, short_or_bad };

KeyState read_key(const fs::path& path, Key& key) {
  std::string bytes;
  switch (read_bounded(path, key_size, bytes)) {
    case FileRead::missing: return KeyState::missing;
    case FileRead::failed: return KeyState::short_or_bad;
    case FileRead::ok: break;
  }
  if (bytes.size() != key_size) return KeyState::short_or_bad;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  sodium_memzero(bytes.data(), bytes.size());
  return KeyState::ok;
}

// Makes the key under a private name, then links it into place: the link
// fails when another process got there first, so two starters never end up
// with two keys, and the key file never exists half-written.
Status mint_key(const fs::path& dir, const fs::path& key_path) {
  auto token = random_token();
  if (!token) return fail(token.error());
  Key key;
  if (auto st = random_bytes(key.data(), key.size()); !st) return st;
  fs::path temp = dir / (std::string(key_file_name) + "." + *token);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(platform::os_error_text(errno));
  Status written = write_all(fd, key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  if (written && ::fsync(fd) != 0) written = fail(platform::os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(platform::os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  int linked = ::link(temp.c_str(), key_path.c_str());
  int link_err = errno;
  if (linked != 0 && link_err != EEXIST && (link_err == EPERM || link_err == EOPNOTSUPP || link_err == ENOSYS)) {
    // A file system without hard links: claim the name exclusively and
    // write in place; a reader that sees it short waits for the writer.
    ::unlink(temp.c_str());
    int kfd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (kfd < 0) return errno == EEXIST ? Status{} : fail(platform::os_error_text(errno));
    Key fresh;
    if (auto st = random_bytes(fresh.data(), fresh.size()); !st) {
      ::close(kfd);
      ::unlink(key_path.c_str());
      return st;
    }
    Status st = write_all(kfd, fresh.data(), fresh.size());
    sodium_memzero(fresh.data(), fresh.size());
    if (st && ::fsync(kfd) != 0) st = fail(platform::os_error_text(errno));
    ::close(kfd);
    return st;
  }
  ::unlink(temp.c_str());
  if (linked != 0 && link_err != EEXIST) return fail(platform::os_error_text(link_err));
  return {};
}

// The folder's key; with create, made when there is none yet.
Result<Key> load_key(const fs::path& dir, bool create) {
  fs::path key_path = dir / key_file_name;
  Key key;
  bool minted = false;
  // A short key file is one another process is still writing: wait a little.
  for (int attempt = 0; attempt < 100; ++attempt) {
    switch (read_key(key_path, key)) {
      case KeyState::ok: return key;
      case KeyState::missing:
        if (!create || minted) return storage_failure();
        if (auto st = mint_key(dir, key_path); !st) {
          if (st.error().starts_with("no system randomness")) return fail(st.error());
          return storage_failure();
        }
        minted = true;
        continue;
      case KeyState::short_or_bad:
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
    }
  }
  return storage_failure();
}

Result<std::string> read_entry(const fs::path& dir, std::string_view name) {
  std::string sealed;
  switch (read_bounded(dir / std::string(name), protected_max_bytes, sealed)) {
    case FileRead::missing: return std::string();
    case FileRead::failed: return storage_failure();
    case FileRead::ok: break;
  }
  if (sealed.empty() || sealed.size() > protected_max_bytes) return storage_failure();
  if (sealed.size() < seal_overhead || !sodium_ready()) return storage_failure();
  auto key = load_key(dir, false);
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
  auto key = load_key(dir, true);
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
  fs::path path = dir / std::string(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return storage_failure();
  return std::string();
}

}  // namespace

std::optional<fs::path> protected_dir() {
  // Sealed entries live only in a per-user folder, never beside whatever
  // folder the program happens to be started in.
  auto base = catalog::app_data_dir();
  if (base.is_relative()) return std::nullopt;
  return base / "Protected";
}

Status random_bytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, chunk) != 1) {
      unsigned long code = ERR_get_error();
      char why[256] = "the random generator is not seeded";
      if (code != 0) ERR_error_string_n(code, why, sizeof why);
      return fail(std::string("no system randomness: ") + why);
    }
    p += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return {};
}

Result<std::string> random_token() {
  std::array<unsigned char, 24> bytes;
  if (auto st = random_bytes(bytes.data(), bytes.size()); !st) return fail(st.error());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> protected_file(std::string_view name, const std::optional<std::string_view>& data) {
  auto dir = protected_dir();
  if (!dir || !valid_entry_name(name)) return storage_failure();
  if (!data) return read_entry(*dir, name);
  if (data->empty()) return delete_entry(*dir, name);
  return write_entry(*dir, name, *data);
}

}  // namespace norv::auth
