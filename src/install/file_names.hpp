#pragma once
// Names of files and folders made from outside text.
#include <optional>
#include <string>
#include <string_view>

namespace norv::install {

// A name made safe as one folder or file name.
std::string sanitize_file_name(std::string_view name);

// The name with its last extension replaced ("Tool 2.5" + "old-norv" gives
// "Tool 2.old-norv"); a name without one gets the extension appended.
std::string replace_extension(std::string_view name, std::string_view extension);

// The text after a file name's last dot, unless that dot leads the name.
std::optional<std::string_view> extension_of(std::string_view file);
// The file name without that extension.
std::string_view stem_of(std::string_view file);

}  // namespace norv::install
