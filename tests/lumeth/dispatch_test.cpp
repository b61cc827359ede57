// The dispatcher's own rules, the owner check, the preference note through
// the protected store, and local generation against a stand-in for the
// local model server.
#include "lumeth/dispatch.hpp"

#include <gtest/gtest.h>

#include "auth/protected_store.hpp"
#include "auth/session.hpp"
#include "base/sha256.hpp"
#include "lumeth/local_model.hpp"
#include "lumeth/note.hpp"
#include "lumeth_fixtures.hpp"
#include "support/deep_json.hpp"

namespace norv::lumeth {
namespace {

using test::LumethTest;

const std::string connect_first(connect_first_text);

class Dispatch : public LumethTest {
 protected:
  // Calls the dispatcher directly, without the shell's bridge. services() is built anew on each
  // call, so a test can change store_ or model_server_ between two runs and the next run uses the
  // new value. Nobody is signed in until a test does it.
  Result<ordered_json> run(std::string_view action, std::string_view input = "",
                           std::string_view owner = "alice@example.com") {
    return lumeth_dispatch(action, input, owner, services());
  }
};

TEST_F(Dispatch, BoundsTheInputBeforeLookingAtTheAction) {
  // The limit is inclusive: exactly input_limit_bytes passes and one byte more is refused.
  const std::string at_limit(input_limit_bytes, 'a'), over(input_limit_bytes + 1, 'a');
  // The list mixes actions with different needs and one unknown name, speak. They would give
  // different answers if the action were looked at first, so one shared text shows that the length
  // is checked before it.
  for (const char* action : {"stop_voice", "local", "recall", "disconnect", "ollama", "speak"}) {
    EXPECT_EQ(run(action, over), test::refused(shorten_text)) << action;
  }
  EXPECT_EQ(run("stop_voice", at_limit), ordered_json(nullptr));
  EXPECT_EQ(run("local", at_limit), test::refused(local_ai_text));
}

TEST_F(Dispatch, AnswersWithoutAccountOrConnectionWhereTheTableSaysSo) {
  // Signed out, no owner: these still answer.
  EXPECT_EQ(run("stop_voice", "", ""), ordered_json(nullptr));
  EXPECT_EQ(run("disconnect", "", ""), ordered_json(nullptr));
  EXPECT_EQ(run("local", "", ""), test::refused(local_ai_text));
  // Everything else needs a connection; unknown names and other letter cases too.
  for (const char* action : {"speak", "Recall", "tasks", "prepare", "approve", "cancel", "due"}) {
    // An unknown name gets the same answer as a known one while there is no connection. Names are
    // matched by exact case, so "Recall" is not the note action.
    EXPECT_EQ(run(action), test::refused(connect_first)) << action;
  }
}

TEST_F(Dispatch, OwnerCheckAcceptsOnlyTheStoredNorvIdAccount) {
  // One row per stored state: store puts the session in place, then owner is checked against it.
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string owner;
    bool passes;
  };
  // Comparisons are exact: another letter case in the address or one trailing slash on the issuer
  // is enough to fail.
  const Case cases[] = {
      {"same account", [&] { sign_in_as("alice", "alice@example.com"); }, "alice@example.com", true},
      {"no session", [] {}, "alice@example.com", false},
      {"letter case differs", [&] { sign_in_as("alice", "alice@example.com"); }, "Alice@example.com", false},
      {"empty owner", [&] { sign_in_as("alice", "alice@example.com"); }, "", false},
      {"other account", [&] { sign_in_as("bob", "bob@example.com"); }, "alice@example.com", false},
      {"another issuer", [&] { sign_in_as("alice", "alice@example.com", "https://id.elsewhere.invalid"); },
       "alice@example.com", false},
      {"issuer with a trailing slash", [&] { sign_in_as("alice", "alice@example.com", issuer_ + "/"); },
       "alice@example.com", false},
      {"no sub",
       [&] {
         auth::Session s = test::fresh_session(1'900'000'000);
         s.id_token = test::make_id_token({{"iss", issuer_}, {"email", "alice@example.com"}});
         // A failed ASSERT in here leaves only the lambda, not the test, so the loop would still
         // go on to the owner check.
         ASSERT_TRUE(auth::session_store_new(s));
       },
       "alice@example.com", false},
      {"numeric sub",
       [&] {
         auth::Session s = test::fresh_session(1'900'000'000);
         // The subject must be a text; a number is refused just like a missing one.
         s.id_token = test::make_id_token({{"iss", issuer_}, {"email", "alice@example.com"}, {"sub", 7}});
         ASSERT_TRUE(auth::session_store_new(s));
       },
       "alice@example.com", false},
      {"unreadable ID token",
       [&] {
         auth::Session s = test::fresh_session(1'900'000'000);
         s.id_token = "not-a-token";
         ASSERT_TRUE(auth::session_store_new(s));
       },
       "alice@example.com", false},
  };
  for (const auto& c : cases) {
    // Clears what the previous row stored. Without it the "no session" row would find Alice's
    // session from the row before and pass the check.
    ASSERT_TRUE(auth::sign_out());
    c.store();
    auto identity = check_owner(c.owner, services());
    if (c.passes) {
      ASSERT_TRUE(identity) << c.name << ": " << identity.error();
      EXPECT_EQ(identity->sub, "alice");
      // The fingerprint is the SHA-256 of the ID token in hex. A refresh that keeps the ID token
      // therefore keeps the fingerprint, while a new ID token counts as a new session.
      Sha256 hash;
      hash.update(test::stored_session()->id_token);
      EXPECT_EQ(identity->session_fingerprint, hash.hex());
    } else {
      ASSERT_FALSE(identity) << c.name;
      EXPECT_EQ(identity.error(), connect_first) << c.name;
    }
  }
}

TEST_F(Dispatch, AnUnreadableStoredSessionGivesTheStoresOwnText) {
  // Nothing has been stored yet, so the directory is created before the damaged file is written
  // into it.
  std::filesystem::create_directories(*auth::protected_dir());
  test::write_text(*auth::protected_dir() / "session", "garbage");
  auto identity = check_owner("alice@example.com", services());
  ASSERT_FALSE(identity);
  // A damaged session is not treated as a missing one: the store's error passes unchanged through
  // the owner check and the dispatcher.
  EXPECT_NE(identity.error(), connect_first);
  EXPECT_EQ(run("recall"), test::refused(identity.error()));
}

TEST_F(Dispatch, KeepsOneSealedNotePerAccount) {
  sign_in_as("alice", "alice@example.com");
  std::string note_400;
  // Alternates a four-byte and a two-byte character, so 400 characters take 200 * 4 + 200 * 2 =
  // 1200 bytes in UTF-8. The limit must count characters: these 400 fit, and one more x is
  // refused.
  for (int i = 0; i < 400; ++i) note_400 += i % 2 ? "é" : "😀";
  EXPECT_EQ(run("recall"), ordered_json(""));
  EXPECT_EQ(run("erase"), ordered_json(""));  // nothing saved: no error
  EXPECT_EQ(run("remember", note_400), ordered_json(""));
  EXPECT_EQ(run("recall"), ordered_json(note_400));
  EXPECT_EQ(run("remember", note_400 + "x"), test::refused(note_too_long_text));
  // Recall has no use for its input, but the note limit applies to it all the same.
  EXPECT_EQ(run("recall", note_400 + "x"), test::refused(note_too_long_text));

  // The file is named after the account, not readable as it.
  auto stored = auth::protected_file(note_entry_name("alice"), std::nullopt);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, note_400);
  EXPECT_TRUE(note_entry_name("alice").starts_with("memory-"));
  // Seven characters for "memory-" and 64 after it.
  EXPECT_EQ(note_entry_name("alice").size(), 7u + 64u);
  for (const auto& entry : std::filesystem::directory_iterator(*auth::protected_dir())) {
    EXPECT_EQ(entry.path().filename().string().find("alice"), std::string::npos);
    // The first 12 bytes are two whole pairs of the note's characters (6 bytes a pair). Finding
    // them in a file would mean the note was stored in the clear.
    EXPECT_EQ(test::read_text(entry.path()).find(note_400.substr(0, 12)), std::string::npos);
  }

  // Another account on the same computer has its own note.
  sign_in_as("bob", "bob@example.com", {}, "2");
  EXPECT_EQ(run("recall", "", "bob@example.com"), ordered_json(""));
  EXPECT_EQ(run("remember", "Short replies.", "bob@example.com"), ordered_json(""));
  // Bob is the stored account now, so Alice's note cannot be read by naming her as owner. It is
  // still kept, as her next sign-in shows.
  EXPECT_EQ(run("recall", "", "alice@example.com"), test::refused(connect_first));
  sign_in_as("alice", "alice@example.com", {}, "3");
  EXPECT_EQ(run("recall"), ordered_json(note_400));

  // An empty remember deletes, as erase does.
  EXPECT_EQ(run("remember", ""), ordered_json(""));
  EXPECT_EQ(run("recall"), ordered_json(""));
  // Written straight into the store, so that erase has something to remove; the remember above has
  // already emptied the entry. With a value protected_file writes, with nullopt it reads.
  EXPECT_TRUE(auth::protected_file(note_entry_name("alice"), std::string_view("x")));
  EXPECT_EQ(run("erase"), ordered_json(""));
  // An erased entry reads back as an empty text and not as an error, which is why recall can
  // answer "" without a special case for the caller.
  EXPECT_EQ(*auth::protected_file(note_entry_name("alice"), std::nullopt), "");
}

TEST_F(Dispatch, ASessionChangedWhileTheNoteWasUsedIsReported) {
  std::string first = sign_in_as("alice", "alice@example.com");
  auth::Session a = *test::stored_session();
  sign_in_as("alice", "alice@example.com", {}, "2");
  auth::Session b = *test::stored_session();
  // Both sessions belong to Alice and differ in their ID tokens, so what gets noticed is the
  // changed session, not another account.
  ASSERT_NE(a.id_token, b.id_token);
  // The check before the write has to see the first session and the check after it the second;
  // otherwise the note would not be written or the change not reported.
  test::SwitchingStore switching(a, b, 1);
  store_ = &switching;
  EXPECT_EQ(run("remember", "Mornings only."), test::refused(connect_first));
  // The switching store is a local object, so the pointer is cleared before the recall, which then
  // uses the real store with the second session in it. The note is found there because it is filed
  // by account, not by token.
  store_ = nullptr;
  // The write had already happened.
  EXPECT_EQ(run("recall"), ordered_json("Mornings only."));
}

TEST_F(Dispatch, ANoteThatIsNotUtf8IsNotShown) {
  sign_in_as("alice", "alice@example.com");
  // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it. The bytes are stored directly
  // to get past the dispatcher.
  ASSERT_TRUE(auth::protected_file(note_entry_name("alice"), std::string_view("\xC3(")));
  EXPECT_EQ(run("recall"), test::refused(note_unreadable_text));
}

TEST_F(Dispatch, ANoteForAnotherOwnerReadsNothing) {
  sign_in_as("alice", "alice@example.com");
  ASSERT_TRUE(run("remember", "Mornings only."));
  EXPECT_EQ(run("recall", "", "bob@example.com"), test::refused(connect_first));
  EXPECT_EQ(run("erase", "", "bob@example.com"), test::refused(connect_first));
  // The note is still whole, so the refused erase deleted nothing.
  EXPECT_EQ(run("recall"), ordered_json("Mornings only."));
}

class LocalGeneration : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    model_server_ = model_.address();
  }
  test::ModelServer model_;
};

TEST_F(LocalGeneration, SendsTheFixedRequestToThePreferredLocalModel) {
  // The second choice is listed first, yet qwen3:8b is expected: preference decides, not list
  // order. Names with another letter case or a suffix do not match, and a null remote_host does
  // not make a model remote.
  model_.set_tags(R"({"models":[{"name":"gemma4:12b-it-q4_K_M"},{"name":"qwen3:8b","remote_host":"https://far"},)"
                  R"({"name":"Qwen3:8b"},{"name":"qwen3:8b-q8"},{"name":"qwen3:8b","remote_host":null}]})");
  model_.set_generate(R"({"response":" Two tasks are due. ","done":true})");
  // The line break, quotes and accented letter make the prompt go through JSON escaping on its way
  // to the server.
  const std::string prompt = "Summarise:\n\"x\" \u00e9";
  // No owner and signed out: generation needs neither.
  EXPECT_EQ(run("ollama", prompt, ""), ordered_json(" Two tasks are due. "));
  auto requests = model_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/tags");
  EXPECT_EQ(requests[1].path, "/api/generate");
  // Member types matter to the server: integer, float, booleans.
  const std::string expected = R"({"model":"qwen3:8b","options":{"num_predict":480,"temperature":0.0},"prompt":)" +
                               json(prompt).dump() + R"(,"stream":false,"system":)" +
                               json(std::string(lumeth_system_prompt)).dump() + R"(,"think":false})";
  // Compared as text because parsed JSON would treat 0 and 0.0 as equal and hide a changed number
  // type. The members are in alphabetical order, as json writes them.
  EXPECT_EQ(requests[1].body, expected);
  // Pins the prompt's length in bytes, so an edit that changes it fails here until the number is
  // updated too.
  EXPECT_EQ(lumeth_system_prompt.size(), 392u);
}

TEST_F(LocalGeneration, FallsBackAndFailsWithItsTexts) {
  const std::string start(start_model_text), failed(generation_failed_text);
  // An empty model means that the row does not check which model was asked.
  struct Case {
    const char* name;
    std::string tags;
    int tags_status;
    std::string generate;
    int generate_status;
    Result<std::string> answer;
    std::string model = "";
  };
  // Only an error status from the generation call gives the "failed" text; an unusable list or
  // reply gives the "start" text. A remote_model member excludes a model even when it is an empty
  // string. The deeply nested rows carry otherwise good data, so it is the depth that must be
  // refused, without exhausting the stack.
  const Case cases[] = {
      {"only the second choice", R"({"models":[{"name":"gemma4:12b-it-q4_K_M"}]})", 200, R"({"response":"ok"})", 200,
       "ok", "gemma4:12b-it-q4_K_M"},
      {"remote_model excludes", R"({"models":[{"name":"qwen3:8b","remote_model":""}]})", 200, "", 200, fail(start)},
      {"empty list", R"({"models":[]})", 200, "", 200, fail(start)},
      {"models not an array", R"({"models":{}})", 200, "", 200, fail(start)},
      {"list not JSON", "<html>", 200, "", 200, fail(start)},
      {"list refused", R"({"models":[{"name":"qwen3:8b"}]})", 500, "", 200, fail(start)},
      {"generation refused", R"({"models":[{"name":"qwen3:8b"}]})", 200, R"({"error":"oom"})", 500, fail(failed)},
      {"reply not JSON", R"({"models":[{"name":"qwen3:8b"}]})", 200, "oops", 200, fail(start)},
      {"blank reply", R"({"models":[{"name":"qwen3:8b"}]})", 200, "{\"response\":\" \\n\\t \"}", 200, fail(start)},
      {"reply not a text", R"({"models":[{"name":"qwen3:8b"}]})", 200, R"({"response":3})", 200, fail(start)},
      {"list nested 200,000 deep", R"({"models":[{"name":"qwen3:8b"}],"x":)" + test::nested_objects(200'000) + "}",
       200, "", 200, fail(start)},
      {"reply nested 1,000,000 deep", R"({"models":[{"name":"qwen3:8b"}]})", 200,
       R"({"response":"ok","x":)" + test::nested_arrays(1'000'000) + "}", 200, fail(start)},
  };
  for (const auto& c : cases) {
    // One server serves all rows, so both replies are set anew each time, even where the
    // generation call is not expected.
    model_.set_tags(c.tags, c.tags_status);
    model_.set_generate(c.generate, c.generate_status);
    auto answer = generate_locally("hi", services());
    EXPECT_EQ(answer, c.answer) << c.name;
    if (!c.model.empty()) {
      // After a successful answer the last request is the generation call, whose body names the
      // chosen model.
      auto last = model_.requests().back();
      EXPECT_EQ(json::parse(last.body)["model"], c.model) << c.name;
    }
  }
}

TEST_F(Dispatch, NoModelServerListeningGivesTheStartText) {
  model_server_ = "http://127.0.0.1:9";  // discard port: nothing listens
  EXPECT_EQ(run("ollama", "hi", ""), test::refused(start_model_text));
}

}  // namespace
}  // namespace norv::lumeth
