/*
 * Reads JSON text into a tree of JsonValue nodes held in a JsonArena, and turns such trees into
 * typed values, nlohmann values or error messages. Parser walks the text once, gathers elements in
 * the JsonScratch lists of their depth and copies a finished list into the arena. On a syntax
 * error it keeps what it has read and ends the last branch with a broken node, so RecordReader and
 * the read_value functions can still judge the part before it. Strings without escapes are views
 * into the parsed text, so that text must outlive the tree.
 */
#include "base/json_read.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace norv {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a string byte needs more than copying: a quote, a backslash, a
// control character or the start of a multi-byte character.
bool string_byte_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The index of the first special string byte at or after i (n if none),
// thirty-two bytes a step where the processor allows.
size_t plain_run_end(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A signed comparison with 0x20 finds the controls and every byte of 0x80
  // and above at once.
  const __m128i space = _mm_set1_epi8(0x20);
  // Gives 0xFF in the place of each special byte and 0 elsewhere, ready for movemask.
  auto special = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmpgt_epi8(space, v));
  };
  for (; i + 32 <= n; i += 32) {
    const __m128i lo = special(p + i);
    const __m128i hi = special(p + i + 16);
    if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) {
      // Bit k of the mask stands for byte i + k, so the lowest set bit is the first special byte.
      // A quote at offset 18 sets bit 2 of the upper half, which the shift moves to bit 18.
      const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
                            (static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16);
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
  // At most one step of sixteen is left here; the byte loop below then finishes the last fifteen
  // or fewer, or does the whole run without SSE2.
  for (; i + 16 <= n; i += 16) {
    if (const int mask = _mm_movemask_epi8(special(p + i)); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < n && !string_byte_special(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// Writes a code point in one to four bytes: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. The
// caller must keep surrogates out, since they would be encoded like other three-byte values.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The parser's working lists, kept between the parts a JsonPartReader reads.
struct JsonScratch {
  std::string decoded;  // the string being decoded, when it has escapes
  // Lists by depth (see close_array).
  std::vector<std::vector<JsonValue>> items = std::vector<std::vector<JsonValue>>(json_max_depth + 2);
  // Depths 1 to json_max_depth are in use: parse_array and parse_object refuse a deeper container
  // before they index these lists.
  std::vector<std::vector<JsonKey>> keys = std::vector<std::vector<JsonKey>>(json_max_depth + 2);

  // A parse that failed may leave elements behind at any depth.
  void clear() {
    // Only the inner lists are emptied. The outer ones keep their size, which indexing by depth
    // relies on.
    for (auto& list : items) list.clear();
    for (auto& list : keys) list.clear();
  }
};

namespace {

// A recursive-descent parser for one text, good for one run. Its parse functions return true with
// i_ just past what they read, or false once error_ is set and the output holds a broken or
// incomplete node. Callers pass a false straight up, so parsing stops at the first error.
class Parser {
 public:
  Parser(std::string_view text, JsonArena& arena, JsonScratch& scratch)
      : s_(text), n_(text.size()), arena_(arena), decoded_(scratch.decoded), items_(scratch.items),
        keys_(scratch.keys) {}

  // Text after the root sets the error but leaves the root complete, so a caller must look at the
  // error too. For "1 2" the root is 1 and the error index is 3.
  JsonValue run(std::optional<JsonError>& error) {
    JsonValue root;
    if (parse_value(root, 0)) {
      skip_ws();
      if (i_ < n_) error_ = JsonError{"trailing characters", peek_index()};
    }
    error = std::move(error_);
    return root;
  }

 private:
  // Index for an error at the byte about to be read (or at the end).
  size_t peek_index() const { return i_ < n_ ? i_ + 1 : n_; }

  // The message goes into the arena so that it lives as long as the node that carries it in its
  // text member.
  JsonValue broken_node(std::string_view message, size_t index) {
    JsonValue v;
    v.kind = JsonKind::broken;
    v.complete = false;
    v.text = arena_.text(message);
    v.begin = index;
    v.end = index;
    return v;
  }

  // Replaces the whole node, so a kind or position set earlier is lost. Returns false so that a
  // caller can fail and return in one statement.
  bool fail(JsonValue& out, std::string_view message, size_t index) {
    out = broken_node(message, index);
    error_ = JsonError{std::string(message), index};
    return false;
  }

  void skip_ws() {
    while (i_ < n_ && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // `depth` counts the containers already open around this value: the root has 0, and a container
  // found here gets depth + 1.
  bool parse_value(JsonValue& out, size_t depth) {
    skip_ws();
    if (i_ >= n_) return fail(out, "EOF while parsing a value", n_);
    char c = s_[i_];
    switch (c) {
      case 'n':
        return parse_ident(out, "null", JsonKind::null, false);
      case 't':
        return parse_ident(out, "true", JsonKind::boolean, true);
      case 'f':
        return parse_ident(out, "false", JsonKind::boolean, false);
      case '"': {
        out.kind = JsonKind::string;
        out.begin = i_;
        if (!parse_string(out.text, out)) return false;
        out.end = i_;
        return true;
      }
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return fail(out, "expected value", peek_index());
    }
  }

  // Does not look at the byte after the word. In "nullx" the null is read, and the x is then
  // refused by the caller, as trailing characters or as a wrong separator.
  bool parse_ident(JsonValue& out, std::string_view word, JsonKind kind, bool value) {
    size_t begin = i_;
    for (char expected : word) {
      if (i_ >= n_) return fail(out, "EOF while parsing a value", n_);
      if (s_[i_] != expected) return fail(out, "expected ident", i_ + 1);
      ++i_;
    }
    out.kind = kind;
    out.boolean = value;
    out.begin = begin;
    out.end = i_;
    return true;
  }

  // At a byte that ends a plain run but is neither a quote nor a backslash:
  // a control character fails the string, a UTF-8 sequence is checked.
  // Its length, or 0 when the string failed.
  size_t sequence_length(unsigned char c, JsonValue& out) {
    if (c < 0x20) {
      fail(out, "control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      return 0;
    }
    // A length of 0 means an invalid sequence. Otherwise the caller steps over the whole sequence,
    // as its later bytes would also stop plain_run_end.
    const size_t len = utf8_sequence_length(s_, i_);
    if (len == 0) fail(out, "invalid unicode code point", i_ + 1);
    return len;
  }

  // At the opening quote; on success i_ is past the closing quote and
  // `text` is the string: a view into the text unless it had escapes. On
  // failure `out` becomes the broken node.
  bool parse_string(std::string_view& text, JsonValue& out) {
    const size_t start = ++i_;
    for (;;) {
      i_ = plain_run_end(s_.data(), i_, n_);
      if (i_ >= n_) return fail(out, "EOF while parsing a string", n_);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        // No copy is made: the view refers to the bytes between the quotes.
        text = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c != '\\') {
        const size_t len = sequence_length(c, out);
        if (len == 0) return false;
        i_ += len;
        continue;
      }
      // A backslash: from here the string is decoded into the arena.
      decoded_.assign(s_.data() + start, i_ - start);
      // i_ still stands on the backslash, so the first round there appends an empty run and goes
      // straight to the escape.
      return parse_escaped(text, out);
    }
  }

  // The rest of a string from a backslash on, decoded.
  bool parse_escaped(std::string_view& text, JsonValue& out) {
    std::string& decoded = decoded_;
    for (;;) {
      size_t run = i_;
      i_ = plain_run_end(s_.data(), i_, n_);
      decoded.append(s_.data() + run, i_ - run);
      if (i_ >= n_) return fail(out, "EOF while parsing a string", n_);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        // The copy is needed because the next string with escapes reuses the same scratch buffer.
        text = arena_.text(decoded);
        ++i_;
        return true;
      }
      if (c != '\\') {
        const size_t len = sequence_length(c, out);
        if (len == 0) return false;
        decoded.append(s_.data() + i_, len);
        i_ += len;
        continue;
      }
      // Backslash.
      ++i_;
      if (i_ >= n_) return fail(out, "EOF while parsing a string", n_);
      // The letter is consumed before it is judged, so the index of an "invalid escape" error
      // counts it in.
      char e = s_[i_++];
      switch (e) {
        case '"': decoded.push_back('"'); break;
        case '\\': decoded.push_back('\\'); break;
        case '/': decoded.push_back('/'); break;
        case 'b': decoded.push_back('\b'); break;
        case 'f': decoded.push_back('\f'); break;
        case 'n': decoded.push_back('\n'); break;
        case 'r': decoded.push_back('\r'); break;
        case 't': decoded.push_back('\t'); break;
        case 'u': {
          uint32_t first = 0;
          if (!hex4(first, out)) return false;
          // A low surrogate can only be the second half of a pair. Together with the check of the
          // second half below, this keeps surrogates away from append_utf8.
          if (first >= 0xDC00 && first <= 0xDFFF) {
            return fail(out, "lone leading surrogate in hex escape", i_);
          }
          if (first >= 0xD800 && first <= 0xDBFF) {
            if (i_ >= n_) return fail(out, "EOF while parsing a string", n_);
            if (s_[i_] != '\\') {
              // Steps over the wrong byte so that the error index counts it in, as elsewhere.
              ++i_;
              return fail(out, "unexpected end of hex escape", i_);
            }
            ++i_;
            if (i_ >= n_) return fail(out, "EOF while parsing a string", n_);
            if (s_[i_] != 'u') {
              ++i_;
              return fail(out, "unexpected end of hex escape", i_);
            }
            ++i_;
            uint32_t second = 0;
            if (!hex4(second, out)) return false;
            if (second < 0xDC00 || second > 0xDFFF) {
              return fail(out, "lone leading surrogate in hex escape", i_);
            }
            append_utf8(decoded, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
          } else {
            append_utf8(decoded, first);
          }
          break;
        }
        default:
          return fail(out, "invalid escape", i_);
      }
    }
  }

  bool hex4(uint32_t& value, JsonValue& out) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail(out, "EOF while parsing a string", n_);
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_value(s_[i_ + static_cast<size_t>(k)]);
      if (d < 0) {
        i_ += 4;
        return fail(out, "invalid escape", i_);
      }
      value = value * 16 + static_cast<uint32_t>(d);
    }
    i_ += 4;
    return true;
  }

  // Includes the bounds check, so callers may ask about the position just past the text.
  bool is_digit_at(size_t k) const { return k < n_ && s_[k] >= '0' && s_[k] <= '9'; }

  // Checks the JSON grammar by hand and sums the digits on the way. A number without fraction or
  // exponent that fits 64 bits stays an exact integer; the rest is read again as a double. So 1e2
  // is floating although its value is whole.
  bool parse_number(JsonValue& out) {
    size_t begin = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= n_) return fail(out, "invalid number", n_);
    if (!is_digit_at(i_)) return fail(out, "invalid number", i_ + 1);
    uint64_t magnitude = 0;
    bool overflow = false;
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone before the fraction or exponent, so 01 is refused.
      if (is_digit_at(i_)) return fail(out, "invalid number", i_ + 1);
    } else {
      while (is_digit_at(i_)) {
        uint64_t d = static_cast<uint64_t>(s_[i_] - '0');
        // Tests before multiplying, so the sum cannot wrap: 18446744073709551615 still passes, and
        // one more sets the flag. The loop goes on after that to find the end of the number, which
        // then becomes a double.
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + d;
        ++i_;
      }
    }
    bool fraction = false;
    if (i_ < n_ && s_[i_] == '.') {
      fraction = true;
      ++i_;
      if (!is_digit_at(i_)) return fail(out, "invalid number", i_ < n_ ? i_ + 1 : n_);
      while (is_digit_at(i_)) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!is_digit_at(i_)) return fail(out, "invalid number", i_ < n_ ? i_ + 1 : n_);
      while (is_digit_at(i_)) ++i_;
    }
    out.begin = begin;
    out.end = i_;
    if (!fraction && !overflow) {
      if (!negative) {
        out.kind = JsonKind::integer;
        out.uint = magnitude;
        return true;
      }
      // "-0" stays a float, as -0.0.
      if (magnitude != 0 && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out.kind = JsonKind::integer;
        out.negative = true;
        // The subtraction is done unsigned, where wrapping is defined. For -9223372036854775808
        // the magnitude is 2^63, one more than INT64_MAX, and the result is INT64_MIN.
        out.sint = static_cast<int64_t>(0 - magnitude);
        return true;
      }
    }
    // The lexeme is checked above, so from_chars reads all of it.
    const char* first = s_.data() + begin;
    const char* last = s_.data() + i_;
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (or the nearest subnormal); overflow is refused.
      std::string lexeme(first, last);
      // strtod needs a terminated string, which a view into the text is not. 1e-400 comes back as
      // zero and is kept; 1e999 comes back infinite and is refused.
      value = std::strtod(lexeme.c_str(), nullptr);
      if (std::isinf(value)) return fail(out, "number out of range", i_);
    } else if (ec != std::errc() || ptr != last) {
      return fail(out, "invalid number", i_);
    }
    out.kind = JsonKind::floating;
    out.number = value;
    return true;
  }

  // A container's elements are gathered in the scratch lists of its depth
  // (only one container of a depth is open at a time, and the lists keep
  // their room), then copied into the arena in one piece.
  void close_array(JsonValue& out, std::vector<JsonValue>& items) {
    // Copies the nodes but not what they refer to. That is enough, because a child container has
    // been closed into the arena before its parent.
    out.items = arena_.values(items);
    items.clear();
  }
  // items[k] belongs to keys[k], so both lists are filled, copied and emptied together.
  void close_object(JsonValue& out, std::vector<JsonValue>& items, std::vector<JsonKey>& keys) {
    out.items = arena_.values(items);
    out.keys = arena_.keys(keys);
    items.clear();
    keys.clear();
  }

  // A syntax error between the elements of a container: a broken last
  // element (without a key in an object).
  void broken_last(JsonValue& container, std::vector<JsonValue>& items, std::vector<JsonKey>* keys,
                   std::string_view message, size_t index) {
    container.complete = false;
    // The absent key keeps the two lists equally long, so that readers can index both with one
    // counter.
    if (keys != nullptr) keys->push_back(JsonKey{{}, 0, false});
    items.push_back(broken_node(message, index));
    error_ = JsonError{std::string(message), index};
  }

  // For an error the array itself meets. When an element fails, parse_array closes the list
  // without adding another node, as the element already carries the error.
  bool fail_in_array(JsonValue& out, std::vector<JsonValue>& items, std::string_view message, size_t index) {
    broken_last(out, items, nullptr, message, index);
    close_array(out, items);
    return false;
  }

  bool parse_array(JsonValue& out, size_t depth) {
    // Must come before items_[depth] is used, since the scratch lists reach only a little beyond
    // the limit.
    if (depth > json_max_depth) return fail(out, "recursion limit exceeded", peek_index());
    out.kind = JsonKind::array;
    out.begin = i_;
    ++i_;
    skip_ws();
    std::vector<JsonValue>& items = items_[depth];
    if (i_ >= n_) return fail_in_array(out, items, "EOF while parsing a list", n_);
    // Nothing has been gathered yet, so there is no list to close.
    if (s_[i_] == ']') {
      ++i_;
      out.end = i_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      // The reference to the last element stays valid during the call, because containers inside
      // it fill the lists of greater depths.
      if (!parse_value(items.back(), depth)) {
        close_array(out, items);
        // Marks the path to the error: an incomplete container has its broken or incomplete child
        // last, which is the trail find_broken follows.
        out.complete = false;
        return false;
      }
      skip_ws();
      if (i_ >= n_) return fail_in_array(out, items, "EOF while parsing a list", n_);
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        out.end = i_;
        close_array(out, items);
        return true;
      }
      // RecordReader::read compares this message word for word, so both places must change
      // together.
      if (c != ',') return fail_in_array(out, items, "expected `,` or `]`", i_ + 1);
      ++i_;
      skip_ws();
      // Looks ahead so that "[1,]" is called a trailing comma; parse_value would only say that it
      // expected a value.
      if (i_ < n_ && s_[i_] == ']') return fail_in_array(out, items, "trailing comma", i_ + 1);
    }
  }

  bool parse_object(JsonValue& out, size_t depth) {
    if (depth > json_max_depth) return fail(out, "recursion limit exceeded", peek_index());
    out.kind = JsonKind::object;
    out.begin = i_;
    ++i_;
    skip_ws();
    std::vector<JsonValue>& items = items_[depth];
    std::vector<JsonKey>& keys = keys_[depth];
    // For an error between members: it adds a broken element without a key. fail_member is for an
    // error inside a member whose key and value are already in the lists, so adding another would
    // hide it behind a second node.
    auto fail_inside = [&](std::string_view message, size_t index) {
      broken_last(out, items, &keys, message, index);
      close_object(out, items, keys);
      return false;
    };
    auto fail_member = [&] {
      close_object(out, items, keys);
      out.complete = false;
      return false;
    };
    if (i_ >= n_) return fail_inside("EOF while parsing an object", n_);
    if (s_[i_] == '}') {
      ++i_;
      out.end = i_;
      return true;
    }
    for (;;) {
      // At the start of a key.
      if (i_ >= n_) return fail_inside("EOF while parsing a value", n_);
      // The empty object was handled before the loop, so a closing brace found here follows a
      // comma.
      if (s_[i_] != '"') {
        if (s_[i_] == '}') return fail_inside("trailing comma", i_ + 1);
        return fail_inside("key must be a string", i_ + 1);
      }
      // Both halves are added before either is read, so a failure at any point leaves a matching
      // pair. Nested containers use other lists, so the two references hold until the member is
      // done.
      JsonKey& key = keys.emplace_back();
      JsonValue& value = items.emplace_back();
      if (!parse_string(key.text, value)) {
        // A key that could not be read is marked absent, and its error sits in the value.
        key = JsonKey{{}, 0, false};
        return fail_member();
      }
      // Kept for json_duplicate_field, which reports its error just past the key.
      key.end = i_;
      skip_ws();
      if (i_ >= n_) {
        // The key was read and stays present; only its value is broken, so a reader can still
        // match the name before it meets the error.
        fail(value, "EOF while parsing an object", n_);
        return fail_member();
      }
      if (s_[i_] != ':') {
        fail(value, "expected `:`", i_ + 1);
        return fail_member();
      }
      ++i_;
      if (!parse_value(value, depth)) return fail_member();
      skip_ws();
      if (i_ >= n_) return fail_inside("EOF while parsing an object", n_);
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        out.end = i_;
        close_object(out, items, keys);
        return true;
      }
      if (c != ',') return fail_inside("expected `,` or `}`", i_ + 1);
      ++i_;
      skip_ws();
    }
  }

  std::string_view s_;
  size_t n_;
  // The next byte to read, never more than n_; hex4 relies on this when it subtracts.
  size_t i_ = 0;
  JsonArena& arena_;
  std::optional<JsonError> error_;
  // Borrowed from the JsonScratch, like the two lists below, so the scratch must outlive the
  // parser.
  std::string& decoded_;
  std::vector<std::vector<JsonValue>>& items_;
  std::vector<std::vector<JsonKey>>& keys_;
};

