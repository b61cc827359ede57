/*
 * Assembles the program's fixed configuration and answers the webview's requests for page files
 * from it. build_app_context_on_thread runs the builder on a larger stack and turns its exceptions
 * into a Result. Afterwards serve_page_asset looks files up in the context's asset table, decodes
 * them and attaches the policy to HTML. The policy text is put together per response because the
 * script hashes differ from page to page.
 */
#include "context/app_context.hpp"

#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/hosts.hpp"
#include "base/percent.hpp"
#include "platform/thread.hpp"

namespace norv::context {

namespace {

// The release key's public half, as the release process hands it over.
constexpr std::string_view updater_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjFCQTNCOENERjExNjQ2MQpSV1JoWkJIZmpEdTY4ZUdPNmcrUkxxQ09QZnQx"
    "VWh5OVFVcEVselFZRytZSUUzRmZCR0N1VlpIYwo=";

}  // namespace

// Accepts exactly three numbers: "1.20.3" passes, while "1.2", "1.02.3" and "1.2.3-beta" fail.
// Pre-release and build suffixes are not supported.
Result<Version> parse_version(std::string_view text) {
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (size_t i = 0; i < 3; ++i) {
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return fail(fmt::format("{} is not a semantic version", text));
    std::string_view part = rest.substr(0, end);
    // No sign, no leading zero (except "0" itself), digits only.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return fail(fmt::format("{} is not a semantic version", text));
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // The error code catches a non-digit start and values beyond 64 bits; the pointer test catches
    // trailing characters.
    if (ec != std::errc() || ptr != part.data() + part.size()) {
      return fail(fmt::format("{} is not a semantic version", text));
    }
    rest = i < 2 ? rest.substr(end + 1) : std::string_view{};
  }
  return v;
}

// Gives text such as "default-src 'self'; img-src 'self'". The extra sources appear only if the
// directives include "script-src"; without it they are silently left out.
std::string SecurityPolicy::text(const std::vector<std::string>& extra_script_sources) const {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
    if (name == "script-src") {
      for (const auto& s : extra_script_sources) out += " " + s;
    }
  }
  return out;
}

bool Permissions::allows_app_command(const shell::InvokeRequest& request) const {
  // Window and origin must both match exactly. A subframe passes only when top_frame_only is off.
  return request.window == window && request.origin == origin && (request.top_frame || !top_frame_only);
}

WindowIcon default_window_icon() {
  return WindowIcon{default_window_icon_size, default_window_icon_size, default_window_icon_rgba()};
}

