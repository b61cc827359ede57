/*
 * Fills the table of effects with the system's own functions, and scans for installed apps through
 * whatever table it is given.
 */
#include "install/services.hpp"

#include "base/env.hpp"
#include "install/browser.hpp"
#include "install/text.hpp"
#include "platform/disk.hpp"
#include "platform/process.hpp"

namespace norv::install {

Services Services::production() {
  Services s;
  s.catalog = catalog::CatalogSources::production();
  s.registry = std::make_shared<platform::SystemUninstallSource>();
  // The roots are functions, not values, so each call reads the environment again.
  s.install_root = [] { return install::install_root(); };
  s.scan_roots = [] {
    auto value = env_text("NORV_LIBRARY_SCAN_ROOTS");
    return value ? split_scan_roots(*value) : std::vector<std::filesystem::path>{};
  };
  s.open_url = platform::open_with_system;
  s.spawn = [](const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    return platform::spawn_detached(argv, cwd);
  };
  s.is_running = [](std::string_view path) { return install::is_running(path); };
  s.free_space = platform::free_bytes_for_user;
  s.run_installer_program = platform::run_process;
  return s;
}

std::vector<InstalledApp> scan_installed(const Services& s) {
  // Stands in when registry is null. It is static because scan_installed_in takes a source in
  // either case, and one instance serves all calls.
  static const platform::SystemUninstallSource none;
  return scan_installed_in(s.install_root(), s.scan_roots(), s.registry ? *s.registry : none);
}

}  // namespace norv::install