// Follows the last child down from an incomplete value to the node with the error. For [1,{"a": it
// goes from the array to the object to the broken value of "a". Null when the value is complete or
// the trail ends in an empty container.
const JsonValue* find_broken(const JsonValue& v) {
  const JsonValue* p = &v;
  while (p->kind != JsonKind::broken) {
    if (p->complete || p->items.empty()) return nullptr;
    p = &p->items.back();
  }
  return p;
}

JsonError broken_error(const JsonValue& v) { return JsonError{std::string(v.text), v.begin}; }

std::string escape_debug(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Doubled braces are literal ones in fmt, and the inner pair is the placeholder.
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// The error index for a value of the wrong type: just past a scalar, at
// the opening bracket of a container.
size_t type_error_index(const JsonValue& v) {
  return v.kind == JsonKind::array || v.kind == JsonKind::object ? v.begin : v.end;
}

}  // namespace

// Searches from the end, so the last of several equal keys wins, as in to_json. Null when the
// value is not an object or has no such key. In an incomplete object the value found may itself be
// broken.
const JsonValue* JsonValue::get(std::string_view key) const {
  if (kind != JsonKind::object) return nullptr;
  for (size_t k = keys.size(); k-- > 0;) {
    if (keys[k].present && keys[k].text == key) return &items[k];
  }
  return nullptr;
}

