#pragma once
// Every effect the installed-apps code has on the world, in one place:
// production fills it from the system, tests replace what they must control.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/load.hpp"
#include "install/detect.hpp"
#include "install/root.hpp"
#include "install/unpack.hpp"
#include "platform/browser.hpp"
#include "platform/uninstall.hpp"

namespace norv::install {

using DetachedSpawner = std::function<Result<pid_t>(const std::vector<std::string>& argv, const std::filesystem::path& cwd)>;

struct Services {
  // Catalogue, feeds and checksums; its HTTP client also downloads builds.
  catalog::CatalogSources catalog;
  std::shared_ptr<const platform::UninstallSource> registry;
  std::function<std::filesystem::path()> install_root;
  std::function<std::vector<std::filesystem::path>()> scan_roots;
  platform::BrowserOpener open_url;
  DetachedSpawner spawn;
  std::function<bool(std::string_view exe_path)> is_running;
  FreeSpaceQuery free_space;
  UnpackEffects unpack;  // the unpacker and the swap's moves
  ProgramRunner run_installer_program;

  // The system's own: built-in hosts, this process's environment, the real
  // browser, process list and file system.
  static Services production();
};

// scan_installed with the services' sources.
std::vector<InstalledApp> scan_installed(const Services& services);

}  // namespace norv::install
