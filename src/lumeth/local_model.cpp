/*
 * Asks the model server for its list, picks a preferred model from it and requests one complete
 * reply. Both requests share the same limits, and a server that is down, lacks a suitable model or
 * sends an unexpected shape yields the text telling the user to start it. Only a failed generation
 * request has its own text.
 */
#include "lumeth/local_model.hpp"

#include "base/json_out.hpp"
#include "base/json_outside.hpp"
#include "base/text_clean.hpp"
#include "lumeth/text.hpp"

namespace norv::lumeth {

namespace {

// Far above any model list or 480-token reply; an endless body stops here.
constexpr uint64_t model_reply_cap = 8 * 1024 * 1024;

platform::HttpRequest model_request(const LumethServices& fx, std::string method, std::string_view path) {
  platform::HttpRequest req;
  req.method = std::move(method);
  req.url = fx.model_server + std::string(path);
  req.timeout = fx.model_timeout;
  req.max_body = model_reply_cap;
  // The prompt goes to this computer's server and nowhere else.
  req.follow_redirects = false;
  return req;
}

bool answered(const platform::HttpResult& res) { return res && res->status >= 200 && res->status < 300; }

bool absent_or_null(const json& entry, const char* member) {
  auto it = entry.find(member);
  return it == entry.end() || it->is_null();
}

// The outer loop follows the preference order, so the server's order does not matter: if it lists
// the gemma4 model before qwen3:8b, qwen3:8b is still chosen.
std::optional<std::string> choose_model(const json& models) {
  for (std::string_view wanted : preferred_models) {
    for (const auto& entry : models) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>() != wanted) continue;
      // An entry with a remote host or model would run elsewhere, so it is passed over and the
      // search goes on.
      if (absent_or_null(entry, "remote_host") && absent_or_null(entry, "remote_model")) return std::string(wanted);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> generate_locally(std::string_view prompt, const LumethServices& fx) {
  const std::string start_text(start_model_text);
  platform::HttpClient client(fx.http);
  auto listed = client.send(model_request(fx, "GET", "/api/tags"));
  if (!answered(listed)) return fail(start_text);
  json tags = parse_outside_json(listed->body);
  if (!tags.is_object() || !tags.contains("models") || !tags["models"].is_array()) return fail(start_text);
  auto model = choose_model(tags["models"]);
  if (!model) return fail(start_text);

  // With stream off, the reply is a single JSON object, which the one parse below relies on.
  // Temperature 0 keeps the answers as repeatable as the model allows.
  json body = {
      {"model", *model},
      {"options", {{"num_predict", reply_token_limit}, {"temperature", 0.0}}},
      {"prompt", std::string(prompt)},
      {"stream", false},
      {"system", std::string(lumeth_system_prompt)},
      {"think", false},
  };
  auto req = model_request(fx, "POST", "/api/generate");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = compact_json(body);
  auto generated = client.send(req);
  if (!answered(generated)) return fail(std::string(generation_failed_text));
  json reply = parse_outside_json(generated->body);
  if (!reply.is_object()) return fail(start_text);
  auto response = reply.find("response");
  if (response == reply.end() || !response->is_string()) return fail(start_text);
  const std::string& text = response->get_ref<const std::string&>();
  // Trimming serves only this test; the reply is returned with its white space intact.
  if (trim_white_space(text).empty()) return fail(start_text);
  return text;
}

}  // namespace norv::lumeth