// Hands out raw memory from the current chunk; the caller constructs the objects in it. Chunks are
// released as plain bytes, so no destructor runs for what was placed there.
void* JsonArena::allocate(size_t bytes, size_t align) {
  // The bytes to skip to the next aligned address: with align 8 and an address ending in 5 it is
  // 3, and at an aligned address the outer remainder turns 8 into 0.
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (left_ < bytes + pad) {
    // A list larger than a quarter chunk gets a chunk of its own, so the
    // current chunk's room is not thrown away for it.
    if (bytes > chunk_ / 4) {
      // next_ and left_ are left alone, so small requests go on filling the current chunk.
      chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      return chunks_.back().get();
    }
    // Chunks double until they reach 1 MiB. The request is at most a quarter of the old size here,
    // so the new chunk surely holds it.
    if (chunk_ < (size_t{1} << 20)) chunk_ *= 2;
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk_));
    next_ = chunks_.back().get();
    left_ = chunk_;
    // Array new aligns the block for the fundamental types, so its start needs no padding.
    pad = 0;
  }
  std::byte* at = next_ + pad;
  next_ = at + bytes;
  left_ -= bytes + pad;
  return at;
}

// Makes the arena empty but keeps one chunk for reuse. Views and spans handed out earlier become
// invalid, so the caller must know that nobody holds them.
void JsonArena::clear() {
  // The chunk being filled is the largest of the regular ones; keep it.
  std::unique_ptr<std::byte[]> keep;
  if (next_ != nullptr) {
    // next_ + left_ is the end of the current chunk, and chunk_ its size. With 3000 of 8192 bytes
    // used, base + 3000 + 5192 - 8192 is base again. This holds because chunk_ changes only when a
    // new current chunk is made.
    std::byte* base = next_ + left_ - chunk_;
    for (auto& chunk : chunks_) {
      if (chunk.get() == base) keep = std::move(chunk);
    }
  }
  chunks_.clear();
  if (keep) {
    next_ = keep.get();
    left_ = chunk_;
    chunks_.push_back(std::move(keep));
  } else {
    next_ = nullptr;
    left_ = 0;
  }
}

