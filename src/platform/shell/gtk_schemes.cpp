// The webview context and its private URI schemes. A handler gets the
// request on the main thread and may answer it later from any thread: the
// answer is posted back and finishes the request there.
#include <libsoup/soup.h>

#include "platform/folders.hpp"
#include "platform/shell/gtk_shell_impl.hpp"

namespace norv::shell::gtk {

namespace {

// The largest request body a page may hand to a scheme handler.
constexpr gsize max_request_body = 64 * 1024 * 1024;

// Reads the stream in pieces of up to 16384 bytes, blocking until each one is there. The size is
// tested before a read, so the loop ends with the first piece that brings the text to 64 MiB.
std::string read_body(GInputStream* body) {
  std::string data;
  char chunk[16384];
  while (data.size() < max_request_body) {
    gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    // Zero is the end of the stream and a negative count an error; either way the bytes read so
    // far are the result.
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  return data;
}

// Names compare without regard to case, as HTTP has it: a handler's own "content-type" keeps
// finish_request from adding a second one.
bool has_header(const SchemeResponse& out, const char* name) {
  for (const auto& [key, value] : out.headers) {
    if (g_ascii_strcasecmp(key.c_str(), name) == 0) return true;
  }
  return false;
}

}  // namespace

void GtkShell::register_app_scheme(std::string scheme, SchemeHandler handler) {
  if (!on_main_thread("register_app_scheme")) return;
  // Copied, since the name is moved away in the next line; app_origin builds page addresses from
  // it.
  app_scheme_ = scheme;
  register_async_scheme(std::move(scheme), answer_at_once(std::move(handler)));
}

void GtkShell::register_scheme(std::string scheme, SchemeHandler handler) {
  // No thread check here: register_async_scheme makes it before it touches any state.
  register_async_scheme(std::move(scheme), answer_at_once(std::move(handler)));
}

void GtkShell::register_async_scheme(std::string scheme, AsyncSchemeHandler handler) {
  if (!on_main_thread("register_scheme")) return;
  auto entry = std::make_unique<SchemeEntry>();
  entry->shell = this;
  entry->scheme = std::move(scheme);
  entry->handler = std::move(handler);
  // With a context already there the scheme is attached at once, otherwise make_context picks it
  // up from schemes_. The entry sits on the heap, so the address given to WebKit stays good when
  // schemes_ grows.
  if (context_) attach_scheme(*entry);
  schemes_.push_back(std::move(entry));
}

void GtkShell::make_context() {
  // A folder the caller names holds both; otherwise the page's stores go in
  // the data folder and what can be fetched again in the cache folder.
  std::filesystem::path data, cache;
  if (!options_.web_data_dir.empty()) {
    data = options_.web_data_dir / "data";
    cache = options_.web_data_dir / "cache";
  } else if (!application_id().empty()) {
    auto base = platform::local_app_data();
    auto cache_base = platform::cache_home();
    // Both bases must be known. If one is lacking, data stays empty and the manager below becomes
    // an ephemeral one.
    if (base && cache_base) {
      data = *base / application_id() / "webview" / "data";
      cache = *cache_base / application_id() / "webview";
    }
  }
  Ref<WebKitWebsiteDataManager> manager;
  // Folders on disk are used when both could be made. An empty path or a failed creation leads to
  // a manager that writes nothing to disk.
  if (!data.empty() && platform::create_private_dirs(data) && platform::create_private_dirs(cache)) {
    manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr));
  } else {
    manager = adopt(webkit_website_data_manager_new_ephemeral());
  }
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  for (auto& entry : schemes_) attach_scheme(*entry);
}

void GtkShell::attach_scheme(SchemeEntry& entry) {
  webkit_web_context_register_uri_scheme(context_.get(), entry.scheme.c_str(), &GtkShell::on_scheme_request, &entry,
                                         nullptr);
  // A secure, CORS-enabled scheme lets the page use fetch and modules on it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, entry.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry.scheme.c_str());
}

std::string GtkShell::app_origin() const {
  return app_scheme_.empty() ? "" : app_scheme_ + "://" + std::string(app_host);
}

std::string GtkShell::page_address(std::string_view url) const {
  // An address that names a scheme passes unchanged. Anything else is a path of the app's scheme:
  // its leading slashes are dropped and exactly one is put back behind the origin.
  if (url.find("://") != std::string_view::npos) return std::string(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  return app_origin() + "/" + std::string(url);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  entry->shell->serve(*entry, request);
}

// Copies what the handler needs out of WebKit's request, parks the request under a fresh id and
// passes on a responder that knows only that id. finish_request later turns the id back into the
// request.
void GtkShell::serve(SchemeEntry& entry, WebKitURISchemeRequest* request) {
  SchemeRequest in;
  in.uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  in.path = path ? path : "";
  if (!in.path.starts_with('/')) in.path.insert(0, "/");
  if (const gchar* method = webkit_uri_scheme_request_get_http_method(request)) in.method = method;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<decltype(in.headers)*>(out)->emplace_back(name, value);
        },
        &in.headers);
  }
  if (auto body = adopt(webkit_uri_scheme_request_get_http_body(request))) in.body = read_body(body.get());
  if (ShellWindow* w = window_of(webkit_uri_scheme_request_get_web_view(request))) in.window = w->label;

  // The request waits here, on the main thread, until its answer comes back.
  const uint64_t id = ++request_serial_;
  // A reference of our own, because WebKit's callback returns before a late answer arrives.
  pending_requests_.emplace(id, Ref<WebKitURISchemeRequest>::share(request));
  // The responder holds the queue itself, so answering does not touch the shell; this is used only
  // by the posted work.
  std::shared_ptr<PostQueue> queue = queue_;
  SchemeResponder responder = SchemeResponder::make([queue, this, id](SchemeResponse out) {
    PostQueue::post(queue, [this, id, out = std::move(out)]() mutable { finish_request(id, std::move(out)); });
  });
  bool handed = false;
  guarded("scheme handler", [&] {
    entry.handler(in, responder);
    handed = true;
  });
  // Reached when the handler threw. Had it answered before that, finish_request serves whichever
  // answer comes first and finds no request for the other.
  if (!handed) responder.respond(SchemeResponse{500, "text/plain", {}, "internal error"});
}

void GtkShell::finish_request(uint64_t id, SchemeResponse out) {
  auto it = pending_requests_.find(id);
  // No such id means that the request was answered already or failed by drop_pending_requests.
  if (it == pending_requests_.end()) return;
  Ref<WebKitURISchemeRequest> request = std::move(it->second);
  pending_requests_.erase(it);

  // g_bytes_new copies the body, and the stream keeps a reference to the bytes, so ours can go
  // right after.
  GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(out.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(out.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), out.content_type.c_str());
  // The headers given here are all the page sees: the type goes in as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!out.content_type.empty() && !has_header(out, "Content-Type")) {
    soup_message_headers_append(headers, "Content-Type", out.content_type.c_str());
  }
  for (const auto& [name, value] : out.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

// Requests still waiting when the loop ends are failed, not left open.
void GtkShell::drop_pending_requests() {
  // The map is emptied before the first request is failed: an answer that still arrives finds no
  // id and cannot finish a request a second time.
  auto pending = std::move(pending_requests_);
  pending_requests_.clear();
  for (auto& [id, request] : pending) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the program is ending");
    webkit_uri_scheme_request_finish_error(request.get(), error);
    g_error_free(error);
  }
}

}  // namespace norv::shell::gtk
