/*
 * Exercises a per-user store of small sealed entries, mostly through protected_file, whose second
 * argument picks the operation: std::nullopt reads, an empty view deletes and any other view
 * writes. A read returns the content; a write, a delete or a missing entry gives an empty string,
 * and failures carry one fixed text. The fixture gives each test its own home folder, and the
 * tests then inspect, damage or swap files behind the store's back. Entries are sealed with a key
 * kept in the same folder, so many tests store something first to have both a key and an entry to
 * spoil.
 */
#include "auth/protected_store.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "auth_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace norv::auth {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string storage_error(protected_storage_error);

class ProtectedStore : public ::testing::Test {
 protected:
  void SetUp() override { test::use_local_app_data(home_); }
  fs::path dir() const { return home_ / "digital.norv.suite" / "Protected"; }
  // Hidden names are listed too, so a left-over temporary file or a second key shows up. The
  // iterator throws when the folder does not exist, so call this after a first write.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }
  static unsigned mode(const fs::path& p) {
    // Zeroed, so a path that stat cannot reach gives mode 0, which matches none of the expected
    // modes.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  TempDir home_;
};

TEST_F(ProtectedStore, WritesWholeSealedPrivateFilesAndReadsThemBack) {
  EXPECT_EQ(protected_file("session", std::nullopt), std::string()) << "never written";
  EXPECT_EQ(protected_file("session", std::string_view()), std::string()) << "delete without a folder";
  EXPECT_FALSE(fs::exists(dir())) << "reads and deletes create nothing";

  const std::string secret = R"({"id_token":"secret-token"})";
  ASSERT_EQ(protected_file("session", std::string_view(secret)), std::string());
  EXPECT_EQ(protected_file("session", std::nullopt), secret);
  std::string on_disk = test::read_text(dir() / "session");
  EXPECT_EQ(on_disk.find("secret-token"), std::string::npos) << "sealed, not plain";
  EXPECT_EQ(files(), (std::set<std::string>{".seal-key", "session"})) << "no temporary file left";
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(dir() / "session"), 0600u);
  EXPECT_EQ(mode(dir() / ".seal-key"), 0600u);

  ASSERT_EQ(protected_file("session", std::string_view("second")), std::string());
  EXPECT_EQ(protected_file("session", std::nullopt), "second");
  // An optional holding an empty view deletes, while std::nullopt only reads. A deleted entry then
  // reads the same as one that was never written.
  ASSERT_EQ(protected_file("session", std::string_view()), std::string());
  EXPECT_EQ(protected_file("session", std::nullopt), std::string());
  EXPECT_TRUE(fs::exists(dir())) << "the folder stays";
}

TEST_F(ProtectedStore, RefusesDamagedForeignAndEmptyFiles) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  // The foreign key below has 32 bytes, the length of a real one, so its length gives nothing away
  // and the opening of the entry itself has to fail.
  const Case cases[] = {
      {"a tampered byte",
       [&] {
         std::string sealed = test::read_text(dir() / "session");
         // Flips one bit and keeps the length, so only a check of the content can notice.
         sealed[sealed.size() / 2] ^= 0x01;
         test::write_text(dir() / "session", sealed);
       }},
      {"another key", [&] { test::write_text(dir() / ".seal-key", std::string(32, 'k')); }},
      {"no key at all", [&] { fs::remove(dir() / ".seal-key"); }},
      {"a zero-length file", [&] { test::write_text(dir() / "session", ""); }},
      {"a truncated file", [&] { test::write_text(dir() / "session", test::read_text(dir() / "session").substr(0, 20)); }},
  };
  for (const auto& c : cases) {
    // A new folder brings a new key and entry, so the damage of one case does not carry into the
    // next.
    fs::remove_all(dir());
    ASSERT_TRUE(protected_file("session", std::string_view("payload")));
    c.damage();
    auto read = protected_file("session", std::nullopt);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), storage_error) << c.what;
    EXPECT_TRUE(fs::exists(dir() / "session")) << c.what << ": the caller decides about the file";
  }
}

TEST_F(ProtectedStore, RefusesWritesWhoseSealedFormWouldNotReadBack) {
  ASSERT_TRUE(protected_file("session", std::string_view("old")));
  // The limit applies to the sealed form, which is longer than the payload, so even
  // protected_max_bytes - 39 is refused. The size accepted below is one byte less, which pins the
  // boundary from both sides.
  for (size_t size : {protected_max_bytes + 1, protected_max_bytes, protected_max_bytes - 39}) {
    std::string big(size, 'x');
    auto r = protected_file("session", std::string_view(big));
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error(), storage_error);
    EXPECT_EQ(protected_file("session", std::nullopt), "old") << "nothing changed on disk";
  }
  std::string largest(protected_max_bytes - 40, 'y');
  ASSERT_TRUE(protected_file("session", std::string_view(largest)));
  EXPECT_EQ(protected_file("session", std::nullopt), largest);
  EXPECT_EQ(files(), (std::set<std::string>{".seal-key", "session"}));
}