std::span<const JsonValue> JsonArena::values(std::span<const JsonValue> from) {
  if (from.empty()) return {};
  auto* at = static_cast<JsonValue*>(allocate(from.size_bytes(), alignof(JsonValue)));
  // The memory holds no objects yet, so the elements are constructed in place and not assigned.
  std::uninitialized_copy(from.begin(), from.end(), at);
  return {at, from.size()};
}

std::span<const JsonKey> JsonArena::keys(std::span<const JsonKey> from) {
  if (from.empty()) return {};
  auto* at = static_cast<JsonKey*>(allocate(from.size_bytes(), alignof(JsonKey)));
  std::uninitialized_copy(from.begin(), from.end(), at);
  return {at, from.size()};
}

std::string_view JsonArena::text(std::string_view from) {
  if (from.empty()) return {};
  auto* at = static_cast<char*>(allocate(from.size(), 1));
  std::memcpy(at, from.data(), from.size());
  return {at, from.size()};
}

// Returns the tree even when the text is faulty, with the error beside it. The text is not copied:
// the caller must keep it as long as the tree is read, while the arena is kept by the tree itself.
JsonTree parse_json_tree(std::string_view text) {
  JsonTree tree;
  tree.arena = std::make_shared<JsonArena>();
  JsonScratch scratch;
  tree.root = Parser(text, *tree.arena, scratch).run(tree.error);
  return tree;
}

