// The self-updater's readers of outside input: its preferences file, the
// release manifest, minisign keys and signatures, versions and the kit
// scheme's query. The first byte picks the reader.
#include "base/percent.hpp"
#include "fuzz_check.hpp"
#include "updater/kit/prefs.hpp"
#include "updater/ui/routes.hpp"
#include "updater/update/manifest.hpp"
#include "updater/update/minisign.hpp"
#include "updater/update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norv::updater;
  if (size == 0) return 0;
  std::string_view text = fuzz_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      if (auto p = read_prefs(text)) {
        // What is read is written back as the same preferences.
        FUZZ_CHECK(read_prefs(prefs_file_text(*p)) == p, "preferences round trip");
      }
      break;
    case 1:
      if (auto m = read_release_manifest(text)) (void)manifest_package(*m, norv::platform::this_update_target());
      break;
    case 2: {
      (void)read_minisign_key(text);
      (void)read_minisign_signature(text);
      (void)verify_minisign_bytes("payload", text, text);
      break;
    }
    case 3: {
      size_t cut = text.find('\n');
      auto a = parse_semver(text.substr(0, cut));
      auto b = parse_semver(cut == std::string_view::npos ? text : text.substr(cut + 1));
      if (a && b) {
        FUZZ_CHECK(compare_semver(*a, *b) == -compare_semver(*b, *a), "version order is antisymmetric");
        FUZZ_CHECK(compare_semver(*a, *a) == 0, "a version equals itself");
      }
      break;
    }
    default:
      (void)parse_query(text);
      (void)norv::query_decode(text);
      break;
  }
  return 0;
}
