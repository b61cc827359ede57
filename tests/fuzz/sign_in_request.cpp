// What reaches the sign-in listener on loopback: the request head's first
// line, the target's query, and a query on its own. The first byte picks.
#include <string>

#include "auth/sign_in.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

bool has_space(std::string_view s) {
  return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos;
}

void read_query(std::string_view query) {
  auto q = norv::auth::parse_query(query);
  // A parameter is only ever what its own name gives.
  for (auto [name, value] : {std::pair{"code", &q.code}, {"state", &q.state}, {"error", &q.error},
                             {"error_description", &q.error_description}}) {
    if (value->has_value()) FUZZ_CHECK(query.find(name) != std::string_view::npos, "a parameter came from nowhere");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto [method, target] = norv::auth::request_line(text);
    FUZZ_CHECK(!has_space(method) && !has_space(target), "a word of the request line holds white space");
    FUZZ_CHECK(norv::is_valid_utf8(method) && norv::is_valid_utf8(target), "a word is not UTF-8");
    size_t qmark = target.find('?');
    if (qmark != std::string::npos) read_query(std::string_view(target).substr(qmark + 1));
  } else {
    read_query(text);
  }
  return 0;
}