JsonPartReader::JsonPartReader() : scratch_(std::make_unique<JsonScratch>()) {}
JsonPartReader::~JsonPartReader() = default;

// Like parse_json_tree, but reuses memory from one part to the next. Reuse works best when the
// caller drops a tree before it parses the next part.
JsonTree JsonPartReader::parse(std::string_view text) {
  // The arena is taken back only when no earlier tree still refers to it.
  if (arena_ && arena_.use_count() == 1) {
    arena_->clear();
  } else {
    // An earlier tree holds the old arena through its own pointer, so that tree stays readable.
    arena_ = std::make_shared<JsonArena>();
  }
  scratch_->clear();
  JsonTree tree;
  // Raises the use count, so that the next call cannot clear the arena while this tree lives.
  tree.arena = arena_;
  tree.root = Parser(text, *arena_, *scratch_).run(tree.error);
  return tree;
}

std::string json_error_text(std::string_view text, const JsonError& error) {
  size_t index = std::min(error.index, text.size());
  size_t line = 1, line_start = 0;
  const char* p = text.data();
  const char* stop = p + index;
  while (true) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(p - text.data());
  }
  return fmt::format("{} at line {} column {}", error.message, line, index - line_start);
}

// All or nothing, unlike parse_json_tree: a syntax error gives the message and no tree.
Result<JsonDocument> parse_json(std::string_view text) {
  auto arena = std::make_shared<JsonArena>();
  // The parser reads this copy, so the views in the tree point into the arena and the document
  // does not need the caller's text.
  const std::string_view own = arena->text(text);
  std::optional<JsonError> error;
  JsonScratch scratch;
  JsonValue root = Parser(own, *arena, scratch).run(error);
  if (error) return fail(json_error_text(text, *error));
  return JsonDocument(root, std::move(arena));
}

