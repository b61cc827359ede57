#pragma once
// The built-in community manifest: public-source Windows editions of the
// maker's apps, keyed by catalogue entry id.
#include <string_view>

namespace norv::community {

// The manifest document as built into the program.
std::string_view manifest_text();

}  // namespace norv::community