TEST_F(ProtectedStore, FailedWriteLeavesNoTemporaryAndTheOldEntry) {
  ASSERT_TRUE(protected_file("keep", std::string_view("kept")));
  // A folder in the entry's place makes the final rename fail.
  fs::create_directories(dir() / "session" / "inside");
  auto r = protected_file("session", std::string_view("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), storage_error);
  // Here "session" is the folder made above; a temporary file left behind would be a fourth name.
  EXPECT_EQ(files(), (std::set<std::string>{".seal-key", "keep", "session"}));
  EXPECT_EQ(protected_file("keep", std::nullopt), "kept");
}

TEST_F(ProtectedStore, FailsEverywhereWithoutAPerUserFolder) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // A read, a delete and a write, in that order. With no folder to look in, the read and the
  // delete are errors too, whereas a missing entry in a known home gives an empty string.
  for (auto data : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                    std::optional<std::string_view>("x")}) {
    auto r = protected_file("session", data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), storage_error);
  }
}

// The threads write different entries into a home without a key, so what they race for is the
// creation of the key. If two of them sealed with different keys, only one key could remain and
// the other's entry would not open below.
TEST_F(ProtectedStore, ConcurrentFirstWritersShareOneKey) {
  constexpr int writers = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    threads.emplace_back([i] {
      std::string value = "value-" + std::to_string(i);
      EXPECT_TRUE(protected_file("entry-" + std::to_string(i), std::string_view(value)));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < writers; ++i) {
    EXPECT_EQ(protected_file("entry-" + std::to_string(i), std::nullopt), "value-" + std::to_string(i));
  }
  auto names = files();
  EXPECT_EQ(names.size(), writers + 1u) << "entries and one key, nothing else";
}

TEST_F(ProtectedStore, WaitsForAKeyFileThatIsStillBeingWritten) {
  ASSERT_TRUE(protected_file("session", std::string_view("payload")));
  std::string key = test::read_text(dir() / ".seal-key");
  // Ten of the 32 bytes look like a key caught halfway through a write. The read has to keep
  // trying for longer than the 100 ms the other thread sleeps, but not forever:
  // AStoreReplacesADamagedKey expects a key that stays short to be refused.
  test::write_text(dir() / ".seal-key", key.substr(0, 10));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::write_text(dir() / ".seal-key", key);
  });
  auto r = protected_file("session", std::nullopt);
  // Joined before anything else can end the test, because destroying a std::thread that is still
  // joinable terminates the process.
  writer.join();
  EXPECT_EQ(r, std::string("payload"));
}

TEST_F(ProtectedStore, RefusesNamesThatLeaveTheFolderOrReachTheKey) {
  // Taken as paths from the entry folder, these lead to its parent, to the key itself, to the
  // folder and into a subfolder. Storing under ".seal-key" would make the other entries
  // unreadable.
  for (const char* name : {"../escape", ".seal-key", "", "a/b"}) {
    auto r = protected_file(name, std::string_view("x"));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), storage_error);
  }
  EXPECT_FALSE(fs::exists(home_ / "digital.norv.suite" / "escape"));
}

// Nothing sealed under an unreadable key can be opened, so a store replaces
// such a key (and a sign-in repairs the account) instead of failing for good.
TEST_F(ProtectedStore, AStoreReplacesADamagedKey) {
  struct Case {
    const char* what;
    std::string key;
  };
  // Lengths 0, 5 and 33, on both sides of the 32 bytes a key has. A wrong key of the right length
  // is another matter: it shows only when an entry fails to open.
  const Case cases[] = {{"an empty key file", ""}, {"a short key file", "short"}, {"a long key file", std::string(33, 'k')}};
  for (const auto& c : cases) {
    fs::remove_all(dir());
    ASSERT_TRUE(protected_file("session", std::string_view("old")));
    test::write_text(dir() / ".seal-key", c.key);
    auto read = protected_file("session", std::nullopt);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), storage_error);
    ASSERT_EQ(protected_file("session", std::string_view("new")), std::string()) << c.what;
    EXPECT_EQ(protected_file("session", std::nullopt), std::string("new")) << c.what;
    EXPECT_EQ(fs::file_size(dir() / ".seal-key"), 32u) << c.what;
    EXPECT_EQ(mode(dir() / ".seal-key"), 0600u) << c.what;
    EXPECT_EQ(files(), (std::set<std::string>{".seal-key", "session"})) << c.what;
  }
}

