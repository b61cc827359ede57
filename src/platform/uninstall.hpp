#pragma once
// The apps other installers registered, in place of the Windows Uninstall
// registry keys. This platform has no such register, so the system source
// is empty; tests feed records of their own.
#include <optional>
#include <string>
#include <vector>

namespace norv::platform {

// One Uninstall key: its string values, already decoded; absent values are none.
struct UninstallRecord {
  std::optional<std::string> display_name;
  std::optional<std::string> display_version;
  std::optional<std::string> publisher;
  std::optional<std::string> install_location;
  std::optional<std::string> display_icon;
};

class UninstallSource {
 public:
  virtual ~UninstallSource() = default;
  // Every record, the current user's first, then the machine's 64-bit and
  // 32-bit views, each in enumeration order.
  virtual std::vector<UninstallRecord> records() const = 0;
};

// The register of this system: always empty here.
class SystemUninstallSource final : public UninstallSource {
 public:
  std::vector<UninstallRecord> records() const override { return {}; }
};

}  // namespace norv::platform
