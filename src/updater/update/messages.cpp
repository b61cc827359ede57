/*
 * Builds the user-facing sentences and writes the status that the rest of the updater shares. The
 * text functions are pure; set_status and set_phase replace phase, message and version together
 * under kit.status_mutex, so a reader holding that lock sees them match.
 */
#include "updater/update/messages.hpp"

#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace norv::updater {

std::string available_text(std::string_view product, std::string_view version, std::string_view current) {
  return fmt::format("{} {} is available. You're on {}.", product, version, current);
}

std::string installed_message(std::string_view product, std::string_view version) {
  return fmt::format("{} {} is installed. It will start the next time you open {}.", product, version, product);
}

std::string latest_text(std::string_view current) { return fmt::format("You're on the latest version (v{}).", current); }

std::string progress_title(std::string_view product) { return fmt::format("Updating {}", product); }

// Matching is by substring on a lower-cased copy, so the words in the list must be lower case.
// "Connection refused" contains "connect" and becomes the network sentence, as does the manifest
// reader's "the release JSON is not valid". An error without any of the words is returned
// unchanged, so new error texts should be checked against the list.
std::string humanize_update_error(std::string_view error) {
  if (error.empty()) return "Something went wrong. Please try again.";
  static constexpr std::array<std::string_view, 12> network_words = {
      "network", "fetch",   "connect", "dns",  "timeout",         "offline",
      "reach",   "resolve", "host",    "sending request", "error trying to", "release json"};
  const std::string lower = ascii_lower(error);
  for (auto word : network_words) {
    if (lower.find(word) != std::string::npos) return std::string(network_sentence);
  }
  return std::string(error);
}

void set_status(Kit& kit, std::string_view phase, std::string message, std::optional<std::string> version) {
  std::lock_guard lock(kit.status_mutex);
  kit.status.phase = std::string(phase);
  kit.status.message = std::move(message);
  kit.status.version = std::move(version);
  kit.status.downloaded = 0;
  kit.status.total = 0;
}

void set_phase(Kit& kit, std::string_view phase, std::string_view message, std::optional<std::string> version) {
  std::lock_guard lock(kit.status_mutex);
  kit.status.phase = std::string(phase);
  kit.status.message = std::string(message);
  kit.status.version = std::move(version);
  // Entering "downloading" leaves the counters as they stand; any other phase clears them, so old
  // progress does not linger.
  if (phase != "downloading") {
    kit.status.downloaded = 0;
    kit.status.total = 0;
  }
}

}  // namespace norv::updater
