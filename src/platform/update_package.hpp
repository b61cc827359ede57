#pragma once
// The platform's part of a self-update: which release-manifest entries name
// a package this system can install, and how such a package is handed to
// the system's installer.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norv::platform {

enum class UpdatePackageKind {
  windows_installer,  // a zip holding an installer, an installer executable or an MSI package
  debian,             // a Debian package, installed through PackageKit
};

struct UpdateTarget {
  UpdatePackageKind kind = UpdatePackageKind::debian;
  // The manifest's "platforms" keys this build asks for, in order.
  std::vector<std::string> manifest_keys;
  // What the endpoint's slots {{target}}, {{arch}} and {{bundle_type}} become.
  std::string target;
  std::string arch;
  std::string bundle_type;
  // A downloaded package's file name ends so; empty: as the address gives it.
  std::string file_suffix;
};

UpdateTarget windows_update_target();
UpdateTarget debian_update_target();
// The target of this build.
UpdateTarget this_update_target();

struct DebianFields {
  std::string package;
  std::string version;
};

// The control fields of a Debian package file, read by dpkg-deb.
Result<DebianFields> read_debian_fields(const std::filesystem::path& deb);

// The command that hands a Debian package to the system's package installer
// (PackageKit's pkcon, which asks the desktop user to authorise it), once
// the file has been read as the package `package` at exactly `version`.
Result<std::vector<std::string>> debian_install_command(const std::filesystem::path& deb, std::string_view package,
                                                        std::string_view version);

}  // namespace norv::platform
