#pragma once
// The texts the updater shows, and the only writers of its status line.
#include <optional>
#include <string>
#include <string_view>

#include "updater/kit/kit.hpp"

namespace norv::updater {

inline constexpr std::string_view network_sentence =
    "Couldn't reach the update server — check your internet connection and try again.";

// "{} {} is available. You're on {}."
std::string available_text(std::string_view product, std::string_view version, std::string_view current);
// "{} {} is installed. It will start the next time you open {}."
std::string installed_message(std::string_view product, std::string_view version);
// "You're on the latest version (v{})."
std::string latest_text(std::string_view current);
// "Updating {}"
std::string progress_title(std::string_view product);

// A technical error as the sentence the user reads.
std::string humanize_update_error(std::string_view error);

// Sets the phase, message and version and resets the download counters.
void set_status(Kit& kit, std::string_view phase, std::string message, std::optional<std::string> version);
// The same, but "downloading" keeps the counters.
void set_phase(Kit& kit, std::string_view phase, std::string_view message, std::optional<std::string> version);

}  // namespace norv::updater
