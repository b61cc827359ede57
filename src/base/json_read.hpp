#pragma once
// Our own JSON reader for documents whose errors reach the user. It accepts
// exactly RFC 8259 text, at most 127 levels of arrays and objects, keeps
// every object member in document order (repeated keys included) with its
// position, and gives diagnostics of the form "{} at line {} column {}".
//
// Reading a document is two steps: parse the text into a tree of JsonValue,
// then read records from the tree with the helpers below. A syntax error
// does not throw the tree away: the tree holds everything read before the
// error and a `broken` node where it happened, so a record reader that walks
// the tree in document order reports whichever error comes first, a record
// error before the syntax error or the syntax error itself.
//
// A record reader, in short:
//   constexpr std::array<std::string_view, 2> fields = {"version", "build"};
//   constexpr RecordShape shape{"Receipt", fields, /*required=*/1};
//   JsonResult<Receipt> read_receipt(const JsonValue& v) {
//     Receipt r;
//     auto st = read_record(v, shape, [&](size_t field, const JsonValue& x) {
//       return field == 0 ? read_value(x, r.version) : read_value(x, r.build);
//     });
//     if (!st) return std::unexpected(st.error());
//     return r;
//   }
//   Result<Receipt> r = read_json(text, read_receipt);  // "... at line L column C"
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace norv {

inline constexpr size_t json_max_depth = 127;

// A diagnostic and where it was found, as a byte index into the text. The
// index is shown as a line (from 1) and the number of bytes of that line
// before the index.
struct JsonError {
  std::string message;
  size_t index = 0;
};

using JsonStatus = std::expected<void, JsonError>;
template <class T>
using JsonResult = std::expected<T, JsonError>;

inline std::unexpected<JsonError> json_fail(std::string message, size_t index) {
  return std::unexpected<JsonError>(JsonError{std::move(message), index});
}

enum class JsonKind : uint8_t { null, boolean, integer, floating, string, array, object, broken };

struct JsonValue;
struct JsonKey;

// The memory of one parsed tree: its lists of elements and keys, the strings
// that had escapes (decoded here) and a broken node's diagnostic. A tree's
// values point into it, and into the text where a string needed no decoding,
// so both must outlive every value taken from the tree.
class JsonArena {
 public:
  JsonArena() = default;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  std::span<const JsonValue> values(std::span<const JsonValue> from);
  std::span<const JsonKey> keys(std::span<const JsonKey> from);
  std::string_view text(std::string_view from);
  // Drops every list and string but keeps the chunk being filled. Only for
  // an arena that no tree refers to any more.
  void clear();

 private:
  void* allocate(size_t bytes, size_t align);
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t chunk_ = 16 * 1024;
};

struct JsonKey {
  std::string_view text;
  size_t end = 0;        // one past the closing quote
  bool present = true;   // false only beside a broken member
};

// A node of a parsed tree. Its string and lists are views: into the text
// that was parsed and into the tree's arena. Copying a node is cheap and
// the copy refers to the same tree.
struct JsonValue {
  JsonKind kind = JsonKind::null;
  bool boolean = false;
  bool negative = false;  // an integer below zero, held in `sint`; else in `uint`
  bool complete = true;   // false: a syntax error lies inside (at its last element)
  union {
    uint64_t uint = 0;
    int64_t sint;
    double number;  // floating
  };
  size_t begin = 0;  // first byte of the value
  size_t end = 0;    // one past its last byte
  std::string_view text;             // a string's decoded text; a broken node's diagnostic
  std::span<const JsonValue> items;  // array elements, or object member values
  std::span<const JsonKey> keys;     // object member keys, beside `items`

  bool is_null() const { return kind == JsonKind::null; }
  bool is_string() const { return kind == JsonKind::string; }
  bool is_array() const { return kind == JsonKind::array; }
  bool is_object() const { return kind == JsonKind::object; }
  bool is_integer() const { return kind == JsonKind::integer; }
  bool is_number() const { return kind == JsonKind::integer || kind == JsonKind::floating; }
  // A member by exact key; of repeated keys the last counts, as in a generic value.
  const JsonValue* get(std::string_view key) const;
};

// Parses the whole text; never fails. `error` is the first syntax error
// ("trailing characters" included), and the tree is complete without one.
// The tree refers to `text`, which must outlive it (see JsonDocument for a
// tree that keeps its own copy).
struct JsonTree {
  JsonValue root;
  std::optional<JsonError> error;
  std::shared_ptr<JsonArena> arena;
};
JsonTree parse_json_tree(std::string_view text);

struct JsonScratch;

// Parses the parts of one large document one after another, as
// parse_json_tree does, reusing its memory between them: a part's tree is
// small, and fresh lists and an arena for each cost more than the parse.
// Each tree stays valid after the next parse (it is then given a new arena).
class JsonPartReader {
 public:
  JsonPartReader();
  ~JsonPartReader();
  JsonPartReader(const JsonPartReader&) = delete;
  JsonPartReader& operator=(const JsonPartReader&) = delete;
  JsonTree parse(std::string_view text);

 private:
  std::unique_ptr<JsonScratch> scratch_;
  std::shared_ptr<JsonArena> arena_;
};

// A value that owns everything it refers to (its text and its tree), so it
// may be kept and copied freely; a JsonValue taken from it lives as long as
// the document or any copy of it.
class JsonDocument : public JsonValue {
 public:
  JsonDocument() = default;
  JsonDocument(const JsonValue& root, std::shared_ptr<const JsonArena> arena)
      : JsonValue(root), arena_(std::move(arena)) {}

 private:
  std::shared_ptr<const JsonArena> arena_;
};

// "{message} at line {} column {}".
std::string json_error_text(std::string_view text, const JsonError& error);

// A complete tree, or the positioned text of the syntax error. The
// document keeps a copy of the text.
Result<JsonDocument> parse_json(std::string_view text);

// Parses the text and reads its one value with `reader` (a callable taking
// `const JsonValue&` and giving JsonResult<T>), then refuses anything after
// the value. Errors come back as positioned texts.
template <class Reader>
auto read_json(std::string_view text, Reader&& reader)
    -> Result<typename std::invoke_result_t<Reader, const JsonValue&>::value_type> {
  JsonTree tree = parse_json_tree(text);
  auto value = reader(std::as_const(tree.root));
  if (!value) return fail(json_error_text(text, value.error()));
  if (tree.error) return fail(json_error_text(text, *tree.error));
  return std::move(*value);
}

// ---------------------------------------------------------------------------
// Generic values.

// The value as nlohmann json: objects ordered by key with the last of
// repeated keys, integers as unsigned or signed, fractions as double.
// The value must be complete (see json_complete).
nlohmann::json to_json(const JsonValue& value);
// The reverse, for values that were already parsed elsewhere; no positions.
JsonDocument from_json(const nlohmann::json& value);

// Ok when the value holds no syntax error, else that error. Skipped and
// held values go through this, so they are still checked to the end.
JsonStatus json_complete(const JsonValue& value);

// The shortest text that reads back to the same double, keeping ".0" on
// whole values and using an exponent only for very large or small values:
// 2.5, 3.0, 1e20, 1.5e-7.
std::string json_double_text(double value);
// An integer or floating value as text ("2", "-7", "1.5"); none for others.
std::optional<std::string> json_number_text(const JsonValue& value);

// ---------------------------------------------------------------------------
// Record reading. Expectation names follow the field's type: "a string",
// "a boolean", "i64", "u64", "a sequence", "struct Target".

// How a found value is described in a type error: "null", "boolean `true`",
// "integer `3`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string json_describe(const JsonValue& value);
// "invalid type: {found}, expected {expected}" at the value. A broken value
// gives its syntax error instead.
JsonError json_type_error(const JsonValue& value, std::string_view expected);
// "invalid value: {found}, expected {expected}" (an integer out of range).
JsonError json_invalid_value(const JsonValue& value, std::string_view expected);

// Field readers. Plain types refuse null; optional ones take null as none.
JsonStatus read_value(const JsonValue& v, std::string& out);
JsonStatus read_value(const JsonValue& v, std::optional<std::string>& out);
JsonStatus read_value(const JsonValue& v, bool& out);
JsonStatus read_value(const JsonValue& v, std::optional<bool>& out);
JsonStatus read_value(const JsonValue& v, int64_t& out);
JsonStatus read_value(const JsonValue& v, std::optional<int64_t>& out);
JsonStatus read_value(const JsonValue& v, uint64_t& out);
JsonStatus read_value(const JsonValue& v, std::optional<uint64_t>& out);
JsonStatus read_value(const JsonValue& v, std::vector<std::string>& out);
JsonStatus read_value(const JsonValue& v, std::optional<std::vector<std::string>>& out);
// Any value, held as read; null gives none.
JsonStatus read_value(const JsonValue& v, std::optional<nlohmann::json>& out);
// Any value, null included.
JsonStatus read_value(const JsonValue& v, nlohmann::json& out);

// A list: the value must be an array; each element is read by `element`
// (callable `(const JsonValue&, T&) -> JsonStatus`).
template <class T, class F>
JsonStatus read_list(const JsonValue& v, std::vector<T>& out, F&& element) {
  if (v.kind != JsonKind::array) return std::unexpected(json_type_error(v, "a sequence"));
  out.clear();
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) {
    T value{};
    if (auto st = element(item, value); !st) return st;
    out.push_back(std::move(value));
  }
  return {};
}

