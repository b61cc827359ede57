// The four kinds of change: their field rules, the grant each needs, and
// the single-use ticket that binds an approval to what was reviewed.
#include "lumeth/review.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace norv::lumeth {
namespace {

using std::chrono::seconds;

// Drives prepare_review, take_review and cancel_review against a connection that holds one pending
// review at a time. Preparing checks the input and the grant, then stores the tool, its arguments
// and a fresh ticket; taking hands that call out once for the matching ticket; cancelling drops
// it. Two hand-set clocks steer the outcome: wall time decides whether a new start lies in the
// future, and monotonic time decides whether a ticket has expired. The last test covers
// required_text_field on its own.
struct Clocks {
  // Expiry depends on the time elapsed, so the starting point is free; tests move it forward by
  // hand.
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(seconds(1893553445));
  LumethServices services() {
    LumethServices fx;
    // Both lambdas hold this and read the fields when called. Adding to mono therefore changes the
    // time seen through services already handed out, and the Clocks object must outlive them.
    fx.monotonic_now = [this] { return mono; };
    fx.wall_now = [this] { return wall; };
    return fx;
  }
};

// Builds a connection with placeholder credentials and no pending review, so the grant is the one
// thing that varies between callers.
WorkAppConnection connection(WriteGrant grant) {
  WorkAppConnection c;
  c.session_fingerprint = "f";
  c.access_token = "t";
  c.grant = grant;
  return c;
}

// The order of the checks shows in two rows under the read grant: an empty title reports the title
// field, while a good title reports reconnect_text. Field errors thus come before a missing grant.
TEST(PrepareReview, ChecksFieldsThenTheGrant) {
  Clocks clocks;  // now: 2030-01-02T03:04:05Z
  auto fx = clocks.services();
  struct Case {
    std::string input;
    // Grants don't stand in for each other here: a task is refused under crm as well as under
    // read, and a link is refused under tasks.
    WriteGrant grant;
    Result<json> args;  // the checked arguments, or the error
    // Left empty in the error rows, where no tool is compared.
    const char* tool = "";
  };
  auto err = [](std::string_view t) { return Result<json>(fail(std::string(t))); };
  // An optional field that is blank or not a string is left out, as with the email of spaces and
  // the companyName 7, but one with a control character is refused. A start equal to now is too
  // early, while 05:04:06+02:00 is 03:04:06Z, one second later, and passes. Accepted times keep
  // their own offset and spelling apart from the trimmed spaces. A title may have 200 characters,
  // not 201.
  const Case cases[] = {
      {R"({"kind":"person","name":" Thandi ","email":"t@x","companyName":"Acme"})", WriteGrant::crm,
       json{{"name", "Thandi"}, {"email", "t@x"}, {"companyName", "Acme"}}, "calyra_create_contact"},
      {R"({"kind":"person","name":"Thandi","email":"   ","companyName":7})", WriteGrant::crm, json{{"name", "Thandi"}},
       "calyra_create_contact"},
      {R"({"kind":"person","name":"Thandi","email":"a@@b"})", WriteGrant::crm, err(contact_email_text)},
      {R"({"kind":"person","name":"Thandi","email":"@ab"})", WriteGrant::crm, err(contact_email_text)},
      {R"({"kind":"person","name":"Thandi","email":"ab@"})", WriteGrant::crm, err(contact_email_text)},
      {R"({"kind":"person","name":"Thandi","email":"a b@c"})", WriteGrant::crm, err(contact_email_text)},
      {R"({"kind":"person","name":"Thandi","email":"ab"})", WriteGrant::crm, err(contact_email_text)},
      {R"({"kind":"person","name":"","email":"a@b"})", WriteGrant::crm, err("Check the name field.")},
      {R"({"kind":"person","name":"T","companyName":"a\u0007b"})", WriteGrant::crm, err("Check the companyName field.")},
      {R"({"kind":"task","title":"  Send the deck  "})", WriteGrant::tasks, json{{"title", "Send the deck"}},
       "brenic_add_task"},
      {R"({"kind":"task","title":"Send\tthe deck"})", WriteGrant::tasks, err("Check the title field.")},
      {R"({"kind":"task","title":""})", WriteGrant::read, err("Check the title field.")},
      {R"({"kind":"task","title":"Call back"})", WriteGrant::read, err(reconnect_text)},
      {R"({"kind":"task","title":"Call back"})", WriteGrant::crm, err(reconnect_text)},
      {R"({"kind":"task","title":")" + std::string(200, 'x') + R"("})", WriteGrant::tasks,
       json{{"title", std::string(200, 'x')}}, "brenic_add_task"},
      {R"({"kind":"task","title":")" + std::string(201, 'x') + R"("})", WriteGrant::tasks, err("Check the title field.")},
      {R"({"kind":"link","eventTypeId":"intro-30"})", WriteGrant::schedule, json{{"eventTypeId", "intro-30"}},
       "dravi_create_link"},
      {R"({"kind":"link","eventTypeId":"intro-30"})", WriteGrant::tasks, err(reconnect_text)},
      {R"({"kind":"move","newStart":" 2030-01-03T09:00:00.000Z ","bookingId":"b-1"})", WriteGrant::schedule,
       json{{"newStart", "2030-01-03T09:00:00.000Z"}, {"bookingId", "b-1"}}, "dravi_reschedule_booking"},
      {R"({"kind":"move","newStart":"2030-01-03T09:00:00","bookingId":"b-1"})", WriteGrant::schedule,
       err(need_time_zone_text)},
      {R"({"kind":"move","newStart":"2030-01-02T03:04:05Z","bookingId":"b-1"})", WriteGrant::schedule,
       err(future_time_text)},
      {R"({"kind":"move","newStart":"2030-01-02T05:04:06+02:00","bookingId":"b-1"})", WriteGrant::schedule,
       json{{"newStart", "2030-01-02T05:04:06+02:00"}, {"bookingId", "b-1"}}, "dravi_reschedule_booking"},
      {R"({"kind":"move","newStart":"2030-01-03T09:00:00Z"})", WriteGrant::schedule, err("Check the bookingId field.")},
      // Past the nanosecond clock's end, still after now.
      {R"({"kind":"move","newStart":"2263-01-01T00:00:00Z","bookingId":"b-1"})", WriteGrant::schedule,
       json{{"newStart", "2263-01-01T00:00:00Z"}, {"bookingId", "b-1"}}, "dravi_reschedule_booking"},
      {R"({"kind":"move","newStart":"2700-06-01T12:00:00+01:00","bookingId":"b-1"})", WriteGrant::schedule,
       json{{"newStart", "2700-06-01T12:00:00+01:00"}, {"bookingId", "b-1"}}, "dravi_reschedule_booking"},
      {R"({"kind":"Task","title":"x"})", WriteGrant::tasks, err(unsupported_action_text)},
      {R"({"title":"x"})", WriteGrant::tasks, err(unsupported_action_text)},
      {R"(["task"])", WriteGrant::tasks, err(unsupported_action_text)},
      {R"({"kind":"task",)", WriteGrant::tasks, err(invalid_action_text)},
  };
  for (const auto& c : cases) {
    // A new connection for each row, so a pending review found afterwards can only come from this
    // row.
    auto conn = connection(c.grant);
    auto answer = prepare_review(c.input, conn, fx);
    // An error in args marks a row that must fail, and such a row must also leave nothing pending.
    if (!c.args) {
      ASSERT_FALSE(answer) << c.input;
      EXPECT_EQ(answer.error(), c.args.error()) << c.input;
      EXPECT_FALSE(conn.pending) << c.input;
      continue;
    }
    ASSERT_TRUE(answer) << c.input << ": " << answer.error();
    // The json type keeps its keys sorted, so converting the answer first makes the comparison
    // independent of the order in which the arguments were added.
    EXPECT_EQ(json(*answer)["args"], *c.args) << c.input;
    EXPECT_EQ((*answer)["tool"], c.tool) << c.input;
    ASSERT_TRUE(conn.pending);
    // The page gets the same ticket the connection stores; take_review later accepts only that
    // one.
    EXPECT_EQ((*answer)["ticket"], conn.pending->ticket);
    EXPECT_EQ(conn.pending->ticket.size(), 32u);
  }
}

// One connection and one clock run through the whole test, so each step starts from the pending
// review and the time that the step before it left behind.
TEST(TakeReview, IsSingleUseBoundToTheLatestTicketAndExpires) {
  Clocks clocks;
  auto fx = clocks.services();
  auto conn = connection(WriteGrant::tasks);
  auto first = prepare_review(R"({"kind":"task","title":"First"})", conn, fx);
  auto second = prepare_review(R"({"kind":"task","title":"Second"})", conn, fx);
  ASSERT_TRUE(first && second);
  const std::string t1 = (*first)["ticket"], t2 = (*second)["ticket"];
  EXPECT_NE(t1, t2);

  // The replaced ticket is gone; the later one carries its own arguments.
  EXPECT_EQ(take_review(t1, conn, fx).error(), review_gone_text);
  // Succeeds although t1 was just tried, which shows that a wrong ticket does not use up the
  // pending review.
  auto call = take_review(t2, conn, fx);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->tool, "brenic_add_task");
  EXPECT_EQ(call->args, json({{"title", "Second"}}));
  EXPECT_EQ(take_review(t2, conn, fx).error(), review_gone_text);

