#include "base/json_out.hpp"

#include "base/utf8.hpp"

namespace norv {

namespace {
template <class J>
std::string dump_pretty(const J& value) {
  std::string out = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  out.push_back('\n');
  return out;
}
template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string pretty_json(const ordered_json& value) { return dump_pretty(value); }
std::string pretty_json(const json& value) { return dump_pretty(value); }
std::string compact_json(const ordered_json& value) { return dump_compact(value); }
std::string compact_json(const json& value) { return dump_compact(value); }


}  // namespace norv