// An optional value: null gives none, anything else is read by `reader`.
template <class T, class F>
JsonStatus read_optional(const JsonValue& v, std::optional<T>& out, F&& reader) {
  if (v.kind == JsonKind::null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = reader(v, value); !st) return st;
  out = std::move(value);
  return {};
}

// The shape of a record: its name for messages, its field names in
// declaration order, which of them are required, and whether the array
// form (field values in declaration order) is accepted.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  uint64_t required = 0;  // bit i: field i is required
  bool array_form = true;
};

// Reads a record in object or array form under the common rules: unknown
// keys are checked and skipped (or handed to `unknown`), a field key seen
// twice is "duplicate field `{}`", a required field that is absent is
// "missing field `{}`" (object form) or "invalid length {}, expected struct
// {} with {} elements" (array form), extra elements are "trailing
// characters". `field(index, value)` reads one present field.
class RecordReader {
 public:
  using FieldFn = JsonStatus (*)(void* ctx, size_t index, const JsonValue& value);
  using UnknownFn = JsonStatus (*)(void* ctx, const JsonKey& key, const JsonValue& value);
  static JsonStatus read(const JsonValue& v, const RecordShape& shape, void* ctx, FieldFn field,
                         UnknownFn unknown);
};

template <class F>
JsonStatus read_record(const JsonValue& v, const RecordShape& shape, F&& field) {
  using Fn = std::remove_reference_t<F>;
  return RecordReader::read(
      v, shape, const_cast<void*>(static_cast<const void*>(&field)),
      [](void* ctx, size_t index, const JsonValue& value) { return (*static_cast<Fn*>(ctx))(index, value); },
      nullptr);
}

// As above; members with unknown keys go to `unknown(key, value)` in
// document order instead of being skipped.
template <class F, class U>
JsonStatus read_record(const JsonValue& v, const RecordShape& shape, F&& field, U&& unknown) {
  struct Both {
    std::remove_reference_t<F>* field;
    std::remove_reference_t<U>* unknown;
  } both{&field, &unknown};
  return RecordReader::read(
      v, shape, &both,
      [](void* ctx, size_t index, const JsonValue& value) { return (*static_cast<Both*>(ctx)->field)(index, value); },
      [](void* ctx, const JsonKey& key, const JsonValue& value) {
        return (*static_cast<Both*>(ctx)->unknown)(key, value);
      });
}

// "duplicate field `{}`" at the end of the repeated key.
JsonError json_duplicate_field(const JsonKey& key);
// "missing field `{}`" at the closing brace of the object.
JsonError json_missing_field(const JsonValue& object, std::string_view field);

}  // namespace norv
