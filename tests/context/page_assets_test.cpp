/*
 * Serves a small test page from its packed table and compares every answer with the source files
 * on disk. The fixture builds a context around that table, get() turns a path into a request from
 * the main window, and header() picks one header out of the response. Script hashes and the stored
 * brotli streams are checked against command-line tools, so the packer and the decoder are not
 * merely compared with each other. The last two tests use an empty table and the application's own
 * page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "context/app_context.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace norv::context {
// Packed at build time from tests/context/page by the same tool as the real page.
const PageAssetTable& test_page_assets();

namespace {

namespace fs = std::filesystem;

const fs::path page_dir = TEST_PAGE_DIR;

// Names are compared exactly, case included. A missing header gives an empty string, the same as a
// header with an empty value.
std::string header(const shell::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// The policy source of some bytes, from the openssl and base64 tools.
std::string hash_by_tools(const fs::path& file) {
  // The path is passed as $1, with "sh" filling $0, so the shell never parses it and spaces do no
  // harm. The -w0 keeps the base64 on one line, without a newline at its end.
  auto r = platform::run_process({"sh", "-c", "openssl dgst -sha256 -binary \"$1\" | base64 -w0", "sh", file.string()});
  EXPECT_TRUE(r && r->success());
  return "'sha256-" + (r ? r->out : "") + "'";
}

shell::SchemeResponse get(const AppContext& c, const std::string& path) {
  shell::SchemeRequest req;
  req.window = "main";
  req.path = path;
  req.uri = "norv://localhost" + path;
  return serve_page_asset(c, req);
}

class PageAssets : public ::testing::Test {
 protected:
  AppContext context = build_app_context(test_page_assets());
};

TEST_F(PageAssets, EveryFileIsServedDecodedWithItsType) {
  const std::map<std::string, std::string> types = {
      {"/index.html", "text/html"},          {"/about.html", "text/html"},
      {"/app.js", "text/javascript"},        {"/sub/helper.js", "text/javascript"},
      {"/style.css", "text/css"},            {"/sub/pic.svg", "image/svg+xml"},
      {"/sub/index.html", "text/html"},      {"/LICENSE notes.txt", "text/plain"},
      {"/media/dot.png", "image/png"},       {"/media/clip.mp4", "video/mp4"},
      {"/media/font.woff2", "application/font-woff"},
      // Fonts are known by their bytes, whatever their name.
      {"/media/font-data.bin", "application/font-woff"},
      {"/media/blob.dat", "application/octet-stream"},
      {"/media/empty.txt", "text/plain"},
  };
  // Counted so that the table can be held to the same number of files: each file on disk must be
  // in the table, and equal counts then rule out extra entries.
  size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    std::string key = "/" + fs::relative(entry.path(), page_dir).generic_string();
    ASSERT_TRUE(types.contains(key)) << key;
    ASSERT_NE(context.assets.find(key), nullptr) << key;
    // Requests carry the path as the URL has it, percent-encoded.
    std::string path = key;
    // Spaces are the one character encoded here. "/LICENSE notes.txt" is asked for as
    // "/LICENSE%20notes.txt", while the table key keeps the plain space. The loop ends because the
    // replacement contains no space.
    for (size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
    auto r = get(context, path);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.content_type, types.at(key)) << key;
    EXPECT_EQ(r.body, test::read_text(entry.path())) << key;
    EXPECT_EQ(!header(r, "Content-Security-Policy").empty(), key.ends_with(".html")) << key;
  }
  EXPECT_EQ(context.assets.files.size(), on_disk);
  EXPECT_TRUE(std::ranges::is_sorted(context.assets.files, {}, &PageAsset::path));
}

TEST_F(PageAssets, StoredStreamsAreBrotli) {
  const PageAsset* index = context.assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  // The stream is binary and may contain zero bytes, so its length has to come from size and not
  // from a terminator.
  std::string stored(reinterpret_cast<const char*>(index->data), index->size);
  EXPECT_NE(stored, test::read_text(page_dir / "index.html"));
  // Decode the stored bytes with the brotli tool when it is there, else trust our own decoder.
  test::TempDir dir;
  test::write_text(dir / "index.html.br", stored);
  // Exit code 77 is kept for a missing tool and leads to a skip. A failed decode gives another
  // code and shows up as differing text.
  auto tool = platform::run_process({"sh", "-c", "command -v brotli >/dev/null || exit 77; brotli -dc \"$1\"", "sh",
                                     (dir / "index.html.br").string()});
  ASSERT_TRUE(tool);
  if (tool->exit_code == 77) GTEST_SKIP() << "the brotli tool is not installed";
  EXPECT_EQ(tool->out, test::read_text(page_dir / "index.html"));
}

TEST_F(PageAssets, TheHtmlPolicyListsScriptHashesThenThePagesInlineOnes) {
  test::TempDir dir;
  // These must equal the inline script and style of index.html byte for byte, since a single added
  // space changes the hash.
  test::write_text(dir / "script.txt", "window.inline = 1;");
  test::write_text(dir / "style.txt", "body{color:#fff}");
  std::vector<std::string> scripts = {hash_by_tools(page_dir / "app.js"), hash_by_tools(page_dir / "sub/helper.js")};
  // Both lists are sorted because the order of the script hashes in the table is not what is
  // tested here.
  std::ranges::sort(scripts);
  std::vector<std::string> want(context.assets.script_hashes.begin(), context.assets.script_hashes.end());
  std::ranges::sort(want);
  EXPECT_EQ(want, scripts);
  // 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes and 1 for the
  // closing quote make 53.
  for (const auto& h : context.assets.script_hashes) EXPECT_EQ(h.size(), 53u);

  std::vector<std::string> for_index = context.assets.hashes_for("/index.html");
  // Here the order does count: the table's own script order first, then the inline script, then
  // the inline style.
  std::vector<std::string> expected(context.assets.script_hashes.begin(), context.assets.script_hashes.end());
  expected.push_back(hash_by_tools(dir / "script.txt"));
  expected.push_back(hash_by_tools(dir / "style.txt"));
  EXPECT_EQ(for_index, expected);

  std::string sources;
  // Each hash brings its own leading space, so the joined text can follow 'self' directly.
  for (const auto& h : expected) sources += " " + h;
  auto r = get(context, "/index.html");
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' https://apps.norv.digital; style-src 'self'; script-src 'self'" +
                sources +
                "; connect-src 'self'; font-src 'self'; media-src 'self' blob: https://apps.norv.digital; "
                "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  // A page without inline scripts gets the script hashes alone.
  EXPECT_EQ(context.assets.hashes_for("/about.html").size(), context.assets.script_hashes.size());
}

TEST_F(PageAssets, UnknownPathsFallBackToThePage) {
  const std::string index = test::read_text(page_dir / "index.html");
  struct Case {
    std::string path, body_of;
  };
  // A path without a file of its own is tried as a page name and as a folder with an index.html
  // before the root page answers. Even a missing picture gets that page, with status 200 and type
  // text/html.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/about", "about.html"},
      {"/sub", "sub/index.html"},
      {"/sub/", "sub/index.html"},
      {"/media/missing.png", "index.html"},
      {"/no/such/page", "index.html"},
  };
  for (const auto& c : cases) {
    auto r = get(context, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, "text/html") << c.path;
    EXPECT_EQ(r.body, test::read_text(page_dir / c.body_of)) << c.path;
  }
}

TEST(PageAssetsWithoutAPage, AnUnknownPathIs404) {
  // With no index.html in the table there is nothing to fall back to, so the request ends in a
  // 404.
  AppContext empty = build_app_context(PageAssetTable{});
  auto r = get(empty, "/index.html");
  EXPECT_EQ(r.status, 404);
}

TEST(BuiltinPageAssets, HoldTheEntryPage) {
  const PageAsset* index = builtin_page_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  // What is stored is the packed stream, so the title can be searched for only after decoding.
  auto body = decode_asset(*index);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("<title>Norv Suite</title>"), std::string::npos);
}

}  // namespace
}  // namespace norv::context