// The pointer leads into the windows vector, so it holds only while the context lives and that
// vector is not changed. An unknown label gives null.
const shell::WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context(PageAssetTable assets) {
  AppContext c;
  c.product_name = std::string(product_name);
  c.executable_name = std::string(executable_name);
  c.version = std::string(package_version);
  c.identifier = std::string(identifier);

  shell::WindowConfig main;
  main.label = std::string(main_window_label);
  main.url = "index.html";
  main.title = std::string(product_name);
  main.width = 1120;
  main.height = 760;
  main.min_width = 393;
  main.min_height = 520;
  main.resizable = true;
  main.center = true;
  main.visible = true;
  main.create_at_start = false;  // the core builds it on demand
  main.background = shell::Rgba{12, 15, 23, 255};
  c.windows.push_back(std::move(main));

  const std::string self = "'self'", none = "'none'";
  const std::string mirror(hosts::catalog_mirror);
  // The bridge talks to the page through the webview's own message channel,
  // which needs no network origin in connect-src. WebKitGTK cannot stream
  // media from a custom scheme, so the page plays its clips from blob
  // addresses it makes of its own files.
  c.policy.directives = {
      {"default-src", {self}}, {"img-src", {self, mirror}},   {"style-src", {self}},   {"script-src", {self}},
      {"connect-src", {self}}, {"font-src", {self}},          {"media-src", {self, "blob:", mirror}},
      {"frame-src", {none}},   {"object-src", {none}},        {"base-uri", {none}},    {"form-action", {none}},
  };

  c.page_folder = "../dist-suite";
  c.bundle_icons = {"icons/suite/32x32.png", "icons/suite/128x128.png", "icons/suite/128x128@2x.png",
                    "icons/suite/icon.icns", "icons/suite/icon.ico"};

  c.plugins.deep_link_schemes = {std::string(deep_link_scheme)};
  c.plugins.updater_endpoints = {std::string(hosts::release_storage) +
                                 "/v0/b/norv-releases/o/desktop-releases%2Fnorv-suite%2Flatest.json?alt=media"};
  c.plugins.updater_pubkey = std::string(updater_pubkey);
  c.plugins.updater_install_mode = "passive";

  auto version = parse_version(package_version);
  // build_app_context_on_thread catches this and reports it as a failure; a direct caller must be
  // ready for the exception.
  if (!version) throw std::runtime_error(version.error());
  c.package = PackageInfo{
      .name = std::string(product_name),
      .version = *version,
      .authors = "",
      .description = "Norv Library \xE2\x80\x94 every game and app the estate has built, in one place",
      .package_name = "norv-library-app",
  };

  c.permissions = Permissions{
      .window = std::string(main_window_label),
      .origin = std::string(app_origin),
      .top_frame_only = true,
      .app_has_manifest = false,
      .plugin_commands_granted = false,
  };
  c.assets = assets;
  c.default_icon = default_window_icon();
  return c;
}

Result<AppContext> build_app_context_on_thread(PageAssetTable assets, const ContextBuilder& builder) {
  std::optional<AppContext> built;
  std::string panic;
  // The lambda writes to this function's locals by reference, which works because the call waits
  // for the thread to finish.
  auto started = platform::run_on_thread_with_stack(context_thread_stack_bytes, "norv-context", [&] {
    // An exception leaving a thread's function would end the process, so both handlers keep its
    // text for the caller instead.
    try {
      built = builder(assets);
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown failure";
    }
  });
  // Checked before the result, since a thread that never started also leaves built empty, but with
  // no message to show.
  if (!started) return fail(fmt::format("unable to create thread with 8MiB stack: {}", started.error()));
  if (!built) return fail(fmt::format("the generated context panicked during creation: {}", panic));
  return std::move(*built);
}

shell::SchemeResponse serve_page_asset(const AppContext& context, const shell::SchemeRequest& request) {
  // Decoding comes before the lookup because the table's keys are plain paths. The next two lines
  // make sure the key starts with a slash and is never empty.
  std::string key = percent_decode(request.path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  const PageAsset* asset = context.assets.find(key);
  // "/about" is tried as "/about", "/about.html", "/about/index.html" and finally "/index.html".
  // The 404 therefore appears only when the table has no "/index.html" at all.
  if (!asset) asset = context.assets.find(key + ".html");
  if (!asset) asset = context.assets.find(key.back() == '/' ? key + "index.html" : key + "/index.html");
  if (!asset) asset = context.assets.find("/index.html");
  if (!asset) return shell::SchemeResponse{.status = 404, .content_type = "text/plain", .body = "not found"};

  auto bytes = decode_asset(*asset);
  if (!bytes) return shell::SchemeResponse{.status = 500, .content_type = "text/plain", .body = bytes.error()};
  shell::SchemeResponse response;
  // Uses the path of the file found, not the requested key: "/about" has no extension, but
  // "/about.html" does.
  response.content_type = std::string(content_type_for(asset->path, *bytes));
  if (asset->path.ends_with(".html")) {
    // The hashes are also looked up by the found path, so a fallback page gets those of its own
    // scripts.
    response.headers.emplace_back("Content-Security-Policy", context.policy.text(context.assets.hashes_for(asset->path)));
  }
  // Moved last, because the media type check above still reads the bytes.
  response.body = std::move(*bytes);
  return response;
}

}  // namespace norv::context
