#pragma once
// A register of other installers' apps that holds a fixed list.
#include <utility>
#include <vector>

#include "platform/uninstall.hpp"

namespace norv::test {

class ListUninstallSource final : public platform::UninstallSource {
 public:
  explicit ListUninstallSource(std::vector<platform::UninstallRecord> list) : list_(std::move(list)) {}
  std::vector<platform::UninstallRecord> records() const override { return list_; }

 private:
  std::vector<platform::UninstallRecord> list_;
};

}  // namespace norv::test