// Turns a syntax error left inside a value into a failure. Readers that skip a value or convert it
// whole call this, since they would otherwise pass over the error.
JsonStatus json_complete(const JsonValue& value) {
  if (value.complete) return {};
  if (const JsonValue* b = find_broken(value)) return std::unexpected(broken_error(*b));
  return json_fail("EOF while parsing a value", value.begin);
}

// Broken nodes become null without notice, so call json_complete first where that matters.
// Recursion goes as deep as the value, which for a parsed one is at most json_max_depth
// containers.
nlohmann::json to_json(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::null:
    case JsonKind::broken:
      return nullptr;
    case JsonKind::boolean:
      return v.boolean;
    case JsonKind::integer:
      if (v.negative) return v.sint;
      return v.uint;
    case JsonKind::floating:
      return v.number;
    case JsonKind::string:
      return std::string(v.text);
    case JsonKind::array: {
      nlohmann::json out = nlohmann::json::array();
      auto& list = out.get_ref<nlohmann::json::array_t&>();
      list.reserve(v.items.size());
      for (const auto& item : v.items) list.push_back(to_json(item));
      return out;
    }
    case JsonKind::object: {
      nlohmann::json out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      for (size_t k = 0; k < v.items.size(); ++k) {
        // A later duplicate replaces the earlier value, in line with JsonValue::get. A broken
        // element without a key is left out.
        if (v.keys[k].present) members.insert_or_assign(std::string(v.keys[k].text), to_json(v.items[k]));
      }
      return out;
    }
  }
  return nullptr;
}

