/*
 * Builds the application context from an empty page table and pins what comes out: identity,
 * updater and deep-link settings, the single window, the rule for who may call commands and the
 * raw icon pixels. Version parsing is checked separately, with the forms it must refuse. The last
 * two tests pass a builder to build_app_context_on_thread and check the thread it runs on, then
 * that an exception inside it comes back as an error value.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "support/temp_dir.hpp"

namespace norv::context {
namespace {

TEST(AppContext, IdentityAndPackage) {
  AppContext c = build_app_context({});
  EXPECT_EQ(c.product_name, "Norv Suite");
  EXPECT_EQ(c.executable_name, "norv-suite");
  EXPECT_EQ(c.version, "0.11.7");
  EXPECT_EQ(c.identifier, "digital.norv.suite");
  // The version is held twice, as text and as three numbers, and both have to move together at a
  // release.
  EXPECT_EQ(c.package.version, (Version{0, 11, 7}));
  EXPECT_EQ(c.package.name, "Norv Suite");
  EXPECT_EQ(c.package.description.size(), 70u);
  EXPECT_EQ(c.package.package_name, "norv-library-app");
  EXPECT_EQ(c.plugins.deep_link_schemes, std::vector<std::string>{"norvsuite"});
  EXPECT_EQ(c.plugins.updater_install_mode, "passive");
  ASSERT_EQ(c.plugins.updater_endpoints.size(), 1u);
  EXPECT_TRUE(c.plugins.updater_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.plugins.updater_endpoints[0].ends_with("desktop-releases%2Fnorv-suite%2Flatest.json?alt=media"));
  EXPECT_EQ(c.plugins.updater_pubkey.size(), 152u);
}

TEST(AppContext, TheOneWindowIsMainAndIsNeverCreatedAtStart) {
  AppContext c = build_app_context({});
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig& w = c.windows[0];
  // The lookup returns the address of the element inside c.windows, not of a copy, so the pointer
  // is good only while that vector is left alone. An unknown label gives null.
  EXPECT_EQ(c.window("main"), &w);
  EXPECT_EQ(c.window("norv-settings"), nullptr);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Norv Suite");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1120, 760));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(393, 520));
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.create_at_start);
  ASSERT_TRUE(w.background.has_value());
  EXPECT_EQ((std::array{w.background->red, w.background->green, w.background->blue, w.background->alpha}),
            (std::array<uint8_t, 4>{12, 15, 23, 255}));
}

TEST(AppContext, OnlyTheTopFrameOfMainOnOurOriginMayCallCommands) {
  Permissions p = build_app_context({}).permissions;
  EXPECT_FALSE(p.app_has_manifest);
  EXPECT_FALSE(p.plugin_commands_granted);
  struct Case {
    std::string window, origin;
    bool top, allowed;
  };
  // Window label, origin and top frame must all match. Each refused row differs from the allowed
  // first row in exactly one of the three, so a failure names the check that broke. The origin
  // ending in ".evil" shows that a matching prefix is not enough.
  const Case cases[] = {
      {"main", "norv://localhost", true, true},
      {"main", "norv://localhost", false, false},  // an iframe
      {"main", "https://evil.example", true, false},
      {"main", "norv://localhost.evil", true, false},
      {"main", "norvkit://localhost", true, false},
      {"norv-settings", "norv://localhost", true, false},
      {"", "norv://localhost", true, false},
  };
  for (const auto& c : cases) {
    shell::InvokeRequest r{c.window, c.origin, c.top, "app_version", nlohmann::json::object()};
    EXPECT_EQ(p.allows_app_command(r), c.allowed) << c.window << " " << c.origin << " " << c.top;
  }
}

// The icon is the committed 256 px application icon, pixel for pixel.
TEST(AppContext, TheDefaultWindowIconIsTheApplicationIconAsRawPixels) {
  const AppContext c = build_app_context({});
  ASSERT_EQ(c.default_icon.width, 256);
  ASSERT_EQ(c.default_icon.height, 256);
  // 256 * 256 pixels at 4 bytes each, red, green, blue and alpha.
  ASSERT_EQ(c.default_icon.rgba.size(), 262144u);

  test::TempDir dir;
  const auto raw = dir / "icon.rgba";
  // The convert tool is optional: when it is absent or fails, the exact comparison is passed over
  // and the sampled pixels below still check the icon.
  auto made = platform::run_process({"convert", ICON_DIR "/256x256.png", "-depth", "8", "rgba:" + raw.string()});
  if (made && made->success()) {
    const std::string want = test::read_text(raw);
    const std::string have(c.default_icon.rgba.begin(), c.default_icon.rgba.end());
    EXPECT_TRUE(have == want) << "the raw icon and icons/suite/256x256.png differ";
  }
  // Rows follow each other from the top with no padding. For (124, 60) the pixel index is 60 * 256
  // + 124 = 15484, so its red byte is at 61936.
  auto at = [&](int x, int y) { return &c.default_icon.rgba[(static_cast<size_t>(y) * 256 + x) * 4]; };
  struct Case {
    const char* where;
    int x, y;
    bool clear, gold, dark;
  };
  const Case cases[] = {
      {"rounded corner", 1, 1, true, false, false},
      {"opposite corner", 254, 254, true, false, false},
      {"dark square inside the corner", 40, 40, false, false, true},
      {"bright facet of the top point", 124, 60, false, true, false},
      {"bright facet of the right point", 190, 124, false, true, false},
  };
  const unsigned char* centre = at(128, 128);
  EXPECT_TRUE(centre[0] > 240 && centre[1] > 240 && centre[2] > 200) << "the centre glows white";
  // A clear pixel needs an alpha below 16 and any other must be fully opaque. Gold and dark are
  // ranges, not exact colours.
  for (const auto& k : cases) {
    const unsigned char* p = at(k.x, k.y);
    if (k.clear) EXPECT_LT(p[3], 16) << k.where;
    if (!k.clear) EXPECT_EQ(p[3], 255) << k.where;
    if (k.gold) EXPECT_TRUE(p[0] > 200 && p[1] > 150 && p[2] < p[0]) << k.where;
    if (k.dark) EXPECT_TRUE(p[0] < 60 && p[1] < 60 && p[2] < 70) << k.where;
  }
}

TEST(AppContext, VersionsParseStrictly) {
  EXPECT_EQ(parse_version("0.11.7"), (Version{0, 11, 7}));
  EXPECT_EQ(parse_version("12.0.305"), (Version{12, 0, 305}));
  // Each text breaks one rule: too few or too many parts, a prefix, a leading zero, a sign, a
  // trailing space, letters or an empty part.
  for (const char* bad : {"", "0.11", "0.11.7.1", "v0.11.7", "0.011.7", "0.11.-7", "0.11.7 ", "a.b.c", "0..7"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(ContextThread, RunsTheBuilderOnAThreadWithAn8MiBStack) {
  size_t stack = 0;
  std::string name;
  bool on_other_thread = false;
  auto main_id = std::this_thread::get_id();
  // The builder writes to locals of this test by reference. That works because the call hands back
  // the built context, so the builder has finished before they are read. An unknown stack size
  // becomes 0 and fails the check below.
  auto built = build_app_context_on_thread({}, [&](PageAssetTable assets) {
    stack = platform::current_thread_stack_size().value_or(0);
    name = platform::current_thread_name();
    on_other_thread = std::this_thread::get_id() != main_id;
    return build_app_context(assets);
  });
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->product_name, "Norv Suite");
  EXPECT_TRUE(on_other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "norv-context");
}

TEST(ContextThread, ABuilderThatFailsIsReportedNotThrown) {
  // The return type has to be spelled out: a body that only throws would otherwise be deduced as
  // returning void.
  auto built = build_app_context_on_thread({}, [](PageAssetTable) -> AppContext {
    throw std::runtime_error("0.11 is not a semantic version");
  });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "the generated context panicked during creation: 0.11 is not a semantic version");
}

}  // namespace
}  // namespace norv::context
