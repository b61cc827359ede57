/*
 * Turns a named read action into a tool call, sends it over HTTP and reduces the reply to one
 * text. read_tool_call looks the action up in a fixed table and builds its arguments; call_tool
 * sends them with the connection's token and hands the body to parse_tool_reply. The slot's lock
 * is not held during the request, so the account and the token are checked again before the reply
 * is used. Failures come back as fixed texts or as the error of the check that failed.
 */
#include "lumeth/tools.hpp"

#include <array>
#include <chrono>
#include <functional>

#include "base/json_outside.hpp"
#include "base/utf8.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/text.hpp"

namespace norv::lumeth {

namespace {

using std::chrono::system_clock;

// One row of the table: the name the caller uses, the tool it maps to and the builder of its
// arguments. The views must point at text that outlives the table, as the literals below do.
struct ReadAction {
  std::string_view action;
  std::string_view tool;
  // Builds the arguments; reads input only where a query is searched.
  std::function<Result<json>(std::string_view input, const LumethServices& fx)> args;
};

Result<json> fixed(json args) { return args; }

// Adds the checked query to the preset arguments under the name the tool expects, which differs
// between tools. A refused query ends the action before anything is sent.
Result<json> with_query(std::string_view input, json args, const char* member) {
  auto query = query_field(input);
  if (!query) return fail(query.error());
  args[member] = std::move(*query);
  return args;
}

// Built once, on first use. The builders run at each lookup, so the dates in "today" and
// "schedule" follow the clock at that moment. Two actions may share a tool and differ only in
// arguments, as "tasks" and "today" do.
const std::array<ReadAction, 13>& read_actions() {
  using In = std::string_view;
  using Fx = const LumethServices&;
  static const std::array<ReadAction, 13> table{{
      {"due", "pellin_list_due", [](In, Fx) { return fixed({{"days", 7}, {"mine", true}, {"limit", 8}}); }},
      {"slots", "dravi_find_free_times",
       [](In, Fx) { return fixed({{"durationMinutes", 30}, {"days", 5}, {"limit", 6}}); }},
      {"links", "dravi_list_links", [](In, Fx) { return fixed({{"limit", 10}}); }},
      {"tasks", "brenic_list_tasks", [](In, Fx) { return fixed({{"limit", 12}}); }},
      {"today", "brenic_list_tasks",
       [](In, Fx fx) { return fixed({{"panel", local_date(fx.wall_now())}, {"limit", 12}}); }},
      {"events", "tavro_list_events", [](In, Fx) { return fixed({{"limit", 8}, {"when", "upcoming"}}); }},
      {"threads", "kemto_list_threads", [](In, Fx) { return fixed({{"limit", 8}}); }},
      {"contact", "calyra_get_contact_brief",
       [](In input, Fx) { return with_query(input, json::object(), "contactName"); }},
      {"contacts", "calyra_search_contacts", [](In input, Fx) { return with_query(input, json::object(), "query"); }},
      {"find_events", "tavro_list_events",
       [](In input, Fx) { return with_query(input, {{"limit", 8}}, "query"); }},
      {"schedule", "dravi_list_bookings",
       [](In, Fx fx) {
         // The clock is read once so that both ends of the window rest on the same instant;
         // 604,800 seconds are 7 days.
         auto now = fx.wall_now();
         return fixed({{"limit", 8},
                       {"status", "confirmed"},
                       {"order", "oldest_first"},
                       {"from", rfc3339_utc(now)},
                       {"to", rfc3339_utc(now + std::chrono::seconds(604'800))}});
       }},
      {"pipeline", "calyra_get_pipeline_summary", [](In, Fx) { return fixed(json::object()); }},
      {"documents", "quillary_list_requests", [](In, Fx) { return fixed(json::object()); }},
  }};
  return table;
}

// Everything about one sent call that decides its outcome.
struct Sent {
  platform::HttpResult result;
  std::optional<long> status;  // once the final headers were in
  std::string body;            // at most the cap
  bool cut = false;            // the cap was reached and the rest not read
};

// Makes one attempt and records what happened without judging it: a status outside 2xx is kept as
// data, and call_tool decides what it means.
Sent send_call(const platform::HttpClient& client, const ToolCall& call, const std::string& token,
               const LumethServices& fx) {
  Sent sent;
  // The id is fixed at 1, since each request carries a single call; parse_tool_reply accepts no
  // other id.
  json envelope = {{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "tools/call"},
                   {"params", {{"name", call.tool}, {"arguments", call.args}}}};
  platform::HttpRequest req;
  req.method = "POST";
  req.url = fx.mcp_base + "/mcp";
  req.headers = {{"Authorization", "Bearer " + token},
                 {"Accept", "application/json, text/event-stream"},
                 {"Content-Type", "application/json"}};
  req.body = compact_json(envelope);
  req.timeout = fx.service_timeout;
  // The bearer goes to the tool server only.
  req.follow_redirects = false;
  req.fail_on_status = false;
  req.on_headers = [&sent](long status, std::optional<uint64_t>) { sent.status = status; };
  req.on_chunk = [&sent](std::string_view chunk) {
    // The body never grows past the cap, so this subtraction cannot wrap. With 262,100 bytes held
    // and a chunk of 100, 44 are kept, cut is set and false stops the transfer. A chunk that
    // exactly fills the cap is not a cut; only a further byte makes it one.
    size_t room = reply_cap_bytes - sent.body.size();
    if (chunk.size() >= room && chunk.size() > 0) {
      sent.body.append(chunk.substr(0, room));
      sent.cut = chunk.size() > room;
      return !sent.cut;
    }
    sent.body.append(chunk);
    return true;
  };
  sent.result = client.send(req);
  return sent;
}

// A plain text search that only picks out the likely event line; the real check comes once the
// line is parsed.
bool has_result_or_error_member(std::string_view rest) {
  return rest.find("\"result\"") != std::string_view::npos || rest.find("\"error\"") != std::string_view::npos;
}

}  // namespace

platform::HttpClient service_agent(const LumethServices& fx) { return platform::HttpClient(fx.http); }

// Wraps the input in an object so that the shared field rules apply, with a limit of 120
// characters.
Result<std::string> query_field(std::string_view input) {
  return required_text_field(json{{"query", std::string(input)}}, "query", 120);
}

Result<ToolCall> read_tool_call(std::string_view action, std::string_view input, const LumethServices& fx) {
  for (const auto& a : read_actions()) {
    if (a.action != action) continue;
    auto args = a.args(input, fx);
    if (!args) return fail(args.error());
    return ToolCall{std::string(a.tool), std::move(*args)};
  }
  return fail(std::string(unsupported_request_text));
}

// The lock must be held on entry and is released on every path, so the caller must not touch the
// slot afterwards without locking again.
Result<std::string> call_tool(const ToolCall& call, const OwnerIdentity& identity, std::string_view owner,
                              std::unique_lock<std::mutex>& lock, const LumethServices& fx) {
  ConnectionSlot& slot = connection_slot();
  // Copied because the connection may be replaced or dropped as soon as the lock is released.
  const std::string token = slot.connection ? slot.connection->access_token : std::string();
  lock.unlock();
  if (token.empty()) return fail(std::string(connect_first_text));

  auto client = service_agent(fx);
  Sent sent = send_call(client, call, token, fx);
  bool answered = sent.status && *sent.status >= 200 && *sent.status < 300;
  // Tested before the general case, so that a refused token gives its own text. A missing status,
  // a redirect or any other code outside 2xx falls to the next line.
  if (sent.status == 401) return fail(std::string(connect_first_text));
  if (!answered) return fail(std::string(no_confirmation_text));
  // A body stopped at the cap is read as far as it goes; any other stop
  // after the headers is a read failure.
  if (!sent.result && !(sent.cut && sent.result.error().kind == platform::HttpFailure::aborted)) {
    return fail(std::string(incomplete_text));
  }
  if (!is_valid_utf8(sent.body)) return fail(std::string(incomplete_text));

  // The owner is looked up again with the slot unlocked. A different session fingerprint means
  // that the account changed during the call, and the reply is dropped.
  auto after = check_owner(owner, fx);
  if (!after) return fail(after.error());
  if (after->session_fingerprint != identity.session_fingerprint) return fail(std::string(connect_first_text));
  {
    std::lock_guard again(slot.mutex);
    // A changed token means that the connection was closed or replaced while the call ran, so its
    // reply no longer belongs to the present one.
    if (!slot.connection || slot.connection->access_token != token) return fail(std::string(connect_first_text));
  }
  return parse_tool_reply(sent.body);
}

// Uses the first "data:" line that mentions a result or an error, which skips other events in a
// stream. Without such a line the whole body is read as plain JSON.
Result<std::string> parse_tool_reply(std::string_view body) {
  std::string_view text = body;
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    std::string_view piece = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.starts_with("data:") && has_result_or_error_member(piece.substr(5))) {
      text = piece.substr(5);
      break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  json reply = parse_outside_json(text);
  if (reply.is_discarded()) return fail(std::string(unreadable_reply_text));
  const std::string declined(declined_text);
  if (!reply.is_object()) return fail(declined);
  // The id must be the integer 1; a missing id or the string "1" counts as declined.
  auto id = reply.find("id");
  if (id == reply.end() || !id->is_number_integer() || id->get<int64_t>() != 1) return fail(declined);
  auto error = reply.find("error");
  // An "error" member that is null counts as no error.
  if (error != reply.end() && !error->is_null()) return fail(declined);
  auto result = reply.find("result");
  if (result != reply.end() && result->is_object()) {
    // A tool can report its own failure inside a successful JSON-RPC result, so this flag is
    // checked as well.
    auto is_error = result->find("isError");
    if (is_error != result->end() && is_error->is_boolean() && is_error->get<bool>()) return fail(declined);
  }
  if (result == reply.end() || !result->is_object() || !result->contains("content") ||
      !(*result)["content"].is_array()) {
    return fail(std::string(missing_source_text));
  }
  std::string joined;
  bool first = true;
  for (const auto& element : (*result)["content"]) {
    if (!element.is_object()) continue;
    auto t = element.find("text");
    if (t == element.end() || !t->is_string()) continue;
    // The flag, not an empty joined text, decides on the separator: the texts "" and "b" give a
    // line break followed by "b".
    if (!first) joined += '\n';
    joined += t->get_ref<const std::string&>();
    first = false;
  }
  if (joined.empty()) return fail(std::string(no_result_text));
  return std::string(first_chars(joined, reply_text_cap_chars));
}

}  // namespace norv::lumeth
