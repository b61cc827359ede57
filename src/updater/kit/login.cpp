/*
 * Connects the updater's two login services to an autostart entry. The shorter overload finds the
 * entry's path and passes it to the longer one, which stores two lambdas and touches no entry
 * itself.
 */
#include "updater/kit/login.hpp"

#include "platform/autostart.hpp"

namespace norv::updater {

void wire_open_at_login(KitServices& services, const std::string& identifier, const std::string& product_name,
                        std::function<Result<std::filesystem::path>()> program) {
  if (auto entry = platform::autostart_entry_path(identifier)) {
    wire_open_at_login(services, *entry, identifier, product_name, std::move(program));
  }
}

void wire_open_at_login(KitServices& services, const std::filesystem::path& entry, const std::string& identifier,
                        const std::string& product_name, std::function<Result<std::filesystem::path>()> program) {
  services.opens_at_login = [path = entry] { return platform::autostart_entry_exists(path); };
  // The lambda outlives this call, so it holds copies of the arguments.
  services.set_open_at_login = [path = entry, product_name, identifier, program = std::move(program)](bool on) -> Status {
    // Switching off does not ask for the program, so an executable that cannot be found does not
    // block it.
    if (!on) return platform::set_autostart_entry(path, false, product_name, {}, identifier);
    auto exe = program();
    if (!exe) return fail(exe.error());
    return platform::set_autostart_entry(path, true, product_name, *exe, identifier);
  };
}

}  // namespace norv::updater
