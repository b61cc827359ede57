#pragma once
// The "Open at login" switch, kept as the user's autostart entry.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "updater/kit/kit.hpp"

namespace norv::updater {

// Fills the two login services from the autostart entry named after the
// identifier; program gives the executable the entry starts. Without a
// configuration folder they stay empty and the switch stays off.
void wire_open_at_login(KitServices& services, const std::string& identifier, const std::string& product_name,
                        std::function<Result<std::filesystem::path>()> program);
// The same with the entry's path given.
void wire_open_at_login(KitServices& services, const std::filesystem::path& entry, const std::string& identifier,
                        const std::string& product_name, std::function<Result<std::filesystem::path>()> program);

}  // namespace norv::updater
