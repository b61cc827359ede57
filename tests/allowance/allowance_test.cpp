/*
 * Tests the helpers that format credits, name apps and read integers, then the allowance and
 * voucher calls as a whole. A fixture signs a user in at the test realm, stores that session in
 * memory and points the services at a fake gateway, so a call runs from the stored session through
 * a token to an HTTP request. The gateway keeps the bodies of the requests it accepted, which lets
 * the tests tell a refusal made locally from one caused by the reply.
 */
#include "allowance/allowance.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "hub_fixtures.hpp"
#include "support/deep_json.hpp"

namespace norv::allowance {
namespace {

using test::repeat;

// One credit is a hundredth of a rand, so 1234 gives R12.34, and a minus sign goes before the R.
// INT64_MIN is here because its magnitude does not fit in int64_t, so plain negation would
// overflow.
TEST(FormatCredits, HundredthsAsRandWithTwoDecimals) {
  const std::pair<int64_t, std::string> cases[] = {{0, "R0.00"},       {5, "R0.05"},    {1234, "R12.34"},
                                                   {-250, "-R2.50"},   {100, "R1.00"},
                                                   {INT64_MIN, "-R92233720368547758.08"},
                                                   {INT64_MAX, "R92233720368547758.07"}};
  for (const auto& [credits, text] : cases) EXPECT_EQ(format_credits(credits), text) << credits;
}

// Known keys match in capitals as well as in small letters. Capitalising can lengthen a name, as
// sharp s becomes SS. The 60-letter key is cut to 40 characters: Q, 38 more letters and the
// ellipsis.
TEST(AppDisplayName, KnownKeysFixedNamesOthersCleanedAndCapitalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"lms", "Norv LMS"},       {"LMS", "Norv LMS"},       {"corvel", "Corv\u00e9l"}, {"CORV\u00e9L", "Corv\u00e9l"},
      {"calyra", "Quorvane"},    {"Quorvane", "Quorvane"},  {"suite", "Norv Suite"},   {"ulvra", "Ulvra"},
      {"", "Another app"},       {" \t", "Another app"},    {"x-app", "X-app"},        {"\u00dfeta", "SSeta"},
      {"\u00e9t\u00e9", "\u00c9t\u00e9"},
      {std::string(60, 'q'), "Q" + std::string(38, 'q') + "\u2026"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(app_display_name(key), name) << key;
}

// Fractions go down, not toward zero: -0.5 gives -1, and 62.9 gives 62. Values outside the int64_t
// range stop at its ends, the unsigned 2^64-1 included. Text holding a number gives none, just as
// a missing member does.
TEST(IntMember, IntegersKeptFractionsFlooredAndSaturated) {
  const json o = json::parse(R"({"i":-7,"u":18446744073709551615,"f":62.9,"n":-0.5,"big":1e300,"t":"5","huge":-1e300})");
  EXPECT_EQ(int_member(o, "i"), -7);
  EXPECT_EQ(int_member(o, "u"), INT64_MAX);
  EXPECT_EQ(int_member(o, "f"), 62);
  EXPECT_EQ(int_member(o, "n"), -1);
  EXPECT_EQ(int_member(o, "big"), INT64_MAX);
  EXPECT_EQ(int_member(o, "huge"), INT64_MIN);
  EXPECT_EQ(int_member(o, "t"), std::nullopt);
  EXPECT_EQ(int_member(o, "missing"), std::nullopt);
}

// The AI gateway: checks each access token at the provider, then answers
// what the test set.
class FakeGateway {
 public:
  // One handler serves both routes, so the reply set last applies to whichever is called. The
  // realm is held by reference and must outlive the gateway.
  explicit FakeGateway(const test::Realm& realm) : realm_(realm) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      auto bearer = test::bearer_of(req);
      // Leaves before the body is recorded, so bodies() counts only requests that came with a
      // valid token.
      if (!bearer || !realm_.access_token_valid(*bearer)) {
        res.status = 401;
        return;
      }
      // The server answers on another thread than the one that calls set() and bodies(), so the
      // reply and the record are touched only under the lock.
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.get("/v1/me/allowance", handler);
    server_.post("/v1/me/vouchers/redeem", handler);
    server_.start();
  }
  void set(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::string origin() const { return server_.origin(); }

 private:
  const test::Realm& realm_;
  test::FakeServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::vector<std::string> bodies_;
};

// Gives each test a signed-in user, a gateway of its own and services that join the two.
// GoogleTest builds a new fixture object for each test, so changes to the store or the services do
// not carry over.
class Allowance : public ::testing::Test {
 protected:
  void SetUp() override {
    realm_ = test::Realm::get();
    // GTEST_SKIP returns from SetUp and the test body is not run, so the tests can use realm_ and
    // gateway_ without a check.
    if (!realm_) GTEST_SKIP() << *test::Realm::unavailable();
    gateway_.emplace(*realm_);
    store_.put(realm_->sign_in("alice"));
    services_ = test::test_services(dir_, store_, realm_->refresher());
    // Must follow the assignment above, which replaces the whole struct.
    services_.gateway_origin = gateway_->origin();
  }
  const test::Realm* realm_ = nullptr;
  std::optional<FakeGateway> gateway_;
  test::TempDir dir_;
  test::MemoryStore store_;
  hub::Services services_;
};

TEST_F(Allowance, GatewayRepliesInEveryState) {
  struct Case {
    const char* what;
    int status;
    std::string reply;
    std::string answer;
  };
  // In the full reply, percentLeft 62.9 is rounded down to 62 and the line break in resetsAt
  // becomes a space. Entries in perApp that are text, negative or below one credit are dropped,
  // and 1e300 stops at INT64_MAX. The rest are sorted by credits, highest first, with A before B
  // at 5 each. Of a limit of 1000, 9 credits are 0.9%, shown as under 1%; in the next case 999
  // gives 99%, and 3000 is held at 100%.
  const Case cases[] = {
      {"full reply", 200,
       R"({"free":{"percentLeft":62.9,"limitCredits":1000},"resetsAt":"2027-01-01\nT00:00Z","balanceCredits":1234,
          "spentThisMonth":{"perApp":{"b":5,"a":5,"x":9,"LMS":1,"tiny":0.5,"neg":-3,"s":"7","max":1e300}},
          "appBalances":{"vossik":3000,"calyra":10}})",
       R"({"data":{"appBalances":[{"credits":3000,"name":"Vossik","text":"R30.00"},{"credits":10,"name":"Quorvane","text":"R0.10"}],)"
       R"("balanceCredits":1234,"balanceText":"R12.34","percentLeft":62,"perApp":[)"
       R"({"credits":9223372036854775807,"name":"Max","share":"100%","text":"R92233720368547758.07"},)"
       R"({"credits":9,"name":"X","share":"under 1%","text":"R0.09"},{"credits":5,"name":"A","share":"under 1%","text":"R0.05"},)"
       R"({"credits":5,"name":"B","share":"under 1%","text":"R0.05"},{"credits":1,"name":"Norv LMS","share":"under 1%","text":"R0.01"}],)"
       R"("resetsAt":"2027-01-01 T00:00Z"},"state":"ok"})"},
      {"shares of a 1000 limit", 200,
       R"({"free":{"percentLeft":150,"limitCredits":1000},"spentThisMonth":{"perApp":{"a":10,"b":3000,"c":999}}})",
       R"({"data":{"appBalances":[],"balanceCredits":0,"balanceText":null,"percentLeft":100,"perApp":[)"
       R"({"credits":3000,"name":"B","share":"100%","text":"R30.00"},{"credits":999,"name":"C","share":"99%","text":"R9.99"},)"
       R"({"credits":10,"name":"A","share":"1%","text":"R0.10"}],"resetsAt":null},"state":"ok"})"},
      {"no limit: no shares", 200,
       R"({"free":{"percentLeft":-5,"limitCredits":0},"resetsAt":5,"balanceCredits":-9,"spentThisMonth":{"perApp":{"a":10}}})",
       R"({"data":{"appBalances":[],"balanceCredits":0,"balanceText":null,"percentLeft":0,"perApp":[)"
       R"({"credits":10,"name":"A","share":null,"text":"R0.10"}],"resetsAt":null},"state":"ok"})"},
      {"lms and LMS keep their key order", 200, R"({"free":{"percentLeft":1},"appBalances":{"lms":4,"LMS":4}})",
       R"({"data":{"appBalances":[{"credits":4,"name":"Norv LMS","text":"R0.04"},{"credits":4,"name":"Norv LMS","text":"R0.04"}],)"
       R"("balanceCredits":0,"balanceText":null,"percentLeft":1,"perApp":[],"resetsAt":null},"state":"ok"})"},
      {"no free", 200, R"({"balanceCredits":5})", R"({"data":null,"state":"hidden"})"},
      {"free as a list", 200, R"({"free":[1]})", R"({"data":null,"state":"hidden"})"},
      {"percentLeft as text", 200, R"({"free":{"percentLeft":"5"}})", R"({"data":null,"state":"hidden"})"},
      {"server error", 500, R"({"free":{"percentLeft":5}})", R"({"data":null,"state":"hidden"})"},
      {"401 is hidden, not signed out", 401, "{}", R"({"data":null,"state":"hidden"})"},
      {"not JSON", 200, "<html>", R"({"data":null,"state":"hidden"})"},
      {"nested 100,000 deep", 200, R"({"free":{"percentLeft":5,"limitCredits":)" + test::nested_arrays(100'000) + "}}",
       R"({"data":null,"state":"hidden"})"},
  };
  for (const auto& c : cases) {
    gateway_->set(c.status, c.reply);
    // Parsing and dumping the expected text removes its layout, so only the content is compared.
    EXPECT_EQ(allowance_load(services_, unix_now_secs()).dump(), json::parse(c.answer).dump()) << c.what;
  }
  EXPECT_EQ(gateway_->bodies().size(), std::size(cases)) << "every call reached the gateway with a valid token";
  // Without a session the state is signed_out, while a 401 from the gateway stays hidden.
  store_.put(std::nullopt);
  EXPECT_EQ(allowance_load(services_, unix_now_secs()).dump(), R"({"data":null,"state":"signed_out"})");
}

TEST_F(Allowance, VoucherOutcomesInEveryState) {
  struct Case {
    const char* what;
    std::string code;
    int status;
    std::string reply;
    std::string answer;
    std::string sent;  // the code the gateway got; empty: no request
  };
  // The code is trimmed and put in capitals before it is sent, and its length is then counted in
  // characters: 32 sharp s become 64 letters S and pass, and 64 accented letters pass although
  // they take 128 bytes. The status can outrank the error code: a 403 asks for a new sign-in even
  // when the reply says expired. A 404 with an empty body means vouchers are not available yet,
  // while one with JSON is an ordinary failure.
  const Case cases[] = {
      {"added", " spring-25\t", 200, R"({"ok":true,"amountCredits":1000,"newBalanceCredits":2550})",
       R"({"message":"Added R10.00. New balance R25.50.","newBalanceCredits":2550,"ok":true})", "SPRING-25"},
      {"fractions rounded down, -0 is 0", "a", 200, R"({"ok":true,"amountCredits":-0.0,"newBalanceCredits":99.9})",
       R"({"message":"Added R0.00. New balance R0.99.","newBalanceCredits":99,"ok":true})", "A"},
      {"negative amount", "a", 200, R"({"ok":true,"amountCredits":-5,"newBalanceCredits":1})",
       R"({"message":"Couldn't confirm that voucher. Check your balance, or try again later.","ok":false})", "A"},
      {"no ok member", "a", 200, R"({"amountCredits":5,"newBalanceCredits":1})",
       R"({"message":"Couldn't confirm that voucher. Check your balance, or try again later.","ok":false})", "A"},
      {"ok false, expired", "a", 200, R"({"ok":false,"error":{"code":"expired"}})",
       R"({"message":"This voucher has expired.","ok":false})", "A"},
      {"ok false, no code", "a", 200, R"({"ok":false})",
       R"({"message":"Couldn't redeem that voucher right now. Try again later.","ok":false})", "A"},
      {"409 already redeemed", "a", 409, R"({"error":"already_redeemed"})",
       R"({"message":"You've already redeemed this voucher.","ok":false})", "A"},
      {"400 code only", "a", 400, R"({"code":"invalid_code"})", R"({"message":"That voucher code isn't valid.","ok":false})",
       "A"},
      {"not found", "a", 400, R"({"error":{"code":"not_found"}})",
       R"({"message":"That voucher code isn't valid.","ok":false})", "A"},
      {"revoked", "a", 410, R"({"error":"revoked"})", R"({"message":"This voucher is no longer active.","ok":false})",
       "A"},
      {"max", "a", 410, R"({"error":"max_redemptions"})",
       R"({"message":"This voucher has been fully redeemed.","ok":false})", "A"},
      {"code in capitals", "a", 403, R"({"error":"EXPIRED"})",
       R"({"message":"Sign in with Norv ID again to redeem a voucher.","ok":false})", "A"},
      {"error object without code beats a top-level code", "a", 400, R"({"error":{},"code":"expired"})",
       R"({"message":"Couldn't redeem that voucher right now. Try again later.","ok":false})", "A"},
      {"403 empty object", "a", 403, "{}",
       R"({"message":"Sign in with Norv ID again to redeem a voucher.","ok":false})", "A"},
      {"404 empty", "a", 404, "", R"({"message":"Vouchers aren't available yet.","ok":false})", "A"},
      {"404 JSON", "a", 404, R"({"error":"nope"})",
       R"({"message":"Couldn't redeem that voucher right now. Try again later.","ok":false})", "A"},
      {"429", "a", 429, "", R"({"message":"Too many tries. Wait a minute and try again.","ok":false})", "A"},
      {"32 sharp s make 64 characters", repeat("\u00df", 32),
       200, R"({"ok":false,"error":"expired"})", R"({"message":"This voucher has expired.","ok":false})",
       std::string(64, 'S')},
      {"64 characters of more than 64 bytes", repeat("\u00e9", 64), 429, "",
       R"({"message":"Too many tries. Wait a minute and try again.","ok":false})", repeat("\u00c9", 64)},
  };
  for (const auto& c : cases) {
    gateway_->set(c.status, c.reply);
    auto before = gateway_->bodies().size();
    EXPECT_EQ(redeem_voucher(services_, c.code, unix_now_secs()).dump(), json::parse(c.answer).dump()) << c.what;
    auto bodies = gateway_->bodies();
    // Stops the test if nothing was sent, because back() would then show an earlier case's code,
    // or be undefined on an empty vector.
    ASSERT_EQ(bodies.size(), before + 1) << c.what;
    EXPECT_EQ(bodies.back(), json({{"code", c.sent}}).dump()) << c.what;
  }

  const std::string sharp33 = repeat("\u00df", 33);
  // In capitals, 33 sharp s grow to 66 characters, over the limit of 64. Blanks inside the code
  // are refused rather than removed, the no-break space and U+0085 included.
  const std::string refused_locally[] = {"", "   ", "a b", std::string(65, 'a'), sharp33, "a\x01", "a\u00a0b", "a\u0085b"};
  const auto before = gateway_->bodies().size();
  for (const auto& code : refused_locally) {
    EXPECT_EQ(redeem_voucher(services_, code, unix_now_secs()).dump(),
              R"({"message":"Enter a voucher code first.","ok":false})")
        << code;
  }
  EXPECT_EQ(gateway_->bodies().size(), before);
  // The gateway still gives the 429 of the last case, so ok is false here too; it is the count on
  // the next line that shows the code was sent.
  EXPECT_EQ(redeem_voucher(services_, std::string(64, 'a'), unix_now_secs())["ok"], false);
  EXPECT_EQ(gateway_->bodies().size(), before + 1) << "64 characters are sent";

  // Relies on nothing listening on this loopback port, so the connection itself fails and there is
  // no status to read.
  services_.gateway_origin = "https://127.0.0.1:9";
  EXPECT_EQ(redeem_voucher(services_, "a", unix_now_secs())["message"],
            "Couldn't reach the AI service. Check your connection and try again.");
  // The origin is still unreachable, so this message shows that the missing session is noticed
  // before a connection is tried.
  store_.put(std::nullopt);
  EXPECT_EQ(redeem_voucher(services_, "a", unix_now_secs())["message"], "Sign in with Norv ID to redeem a voucher.");
}

TEST_F(Allowance, NoReachableProviderMeansNoTokenButTheSessionStays) {
  auto stored = store_.get();
  // The true flag marks trouble in reaching the provider, not a refusal, so the session must
  // survive.
  services_.refresh = [](const auth::Session&) -> auth::TokenResult<auth::Session> {
    return std::unexpected(auth::TokenError{true, "could not connect"});
  };
  EXPECT_EQ(allowance_load(services_, unix_now_secs()).dump(), R"({"data":null,"state":"hidden"})");
  EXPECT_EQ(redeem_voucher(services_, "a", unix_now_secs())["message"],
            "Couldn't reach Norv ID right now. Try again later.");
  EXPECT_EQ(store_.get(), stored);
}

}  // namespace
}  // namespace norv::allowance
