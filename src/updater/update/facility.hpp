#pragma once
// The release facility: the manifest check, the verified download and the
// installer hand-off, over the one HTTP client.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/update_package.hpp"
#include "updater/kit/host.hpp"

namespace norv::updater {

// Starts an installer command line, not waited for.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual Status launch(const std::vector<std::string>& argv) = 0;
};

// Spawns the command as a program (the package itself, or msiexec).
std::shared_ptr<InstallerLauncher> process_installer_launcher();

struct ReleaseSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";
  std::string current_version;
  // Which manifest entries this build asks for, and how it installs them.
  platform::UpdateTarget target = platform::this_update_target();
  // The name a Debian package of this program carries.
  std::string package_name = "norv-suite";
  // Where packages are downloaded; created private. Empty: nowhere, and
  // nothing is downloaded.
  std::filesystem::path download_dir;
  // The Windows folder that holds System32; none: msiexec by its plain name.
  std::optional<std::string> system_root;
  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_package_bytes = uint64_t{1} << 30;
  uint64_t max_error_body_bytes = 64 << 10;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds check_timeout{30000};
  std::chrono::milliseconds download_timeout{30 * 60 * 1000};
  int max_redirects = 10;
};

struct ReleaseEffects {
  platform::HttpClient http;
  std::shared_ptr<InstallerLauncher> launcher;
  // Busy operations (install, update, sign-in) running now; the hand-off
  // waits until none runs.
  std::function<uint64_t()> busy_count;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds busy_poll{500};
  // Ends the process once the installer runs; returns only in tests.
  std::function<void(int code)> end_process;
  // Refuses new busy operations (true) or lets them start again (false).
  // Closed once the wait is over, so nothing starts that the end of the
  // process would cut off; opened again when the hand-off fails.
  std::function<void(bool refuse)> refuse_busy;
  // Told on every look while the hand-off waits: how many still run.
  std::function<void(uint64_t busy)> waiting;
  // The hand-off gives up after waiting this long (counted in polls).
  std::chrono::milliseconds busy_wait_limit{std::chrono::minutes(10)};
};

class ReleaseFacility final : public UpdateFacility {
 public:
  ReleaseFacility(ReleaseSettings settings, ReleaseEffects effects);
  Result<std::optional<AvailableUpdate>> check() override;
  Result<std::filesystem::path> download(const AvailableUpdate& update, const DownloadProgress& progress) override;
  Status install(const std::filesystem::path& package) override;

  // The installer command for a package this facility downloaded. Windows:
  // by its first bytes, a zip giving up the installer it holds into a fresh
  // folder beside it. Debian: once the package is this program at the
  // version its manifest named.
  Result<std::vector<std::string>> installer_command(const std::filesystem::path& package) const;
  Result<std::vector<std::string>> installer_command(const std::filesystem::path& package,
                                                     std::string_view version) const;

 private:
  ReleaseSettings settings_;
  ReleaseEffects effects_;
  // The version each verified download was offered as.
  std::map<std::filesystem::path, std::string> verified_versions_;
};

// "1 install, update or sign-in is" / "N installs, updates or sign-ins are".
std::string busy_operations_text(uint64_t count);
// What the progress window says while the hand-off waits.
std::string busy_wait_message(uint64_t count);

// Sends a request following at most max_redirects redirects itself, and
// refuses one that leaves https. Statuses of 400 and above are errors whose
// bodies are kept to max_error_body bytes.
platform::HttpResult send_following(const platform::HttpClient& http, platform::HttpRequest request,
                                    int max_redirects, uint64_t max_error_body);

}  // namespace norv::updater
