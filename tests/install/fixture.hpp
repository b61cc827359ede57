#pragma once
// Services that touch nothing outside a temporary folder: the catalogue
// comes from a file there, the install root and data folder lie inside it,
// the register is empty and the browser only records.
#include <memory>
#include <string>
#include <vector>

#include "install/services.hpp"
#include "support/temp_dir.hpp"

namespace norv::install::test_fixture {

struct Sandbox {
  norv::test::TempDir dir;
  std::filesystem::path root = dir / "apps";
  std::vector<std::string> opened;
  Services services;

  // catalog_json: the catalogue document the services load.
  explicit Sandbox(const std::string& catalog_json) {
    dir.write("catalog.json", catalog_json);
    services = Services::production();
    services.catalog.override_path = (dir / "catalog.json").string();
    services.catalog.data_dir = dir / "data";
    services.catalog.no_live = true;
    services.catalog.mirror_origin = services.catalog.suite_origin = "https://127.0.0.1:9";
    services.catalog.release_storage_prefix = "https://127.0.0.1:9/o/desktop-releases%2F";
    services.registry = std::make_shared<platform::SystemUninstallSource>();
    services.install_root = [r = root] { return r; };
    services.scan_roots = [] { return std::vector<std::filesystem::path>{}; };
    services.open_url = [this](std::string_view url) -> Status {
      opened.emplace_back(url);
      return {};
    };
  }
  Sandbox(const Sandbox&) = delete;

  // An app folder under the install root with a marker naming its executable.
  std::filesystem::path install(const std::string& folder, const std::string& slug, const std::string& name,
                                const std::string& version_json, const std::string& exe_body,
                                const std::string& exe = "App.exe") const {
    auto path = dir.write("apps/" + folder + "/" + exe, exe_body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    dir.write("apps/" + folder + "/.norv-library.json",
              R"({"slug":")" + slug + R"(","name":")" + name + R"(","version":)" + version_json + R"(,"exe":")" +
                  exe + R"("})");
    return path;
  }
};

}  // namespace norv::install::test_fixture