// Runs a store operation that must not wait on a FIFO; when it does, the
// FIFOs are opened for writing so the test ends instead of hanging.
Result<std::string> within_seconds(const std::function<Result<std::string>()>& op, const std::vector<fs::path>& fifos,
                                   bool& hung) {
  // Needs its own thread from the start: a deferred task would run only in get(), and wait_for
  // would not report it as ready.
  auto running = std::async(std::launch::async, op);
  hung = running.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (hung) {
    // A reader stuck in opening a FIFO wakes when a writer opens it, and the close then gives it
    // end of file. With O_NONBLOCK this open fails instead of waiting when nobody reads. It must
    // come before get(), which waits without a limit.
    for (const auto& f : fifos) ::close(::open(f.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return running.get();
}

TEST_F(ProtectedStore, UsesOnlyRegularFilesAndMakesOpenOnesPrivate) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool readable;  // the entry still reads back afterwards
    std::vector<fs::path> fifos;
  };
  // The first three cases only loosen permissions, which a read tightens again before it succeeds.
  // The others put a FIFO or a link in the place of a file or folder, and that is refused.
  const Case cases[] = {
      {"a folder open to everyone", [&] { fs::permissions(dir(), fs::perms::all); }, true, {}},
      {"an entry others may read", [&] { fs::permissions(dir() / "session", fs::perms(0644)); }, true, {}},
      {"a key others may change", [&] { fs::permissions(dir() / ".seal-key", fs::perms(0666)); }, true, {}},
      {"a FIFO as the entry",
       [&] {
         fs::remove(dir() / "session");
         ASSERT_EQ(::mkfifo((dir() / "session").c_str(), 0600), 0);
       },
       false, {dir() / "session"}},
      {"a FIFO as the key",
       [&] {
         fs::remove(dir() / ".seal-key");
         ASSERT_EQ(::mkfifo((dir() / ".seal-key").c_str(), 0600), 0);
       },
       false, {dir() / ".seal-key"}},
      {"a link as the entry",
       [&] {
         fs::rename(dir() / "session", home_ / "elsewhere");
         // The moved file is intact and its key is unchanged, so the refusal comes from the link
         // and not from the content.
         fs::create_symlink(home_ / "elsewhere", dir() / "session");
       },
       false, {}},
      {"a link as the folder",
       [&] {
         fs::rename(dir(), home_ / "other-folder");
         fs::create_directory_symlink(home_ / "other-folder", dir());
       },
       false, {}},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link itself and not its target, so what the link cases moved out of the
    // folder is removed by its own name.
    fs::remove_all(dir());
    fs::remove_all(home_ / "other-folder");
    fs::remove(home_ / "elsewhere");
    ASSERT_TRUE(protected_file("session", std::string_view("payload")));
    c.change();
    bool hung = false;
    auto read = within_seconds([] { return protected_file("session", std::nullopt); }, c.fifos, hung);
    EXPECT_FALSE(hung) << c.what << ": the read waited on a FIFO";
    if (c.readable) {
      EXPECT_EQ(read, std::string("payload")) << c.what;
      // Nothing is written after the change, so the read alone has to restore the modes.
      EXPECT_EQ(mode(dir()), 0700u) << c.what;
      EXPECT_EQ(mode(dir() / "session"), 0600u) << c.what;
      EXPECT_EQ(mode(dir() / ".seal-key"), 0600u) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error(), storage_error) << c.what;
    }
  }
}

// What another user owns in the folder could have been planted there (a key
// and session of theirs would sign this user in as someone else).
TEST_F(ProtectedStore, RefusesAFolderKeyOrEntryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const uid_t other = 65534;
  struct Case {
    const char* what;
    std::function<fs::path()> target;
    // False for the entry, since a store puts a new file in its place. A foreign key is not
    // replaced, unlike a damaged one.
    bool write_refused;
  };
  const Case cases[] = {
      {"the folder", [&] { return dir(); }, true},
      {"the key", [&] { return dir() / ".seal-key"; }, true},
      {"the entry", [&] { return dir() / "session"; }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    ASSERT_TRUE(protected_file("session", std::string_view("payload")));
    // Contents and modes stay valid, and root can open the files whoever owns them, so the refusal
    // has to come from a check of the owner.
    ASSERT_EQ(::chown(c.target().c_str(), other, other), 0) << c.what;
    auto read = protected_file("session", std::nullopt);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), storage_error) << c.what;
    auto write = protected_file("session", std::string_view("mine"));
    if (c.write_refused) {
      ASSERT_FALSE(write) << c.what;
      EXPECT_EQ(write.error(), storage_error) << c.what;
      if (c.target() == dir()) {
        EXPECT_FALSE(protected_lock("session")) << "the lock lives in the folder";
      }
    } else {
      EXPECT_EQ(write, std::string()) << c.what << ": the entry is replaced by one of ours";
      EXPECT_EQ(protected_file("session", std::nullopt), std::string("mine")) << c.what;
    }
  }
  // The loop covers reads and writes; a delete in a foreign folder has to fail as well.
  fs::remove_all(dir());
  ASSERT_TRUE(protected_file("session", std::string_view("payload")));
  ASSERT_EQ(::chown(dir().c_str(), other, other), 0);
  auto removed = protected_file("session", std::string_view());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), storage_error);
}

}  // namespace
}  // namespace norv::auth
