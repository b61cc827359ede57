#pragma once
// The pretty form every record is printed in: two-space indent, UTF-8 kept,
// invalid UTF-8 replaced by U+FFFD, only quote, backslash and control
// characters escaped.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"  // to_valid_utf8, which the printers apply

namespace norv {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// A text member that may be absent: the text, or null.
inline ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Pretty form with one trailing newline.
std::string pretty_json(const ordered_json& value);
std::string pretty_json(const json& value);

// Compact form, as sent to peers and to the page.
std::string compact_json(const ordered_json& value);
std::string compact_json(const json& value);

// The pretty form written piece by piece, for documents too big to hold
// whole as a tree or as text: containers are opened and closed here, their
// values dumped in place, and the text handed to the sink whenever a piece
// is full, never inside a character. The text is exactly pretty_json's of
// the same document. Once the sink refuses a piece, nothing more is written.
class PrettyJsonWriter {
 public:
  // false: the text could not go out.
  using Sink = std::function<bool(std::string_view)>;
  explicit PrettyJsonWriter(Sink sink, size_t piece_bytes = size_t{1} << 20);
  ~PrettyJsonWriter();
  PrettyJsonWriter(const PrettyJsonWriter&) = delete;
  PrettyJsonWriter& operator=(const PrettyJsonWriter&) = delete;

  void begin_object();
  void begin_array();
  // Closes the innermost open object or array.
  void end();
  // The key of the object member whose value comes next.
  void key(std::string_view name);
  void value(const ordered_json& v);
  void value(const json& v);
  // A member: key, then value.
  template <class V>
  void member(std::string_view name, const V& v) {
    key(name);
    value(v);
  }
  // The trailing newline and the last piece; false when the sink refused one.
  bool finish();

 private:
  struct Dumpers;
  void before_value();
  void indent();
  void flush_if_full();

  Sink sink_;
  size_t piece_bytes_;
  std::string text_;
  std::unique_ptr<Dumpers> dumpers_;
  std::vector<std::pair<bool, size_t>> open_;  // (is object, members so far)
  bool after_key_ = false;
  bool refused_ = false;
};

// A report the command line prints: a whole value, or a writer that makes
// it piece by piece (so that no whole tree of it is ever held).
class JsonReport {
 public:
  using Write = std::function<void(PrettyJsonWriter&)>;
  JsonReport(ordered_json value);  // NOLINT(google-explicit-constructor): a value is a report
  explicit JsonReport(Write write) : write_(std::move(write)) {}
  void write_to(PrettyJsonWriter& out) const { write_(out); }

 private:
  Write write_;
};

}  // namespace norv
