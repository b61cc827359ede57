#pragma once
// Outside text on its way to a terminal.
#include <string>
#include <string_view>

namespace norv {

// The text made valid UTF-8 with every control character (U+0000 to U+001F,
// U+007F, U+0080 to U+009F) replaced by U+FFFD, so that no escape sequence
// or line break from a peer reaches the terminal.
std::string replace_controls(std::string_view text);

// A JSON text with the controls that JSON may carry raw (U+007F and U+0080
// to U+009F) written as \u escapes: the same value, nothing a terminal acts on.
std::string escape_raw_controls(std::string_view json_text);

// At most max_bytes of the text, cut on a character boundary, "…" marking a cut.
std::string bounded_text(std::string_view text, size_t max_bytes);

}  // namespace norv
