/*
 * Turns the argument list into one action and a process exit code: 0 for success, 1 for a failure,
 * 2 when there is no desktop window to open, or whatever the desktop itself returns. Verbs are
 * tested in the order of the code, not in the order typed, and the first match ends the run.
 * Results go to out and failures to err, through helpers that keep control characters in outside
 * text off the terminal. A list that matches no verb opens the window.
 */
#include "core/cli.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/stream.hpp"

namespace norv::core {

// The header's extern declaration gives both usage texts external linkage, which a namespace-scope
// const would otherwise not have. Neither ends in a newline, so whoever prints them adds one
// between the two and one after.
const std::string_view usage_first =
    "Norv Suite\n"
    "  norv-library-app                      open the window\n"
    "  norv-library-app --auto-updates <on|off|status|pause|resume|run>   manage Mac updates\n"
    "  norv-library-app --scan               print installed-state as JSON\n"
    "  norv-library-app --install <slug>     install a catalog entry (add --force to replace)\n"
    "  norv-library-app --launch <slug>      launch an installed entry\n"
    "  norv-library-app --update <slug>      update an installed entry: a self-updating app is OPENED\n"
    "                                        so its own updater takes over; --reinstall replaces it\n"
    "                                        from the feed instead; --dry-run prints the plan only\n"
    "  norv-library-app --version";

const std::string_view usage_second =
    "  norv-library-app --sign-in             sign in to Norv ID in the browser (session kept in the Keychain)\n"
    "  norv-library-app --sign-out            forget the Norv ID session on this computer\n"
    "  norv-library-app --whoami              who is signed in (refreshes the session if due)";

namespace {

constexpr std::string_view no_email = "(no email claim)";

// Holds a reference, so the list must outlive it. Arguments are compared whole: "--install=x" does
// not match "--install".
struct Args {
  const std::vector<std::string>& list;
  bool any(std::string_view v) const { return std::ranges::find(list, v) != list.end(); }
  // The argument right after the first occurrence of verb.
  std::optional<std::string> after(std::string_view verb) const {
    auto it = std::ranges::find(list, verb);
    // The result is empty both when the verb is absent and when it is the last argument, so the
    // caller's test for the verb fails in either case.
    if (it == list.end() || it + 1 == list.end()) return std::nullopt;
    return *(it + 1);
  }
};

// Standard error is written on a best-effort basis: where it fails there
// is nowhere left to tell.
void put(std::FILE* f, std::string_view text) { (void)platform::write_stream(f, text); }

// A result that does not reach standard output whole is a failure.
int put_result(std::FILE* out, std::FILE* err, std::string_view text) {
  if (auto written = platform::write_stream(out, text); !written) {
    put(err, fmt::format("could not write the result to standard output: {}\n", written.error()));
    return 1;
  }
  return 0;
}

// Every line may hold outside text (names, paths, a provider's or a peer's
// words): none of its control characters reaches the terminal.
void put_line(std::FILE* f, std::string_view text) {
  // The newline is added after the cleaning, so the one line end comes from here and not from the
  // text.
  std::string line = replace_controls(text);
  line.push_back('\n');
  put(f, line);
}

std::string missing_component(std::string_view what) {
  return fmt::format("{} is not part of this build yet", what);
}

// Prints a report, or fails through the verb's own failure line. The text
// goes out in pieces as it is made, so that a big report is never held
// whole, neither as a tree nor as text.
int print_report(Result<JsonReport> report, std::string_view failure_prefix, std::FILE* out, std::FILE* err) {
  if (!report) {
    put_line(err, fmt::format("{}{}", failure_prefix, report.error()));
    return 1;
  }
  // put_result says why a piece did not go out; the writer then stops.
  PrettyJsonWriter writer(
      [&](std::string_view piece) { return put_result(out, err, escape_raw_controls(piece)) == 0; });
  // Pieces written before an exception stay on standard output. The exit code, not the presence of
  // output, tells whether the report is complete.
  try {
    report->write_to(writer);
  } catch (const std::exception& e) {
    put_line(err, fmt::format("{}could not write the report: {}", failure_prefix, e.what()));
    return 1;
  }
  return writer.finish() ? 0 : 1;
}

}  // namespace

int run_app(const std::vector<std::string>& list, const CliComponents& c, std::FILE* out, std::FILE* err) {
  // Used for an empty list and for a list no verb matched. It gets the list unchanged, so the
  // window sees arguments that were not understood here.
  auto desktop = [&]() -> int {
    if (!c.run_desktop) {
      put_line(err, "the desktop window is not part of this build yet; use --help for the command-line verbs");
      return 2;
    }
    return c.run_desktop(list);
  };
  if (list.empty()) return desktop();
  Args args{list};

  // Tested before the verbs that act: "--install x --help" prints the usage and installs nothing.
  if (args.any("--help") || args.any("-h")) {
    return put_result(out, err, fmt::format("{}\n{}\n", usage_first, usage_second));
  }
  if (args.any("--version")) {
    return put_result(out, err, fmt::format("{}\n", cli_version));
  }
  if (args.any("--scan")) {
    // An empty slot becomes a failed result and takes the same way out as a real failure, here
    // "scan failed: the app shelf is not part of this build yet" with exit code 1. The other verbs
    // do the same.
    Result<JsonReport> shelf = c.build_shelf ? c.build_shelf() : fail(missing_component("the app shelf"));
    return print_report(std::move(shelf), "scan failed: ", out, err);
  }
  if (auto slug = args.after("--install")) {
    // The flag may stand anywhere in the list, before the verb as well as after the slug.
    bool force = args.any("--force");
    auto report = c.install_app_cli ? c.install_app_cli(*slug, force) : fail(missing_component("installing"));
    return print_report(std::move(report), "install failed: ", out, err);
  }
  if (auto slug = args.after("--update")) {
    auto outcome = c.update_app ? c.update_app(*slug, args.any("--reinstall"), args.any("--dry-run"))
                                : fail(missing_component("updating"));
    return print_report(std::move(outcome), "update failed: ", out, err);
  }
  if (auto slug = args.after("--launch")) {
    auto launched = c.launch_app ? c.launch_app(*slug, args.any("--force")) : fail(missing_component("launching"));
    if (!launched) {
      put_line(err, fmt::format("launch failed: {}", launched.error()));
      return 1;
    }
    // The answer is one plain line, not a JSON report. It goes through put_result and not
    // put_line, because put_line ignores a failed write and this one must turn into exit code 1.
    return put_result(out, err, replace_controls(*launched) + "\n");
  }

  // The order of this list decides when several are given: "--whoami --sign-in" signs in and never
  // reaches the whoami branch.
  for (std::string_view verb : {"--sign-in", "--sign-out", "--whoami"}) {
    if (!args.any(verb)) continue;
    // Each branch below assigns line. Starting as a failure, it cannot pass for a success if a new
    // branch forgets to.
    Result<std::string> line = fail("");
    if (verb == "--sign-in") {
      auto email = c.sign_in ? c.sign_in() : fail(missing_component("Norv ID sign-in"));
      // There are two layers here: the outer result says whether the sign-in worked, the inner
      // optional whether the session has an e-mail claim. Without one this still succeeds and
      // prints "signed in as (no email claim)".
      if (email) line = fmt::format("signed in as {}", email->value_or(std::string(no_email)));
      else line = fail(email.error());
    } else if (verb == "--sign-out") {
      auto done = c.sign_out ? c.sign_out() : fail(missing_component("Norv ID sign-out"));
      if (done) line = std::string("signed out");
      else line = fail(done.error());
    } else {
      auto who = c.whoami ? c.whoami() : fail(missing_component("the Norv ID session"));
      if (who) {
        line = fmt::format("{} — from Keychain (client {}, id_token {})", who->email.value_or(std::string(no_email)),
                           who->client_id, who->id_token_fresh ? "fresh" : "expired; access token refreshed");
      } else {
        line = fail(who.error());
      }
    }
    if (!line) {
      put_line(err, fmt::format("{} failed: {}", verb, line.error()));
      return 1;
    }
    return put_result(out, err, replace_controls(*line) + "\n");
  }

  // Reached only when no verb above matched. One such argument anywhere in the list is enough to
  // end with the usage and exit code 1 instead of a window. Only the argument itself is cleaned,
  // and put is used instead of put_line, because the line breaks of the usage texts must survive.
  for (const auto& a : list) {
    if (a == "--check" || a.starts_with("--sync-")) {
      put(err, fmt::format("{} is an Norv Library verb (save data); Norv Suite has no games\n{}\n{}\n",
                           replace_controls(a), usage_first, usage_second));
      return 1;
    }
  }
  return desktop();
}

}  // namespace norv::core
