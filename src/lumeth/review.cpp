/*
 * Turns a requested change into a checked tool call that waits for the user's approval.
 * prepare_review validates the request and stores it on the connection under a random ticket;
 * take_review hands it out once for that ticket, and cancel_review drops it. None of them locks,
 * so the caller must hold the slot's mutex.
 */
#include "lumeth/review.hpp"

#include <array>
#include <fmt/format.h>

#include "base/json_outside.hpp"
#include "base/random.hpp"
#include "base/text_clean.hpp"
#include "lumeth/text.hpp"

namespace norv::lumeth {

namespace {

// Ties a request's kind to the tool that carries it out and the one grant that permits it.
struct ChangeKind {
  std::string_view kind;
  std::string_view tool;
  WriteGrant grant;
};

constexpr std::array<ChangeKind, 4> change_kinds{{
    {"person", "calyra_create_contact", WriteGrant::crm},
    {"task", "brenic_add_task", WriteGrant::tasks},
    {"link", "dravi_create_link", WriteGrant::schedule},
    {"move", "dravi_reschedule_booking", WriteGrant::schedule},
}};

// An optional member counts only as a text with something besides white space.
bool given(const json& request, const char* member) {
  auto it = request.find(member);
  return it != request.end() && it->is_string() && !trim_white_space(it->get_ref<const std::string&>()).empty();
}

// The text must not be empty, since front and back are read; required_text_field ensures that.
// Exactly one @ is needed, and not at either end: "a@b" passes, "a@b@c" and "@b" do not.
bool plausible_email(std::string_view email) {
  if (has_white_space(email) || email.front() == '@' || email.back() == '@') return false;
  return email.find('@') != std::string_view::npos && email.find('@') == email.rfind('@');
}

// The checked arguments of one kind, in the order the fields are checked.
Result<json> check_fields(std::string_view kind, const json& request, const LumethServices& fx) {
  json args = json::object();
  // Stores the trimmed text under the same member name. Members that are never named here do not
  // reach the tool.
  auto field = [&](const char* member, size_t limit) -> Status {
    auto text = required_text_field(request, member, limit);
    if (!text) return fail(text.error());
    args[member] = std::move(*text);
    return {};
  };
  if (kind == "person") {
    if (auto s = field("name", 120); !s) return fail(s.error());
    // An optional field that is blank or not a text is left out without an error; one that is
    // given must pass the full check.
    if (given(request, "email")) {
      if (auto s = field("email", 254); !s) return fail(s.error());
      if (!plausible_email(args["email"].get_ref<const std::string&>())) return fail(std::string(contact_email_text));
    }
    if (given(request, "companyName")) {
      if (auto s = field("companyName", 140); !s) return fail(s.error());
    }
  } else if (kind == "task") {
    if (auto s = field("title", 200); !s) return fail(s.error());
  } else if (kind == "link") {
    if (auto s = field("eventTypeId", 160); !s) return fail(s.error());
  } else {
    // This branch is "move", as prepare_review lets no kind outside the table through. The time is
    // checked before the booking, so its error is reported first.
    if (auto s = field("newStart", 50); !s) return fail(s.error());
    auto start = read_rfc3339(args["newStart"].get_ref<const std::string&>());
    if (!start) return fail(std::string(need_time_zone_text));
    // Compared with the wall clock, because the request holds a calendar time; ticket expiry uses
    // the monotonic clock instead.
    if (!rfc3339_after(*start, fx.wall_now())) return fail(std::string(future_time_text));
    if (auto s = field("bookingId", 160); !s) return fail(s.error());
  }
  return args;
}

}  // namespace

// A missing member, a wrong type and a blank text all end as an empty view and give the same
// error. The limit counts characters after trimming, so 200 letters with spaces around them still
// fit a limit of 200.
Result<std::string> required_text_field(const json& object, std::string_view member, size_t limit) {
  std::string_view value;
  if (object.is_object()) {
    auto it = object.find(member);
    if (it != object.end() && it->is_string()) value = it->get_ref<const std::string&>();
  }
  std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty() || utf8_char_count(trimmed) > limit || has_control_char(trimmed)) {
    return fail(fmt::format("Check the {} field.", member));
  }
  return std::string(trimmed);
}

Result<ordered_json> prepare_review(std::string_view input, WorkAppConnection& connection, const LumethServices& fx) {
  json request = parse_outside_json(input);
  if (request.is_discarded()) return fail(std::string(invalid_action_text));
  std::string_view kind;
  if (request.is_object()) {
    auto it = request.find("kind");
    if (it != request.end() && it->is_string()) kind = it->get_ref<const std::string&>();
  }
  const ChangeKind* change = nullptr;
  for (const auto& k : change_kinds) {
    if (k.kind == kind) change = &k;
  }
  if (!change) return fail(std::string(unsupported_action_text));
  auto args = check_fields(change->kind, request, fx);
  if (!args) return fail(args.error());
  // The grant must match exactly: a connection made for crm cannot prepare a task, and a read
  // connection cannot prepare anything.
  if (connection.grant != change->grant) return fail(std::string(reconnect_text));
  auto ticket = random_token();
  if (!ticket) return fail(ticket.error());
  // Only one review can wait at a time; preparing another replaces it, and the earlier ticket
  // stops working.
  connection.pending = PendingReview{*ticket, fx.monotonic_now() + review_lifetime, *args, std::string(change->tool)};
  ordered_json answer;
  answer["args"] = ordered_json(*args);
  answer["ticket"] = *ticket;
  answer["tool"] = change->tool;
  return answer;
}

Result<ToolCall> take_review(std::string_view ticket, WorkAppConnection& connection, const LumethServices& fx) {
  auto& pending = connection.pending;
  // No review, a wrong ticket and an expired one give the same answer, and a wrong ticket leaves
  // the waiting review in place.
  if (!pending || pending->ticket != ticket || !(fx.monotonic_now() < pending->expiry)) {
    return fail(std::string(review_gone_text));
  }
  ToolCall call{std::move(pending->tool), std::move(pending->args)};
  // Cleared before the call is returned, so one approval can start the change only once.
  pending.reset();
  return call;
}

void cancel_review(std::string_view ticket, WorkAppConnection& connection) {
  // A ticket that does not match is ignored, so a late cancel cannot remove a newer review.
  if (connection.pending && connection.pending->ticket == ticket) connection.pending.reset();
}

}  // namespace norv::lumeth
