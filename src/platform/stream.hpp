#pragma once
// Writing a result to a standard stream.
#include <cstdio>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

// Writes the whole text and flushes it. A full disk, a closed descriptor or
// a pipe whose reader has gone is a failure with the system's text; a
// broken pipe does not end the process.
Status write_stream(std::FILE* f, std::string_view text);

// Puts a read-only /dev/null on each of descriptors 0, 1 and 2 that is
// closed, so that no file opened later takes its place: a write to a
// closed standard stream then fails as it should, instead of landing in
// whatever file got the number.
void guard_standard_descriptors();

// Whether the stream is a terminal, where a line can be rewritten in place.
bool is_terminal(std::FILE* f);

}  // namespace norv::platform