namespace {

// Copies strings and lists into the arena, children before their parent. Positions are not filled
// in, as there is no source text. Discarded and binary values are left as a default-constructed
// node.
JsonValue value_from_json(const nlohmann::json& value, JsonArena& arena) {
  JsonValue v;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = JsonKind::boolean;
      v.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.kind = JsonKind::integer;
      v.uint = value.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      int64_t i = value.get<int64_t>();
      v.kind = JsonKind::integer;
      // The sign decides which member holds the number: sint is for negative ones only, and
      // readers choose by the flag. So a signed 5 is stored in uint, just as the parser would
      // store it.
      if (i < 0) {
        v.negative = true;
        v.sint = i;
      } else {
        v.uint = static_cast<uint64_t>(i);
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      v.kind = JsonKind::floating;
      v.number = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      v.kind = JsonKind::string;
      v.text = arena.text(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      v.kind = JsonKind::array;
      std::vector<JsonValue> items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(value_from_json(item, arena));
      v.items = arena.values(items);
      break;
    }
    case nlohmann::json::value_t::object: {
      v.kind = JsonKind::object;
      std::vector<JsonValue> items;
      std::vector<JsonKey> keys;
      items.reserve(value.size());
      keys.reserve(value.size());
      for (const auto& [k, item] : value.items()) {
        keys.push_back(JsonKey{arena.text(k), 0, true});
        items.push_back(value_from_json(item, arena));
      }
      v.items = arena.values(items);
      v.keys = arena.keys(keys);
      break;
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  return v;
}

}  // namespace

// The document owns copies of the strings, so it does not depend on the value it was made from.
JsonDocument from_json(const nlohmann::json& value) {
  auto arena = std::make_shared<JsonArena>();
  JsonValue root = value_from_json(value, *arena);
  return JsonDocument(root, std::move(arena));
}

// Writes a double with the fewest digits that read back as the same value, and keeps a mark of
// being floating where the number is whole. Plain notation covers 1e-5 up to below 1e16, exponents
// the rest: 100 gives 100.0, 1e16 gives 1e16, and 0.0000015 gives 1.5e-6.
std::string json_double_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buf[64];
  // The scientific form gives digits and exponent separately: 1234.5 comes as 1.2345e+03, so
  // digits is 12345 and exp10 is 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Zero is settled after the sign has been written, so negative zero gives -0.0.
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;        // digits before the decimal point
  int k = kk - length;       // value = digits * 10^k
  // Whole numbers: 1200 has digits 12, kk 4 and k 2, so two zeros and ".0" follow.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: for 1234.5, kk is 4, which splits 12345 into 1234 and 5.
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00012 has digits 12 and kk -3, so three zeros come after the point.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// Empty for a value that is not a number, so a caller must know the kind before it dereferences
// the result, as json_describe does.
std::optional<std::string> json_number_text(const JsonValue& v) {
  if (v.kind == JsonKind::integer) return v.negative ? std::to_string(v.sint) : std::to_string(v.uint);
  if (v.kind == JsonKind::floating) return json_double_text(v.number);
  return std::nullopt;
}

std::string json_describe(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::null:
    case JsonKind::broken:
      return "null";
    case JsonKind::boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::integer:
      return fmt::format("integer `{}`", *json_number_text(v));
    case JsonKind::floating:
      return fmt::format("floating point `{}`", json_double_text(v.number));
    case JsonKind::string:
      return "string " + escape_debug(v.text);
    case JsonKind::array:
      return "sequence";
    case JsonKind::object:
      return "map";
  }
  return "null";
}

// A broken node reports its own syntax error, since a wrong type would only be a consequence of
// it.
JsonError json_type_error(const JsonValue& v, std::string_view expected) {
  if (v.kind == JsonKind::broken) return broken_error(v);
  return JsonError{fmt::format("invalid type: {}, expected {}", json_describe(v), expected), type_error_index(v)};
}

// For a value of the right kind that the target cannot hold, such as a negative number for u64.
JsonError json_invalid_value(const JsonValue& v, std::string_view expected) {
  if (v.kind == JsonKind::broken) return broken_error(v);
  return JsonError{fmt::format("invalid value: {}, expected {}", json_describe(v), expected), v.end};
}

JsonError json_duplicate_field(const JsonKey& key) {
  return JsonError{fmt::format("duplicate field `{}`", key.text), key.end};
}

JsonError json_missing_field(const JsonValue& object, std::string_view field) {
  // Points at the closing brace: the object {} ends at 2, so the index is 1. The test keeps an end
  // of 0 from wrapping.
  return JsonError{fmt::format("missing field `{}`", field), object.end > 0 ? object.end - 1 : 0};
}

// ---------------------------------------------------------------------------

JsonStatus read_value(const JsonValue& v, std::string& out) {
  if (v.kind != JsonKind::string) return std::unexpected(json_type_error(v, "a string"));
  // Copies the text, so the result does not depend on the arena. On a failure `out` keeps its old
  // content.
  out = v.text;
  return {};
}

JsonStatus read_value(const JsonValue& v, std::optional<std::string>& out) {
  return read_optional<std::string>(v, out, [](const JsonValue& x, std::string& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, bool& out) {
  if (v.kind != JsonKind::boolean) return std::unexpected(json_type_error(v, "a boolean"));
  out = v.boolean;
  return {};
}

JsonStatus read_value(const JsonValue& v, std::optional<bool>& out) {
  return read_optional<bool>(v, out, [](const JsonValue& x, bool& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, int64_t& out) {
  if (v.kind != JsonKind::integer) return std::unexpected(json_type_error(v, "i64"));
  // 9223372036854775808 is an integer but one too large for int64_t, so it is an invalid value and
  // not a wrong type. A number written as 1.0 has already failed above.
  if (!v.negative && v.uint > static_cast<uint64_t>(INT64_MAX)) {
    return std::unexpected(json_invalid_value(v, "i64"));
  }
  out = v.negative ? v.sint : static_cast<int64_t>(v.uint);
  return {};
}

JsonStatus read_value(const JsonValue& v, std::optional<int64_t>& out) {
  return read_optional<int64_t>(v, out, [](const JsonValue& x, int64_t& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, uint64_t& out) {
  if (v.kind != JsonKind::integer) return std::unexpected(json_type_error(v, "u64"));
  // The sign is tested first because a negative number is held in sint, not in uint.
  if (v.negative) return std::unexpected(json_invalid_value(v, "u64"));
  out = v.uint;
  return {};
}

JsonStatus read_value(const JsonValue& v, std::optional<uint64_t>& out) {
  return read_optional<uint64_t>(v, out, [](const JsonValue& x, uint64_t& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, std::vector<std::string>& out) {
  return read_list<std::string>(v, out, [](const JsonValue& x, std::string& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, std::optional<std::vector<std::string>>& out) {
  return read_optional<std::vector<std::string>>(
      v, out, [](const JsonValue& x, std::vector<std::string>& o) { return read_value(x, o); });
}

JsonStatus read_value(const JsonValue& v, std::optional<nlohmann::json>& out) {
  // An explicit null clears the option and is not stored as a JSON null.
  if (v.kind == JsonKind::null) {
    out.reset();
    return {};
  }
  // Must come before to_json, which would turn the broken part into a null and lose the error.
  if (auto st = json_complete(v); !st) return st;
  out = to_json(v);
  return {};
}

JsonStatus read_value(const JsonValue& v, nlohmann::json& out) {
  if (auto st = json_complete(v); !st) return st;
  out = to_json(v);
  return {};
}

// Matches a value to the fields of a record and calls `field` with the index of each one found.
// Members are handled in text order, and the first failure ends the read, so fields before it have
// already been delivered. An object is matched by name, an array by position where the shape
// allows it.
JsonStatus RecordReader::read(const JsonValue& v, const RecordShape& shape, void* ctx, FieldFn field,
                              UnknownFn unknown) {
  const size_t count = shape.fields.size();
  if (v.kind == JsonKind::object) {
    // One bit per field index, laid out like shape.required, so a shape can have at most 64
    // fields.
    uint64_t seen = 0;
    size_t next = 0;
    for (size_t m = 0; m < v.items.size(); ++m) {
      const JsonKey& key = v.keys[m];
      const JsonValue& value = v.items[m];
      if (!key.present) return std::unexpected(broken_error(value));
      // Keys mostly come in declaration order: the search starts after the
      // field found last (field names are distinct, so the order of the
      // search does not change which is found).
      size_t index = count;
      for (size_t step = 0; step < count; ++step) {
        // Wraps round once: with four fields and next at 3 the order is 3, 0, 1, 2. next may equal
        // count, and one subtraction still brings f into range.
        size_t f = next + step;
        if (f >= count) f -= count;
        if (shape.fields[f] == key.text) {
          index = f;
          next = f + 1;
          break;
        }
      }
      if (index == count) {
        // Without a handler an unknown member is ignored, but a syntax error inside it still fails
        // the record.
        if (unknown != nullptr) {
          if (auto st = unknown(ctx, key, value); !st) return st;
        } else if (auto st = json_complete(value); !st) {
          return st;
        }
        continue;
      }
      // Stricter than JsonValue::get: a field given twice is refused and the later value does not
      // win.
      if (seen & (uint64_t{1} << index)) return std::unexpected(json_duplicate_field(key));
      seen |= uint64_t{1} << index;
      // An incomplete container is passed on, and its own reader is left to report the error where
      // it meets it.
      if (value.kind == JsonKind::broken) return std::unexpected(broken_error(value));
      if (auto st = field(ctx, index, value); !st) return st;
    }
    // Comes before the check for required fields, so that a text cut short is reported as such and
    // not as a field left out.
    if (!v.complete) return json_complete(v);
    for (size_t f = 0; f < count; ++f) {
      if ((shape.required & (uint64_t{1} << f)) && !(seen & (uint64_t{1} << f))) {
        return std::unexpected(json_missing_field(v, shape.fields[f]));
      }
    }
    return {};
  }
  if (v.kind == JsonKind::array && shape.array_form) {
    size_t given = 0;
    for (const JsonValue& item : v.items) {
      if (item.kind == JsonKind::broken) {
        // A record already full meets its closing bracket: anything but the
        // end there is extra.
        if (given == count && item.text == "expected `,` or `]`") {
          return json_fail("trailing characters", item.begin);
        }
        return std::unexpected(broken_error(item));
      }
      // More elements than fields; the index counts the first byte of the extra one in.
      if (given == count) return json_fail("trailing characters", item.begin + 1);
      if (auto st = field(ctx, given, item); !st) return st;
      ++given;
    }
    // Trailing fields may be left out if none of them is required. With three fields and two
    // elements, the read fails only when bit 2 of `required` is set.
    for (size_t f = given; f < count; ++f) {
      if (shape.required & (uint64_t{1} << f)) {
        return json_fail(fmt::format("invalid length {}, expected struct {} with {} elements", given, shape.name,
                                     count),
                         v.end > 0 ? v.end - 1 : 0);
      }
    }
    return {};
  }
  return std::unexpected(json_type_error(v, fmt::format("struct {}", shape.name)));
}

}  // namespace norv