  // 180 seconds later it can no longer be approved, but it stays until replaced.
  auto third = prepare_review(R"({"kind":"task","title":"Third"})", conn, fx);
  const std::string t3 = (*third)["ticket"];
  // Exactly 180 seconds is already too old, and 179 seconds is still accepted below, so a ticket
  // holds while its age is under 180 seconds.
  clocks.mono += seconds(180);
  EXPECT_EQ(take_review(t3, conn, fx).error(), review_gone_text);
  ASSERT_TRUE(conn.pending);
  EXPECT_EQ(conn.pending->ticket, t3);

  // A failed prepare keeps the earlier review.
  auto fourth = prepare_review(R"({"kind":"task","title":"Fourth"})", conn, fx);
  const std::string t4 = (*fourth)["ticket"];
  EXPECT_FALSE(prepare_review(R"({"kind":"task","title":""})", conn, fx));
  // The age counts from the fourth review's own preparation. The clock already stood 180 seconds
  // past the start by then, so this take happens at 359 seconds with a ticket 179 seconds old.
  clocks.mono += seconds(179);
  EXPECT_TRUE(take_review(t4, conn, fx));
}

// cancel_review reports nothing back, so its effect is read from conn.pending: still set after a
// foreign ticket, empty after the right one.
TEST(CancelReview, DropsOnlyTheMatchingTicket) {
  Clocks clocks;
  auto fx = clocks.services();
  auto conn = connection(WriteGrant::schedule);
  auto prepared = prepare_review(R"({"kind":"link","eventTypeId":"intro"})", conn, fx);
  const std::string ticket = (*prepared)["ticket"];
  cancel_review("not-the-ticket", conn);
  ASSERT_TRUE(conn.pending);
  cancel_review(ticket, conn);
  EXPECT_FALSE(conn.pending);
  // A cancelled ticket gets the same answer as a replaced, used or expired one.
  EXPECT_EQ(take_review(ticket, conn, fx).error(), review_gone_text);
  cancel_review(ticket, conn);  // nothing left: no effect
}

TEST(RequiredTextField, TrimsUnicodeSpaceAndCountsCharacters) {
  struct Case {
    json object;
    size_t limit;
    Result<std::string> result;
  };
  const Result<std::string> bad = fail(std::string("Check the f field."));
  // The limit counts characters after trimming: the first row has eight characters, of which the
  // four of "Ölçü" remain, seven bytes in UTF-8, and pass a limit of 4. A number, a missing key
  // and an array in place of the object share one error. Inside the text U+0085 is refused as a
  // control character, while U+00A0 is kept.
  const Case cases[] = {
      {{{"f", "\u00A0 Ölçü \u3000"}}, 4, "Ölçü"},
      {{{"f", "Ölçüm"}}, 4, bad},
      {{{"f", 12}}, 10, bad},
      {json::object(), 10, bad},
      {json::array(), 10, bad},
      {{{"f", "a\u0085b"}}, 10, bad},
      {{{"f", "a\u00A0b"}}, 10, "a\u00A0b"},
  };
  for (const auto& c : cases) EXPECT_EQ(required_text_field(c.object, "f", c.limit), c.result) << c.object.dump();
}

}  // namespace
}  // namespace norv::lumeth
