// The kit scheme's answers: no display toolkit here, so the program serves
// the scheme itself while the rest of the host lives in the GTK module.
#include "updater/shell/updater_host.hpp"
#include "updater/ui/routes.hpp"

namespace norv::shell {

SchemeResponse serve_kit_scheme(const updater::KitSlot& slot, const SchemeRequest& request) {
  auto kit = slot.get();
  if (!kit) return SchemeResponse{404, "text/plain", {}, "not found"};
  updater::KitResponse answer = updater::handle_kit_request(kit, updater::KitRequest{request.window, request.method, request.uri});
  SchemeResponse out;
  out.status = answer.status;
  out.content_type = "text/plain";
  out.body = std::move(answer.body);
  for (auto& [name, value] : answer.headers) {
    if (name == "Content-Type") out.content_type = value;
    else out.headers.emplace_back(name, value);
  }
  return out;
}

}  // namespace norv::shell
