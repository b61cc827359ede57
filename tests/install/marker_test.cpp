/*
 * Checks the small JSON file that records an install inside the app's folder. Markers are written
 * to a temporary folder, compared byte for byte, and parsed back into an equal value. Other tests
 * cover the two accepted text forms, texts that must be refused, and links or failures met while
 * writing.
 */
#include "install/marker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;

TEST(Marker, WrittenFormIsExactWithNullsAndNoFinalNewline) {
  test::TempDir dir;
  // The optional fields left empty must still appear, as null, and the quotes in the name must
  // come out escaped.
  Marker m{"brenic", "Brenic \"Pro\"", std::nullopt, "bin/Brenic.exe", "zip", "ab12", std::nullopt};
  ASSERT_TRUE(write_marker(dir.path(), m));
  EXPECT_EQ(dir.read(".norv-library.json"),
            "{\n"
            "  \"slug\": \"brenic\",\n"
            "  \"name\": \"Brenic \\\"Pro\\\"\",\n"
            "  \"version\": null,\n"
            "  \"exe\": \"bin/Brenic.exe\",\n"
            "  \"kind\": \"zip\",\n"
            "  \"sha256\": \"ab12\",\n"
            "  \"signing\": null\n"
            "}");
  EXPECT_EQ(parse_marker(dir.read(".norv-library.json")), m);
}

TEST(Marker, ReadsBothFormsAndRefusesAnythingElse) {
  // Fields missing from the text fall back: kind to an empty string, version, sha256 and signing
  // to no value.
  const Marker four{"s", "N", std::nullopt, "a.exe", "", std::nullopt, std::nullopt};
  const Marker seven{"s", "N", "1.2", "a.exe", "nsis", "ff", "signed"};
  struct Case {
    const char* text;
    std::optional<Marker> want;
  };
  // An object may carry unknown keys, but an array needs the right number of items: three or eight
  // are refused. A null is fine for version yet not for kind, and a repeated key, a trailing
  // comma, a byte order mark, invalid UTF-8 or text after the value spoils the whole marker.
  const Case cases[] = {
      {R"({"exe":"a.exe","name":"N","slug":"s","extra":[1,{"x":2}]})", four},
      {R"(  ["s","N",null,"a.exe"]  )", four},
      {R"(["s","N","1.2","a.exe","nsis","ff","signed"])", seven},
      {R"({"slug":"s","name":"N","version":"1.2","exe":"a.exe","kind":"nsis","sha256":"ff","signing":"signed"})",
       seven},
      {R"(["s","N","1.2","a.exe","nsis","ff","signed","more"])", std::nullopt},
      {R"(["s","N",null])", std::nullopt},
      {"\xEF\xBB\xBF{\"slug\":\"s\",\"name\":\"N\",\"exe\":\"a.exe\"}", std::nullopt},
      {R"({"slug":"s","name":"N","exe":"a.exe",})", std::nullopt},
      {R"({"slug":"s","name":"N","name":"M","exe":"a.exe"})", std::nullopt},
      {R"({"slug":"s","name":"N"})", std::nullopt},
      {R"({"slug":"s","name":"N","exe":"a.exe","kind":null})", std::nullopt},
      {R"({"slug":"s","name":"N","exe":"a.exe","version":3})", std::nullopt},
      {R"({"slug":"s","name":"N","exe":"a.exe"} x)", std::nullopt},
      {"{\"slug\":\"s\",\"name\":\"\xFF\",\"exe\":\"a.exe\"}", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_marker(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(Marker, NeverWritesThroughALinkPlantedInTheFolder) {
  test::TempDir dir;
  auto outside = dir.write("outside.txt", "keep me");
  fs::create_directory(dir / "app");
  fs::create_symlink(outside, dir / "app" / ".norv-library.json");
  Marker m{"s", "N", "1", "a.exe", "zip", std::nullopt, std::nullopt};
  ASSERT_TRUE(write_marker(dir / "app", m));
  EXPECT_EQ(dir.read("outside.txt"), "keep me");
  // The link itself must be gone, replaced by the marker; writing through it would have changed
  // outside.txt.
  EXPECT_FALSE(fs::is_symlink(dir / "app" / ".norv-library.json"));
  EXPECT_EQ(parse_marker(dir.read("app/.norv-library.json")), m);
}

TEST(Marker, WriteFailureNamesTheMarker) {
  test::TempDir dir;
  auto r = write_marker(dir / "missing-folder", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not write the install marker: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norv::install
