#pragma once
// The package version: the application's identity and the HTTP client's user
// agent carry it, and the build takes the project's version from this line.
// The command line's "--version" answer is a text of its own (core/cli.hpp).
#include <string_view>

namespace norv {

inline constexpr std::string_view package_version = "0.11.7";

}  // namespace norv
