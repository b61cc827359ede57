#include "auth/protected_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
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
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }
  static unsigned mode(const fs::path& p) {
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
  ASSERT_EQ(protected_file("session", std::string_view()), std::string());
  EXPECT_EQ(protected_file("session", std::nullopt), std::string());
  EXPECT_TRUE(fs::exists(dir())) << "the folder stays";
}

TEST_F(ProtectedStore, RefusesDamagedForeignAndEmptyFiles) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"a tampered byte",
       [&] {
         std::string sealed = test::read_text(dir() / "session");
         sealed[sealed.size() / 2] ^= 0x01;
         test::write_text(dir() / "session", sealed);
       }},
      {"another key", [&] { test::write_text(dir() / ".seal-key", std::string(32, 'k')); }},
      {"no key at all", [&] { fs::remove(dir() / ".seal-key"); }},
      {"a zero-length file", [&] { test::write_text(dir() / "session", ""); }},
      {"a truncated file", [&] { test::write_text(dir() / "session", test::read_text(dir() / "session").substr(0, 20)); }},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(files(), (std::set<std::string>{".seal-key", "keep", "session"}));
  EXPECT_EQ(protected_file("keep", std::nullopt), "kept");
}

TEST_F(ProtectedStore, FailsEverywhereWithoutAPerUserFolder) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  for (auto data : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                    std::optional<std::string_view>("x")}) {
    auto r = protected_file("session", data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), storage_error);
  }
}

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
  test::write_text(dir() / ".seal-key", key.substr(0, 10));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::write_text(dir() / ".seal-key", key);
  });
  auto r = protected_file("session", std::nullopt);
  writer.join();
  EXPECT_EQ(r, std::string("payload"));
}

TEST_F(ProtectedStore, RefusesNamesThatLeaveTheFolderOrReachTheKey) {
  for (const char* name : {"../escape", ".seal-key", "", "a/b"}) {
    auto r = protected_file(name, std::string_view("x"));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), storage_error);
  }
  EXPECT_FALSE(fs::exists(home_ / "digital.norv.suite" / "escape"));
}

TEST(RandomToken, Is32UrlSafeCharactersAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = random_token();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 32u);
    EXPECT_TRUE(std::all_of(t->begin(), t->end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    })) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace norv::auth
