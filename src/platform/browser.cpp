#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace norv::platform {

Status open_with_system(std::string_view url) {
  auto pid = spawn_detached({"xdg-open", std::string(url)});
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace norv::platform
