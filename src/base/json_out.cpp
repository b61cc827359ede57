/*
 * Prints JSON either in one call or through PrettyJsonWriter, which builds the same text in text_
 * and hands it to the sink in pieces. The stack open_ gives the indentation and the commas; a
 * value goes through before_value, then a serializer that appends to text_, then flush_if_full. In
 * an object, key must come before its value or container, and finish comes last.
 */
#include "base/json_out.hpp"

#include "base/utf8.hpp"

namespace norv {

namespace {
template <class J>
std::string dump_pretty(const J& value) {
  std::string out = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  out.push_back('\n');
  return out;
}
template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Must equal the indent given to dump in dump_pretty, or the two pretty forms differ.
constexpr unsigned indent_step = 2;

}  // namespace

std::string pretty_json(const ordered_json& value) { return dump_pretty(value); }
std::string pretty_json(const json& value) { return dump_pretty(value); }
std::string compact_json(const ordered_json& value) { return dump_compact(value); }
std::string compact_json(const json& value) { return dump_compact(value); }

// The very serializers dump() uses, appending to the writer's text, so that
// numbers, escapes and replaced bytes come out as pretty_json's do.
struct PrettyJsonWriter::Dumpers {
  // Both serializers keep writing to this string, so it must outlive them and stay at its address.
  explicit Dumpers(std::string& text)
      : ordered(nlohmann::detail::output_adapter<char>(text), ' ', nlohmann::detail::error_handler_t::replace),
        plain(nlohmann::detail::output_adapter<char>(text), ' ', nlohmann::detail::error_handler_t::replace) {}
  nlohmann::detail::serializer<ordered_json> ordered;
  nlohmann::detail::serializer<json> plain;
};

PrettyJsonWriter::PrettyJsonWriter(Sink sink, size_t piece_bytes)
    : sink_(std::move(sink)), piece_bytes_(piece_bytes), dumpers_(std::make_unique<Dumpers>(text_)) {
  text_.reserve(piece_bytes_ + 4096);
}

PrettyJsonWriter::~PrettyJsonWriter() = default;

void PrettyJsonWriter::indent() { text_.append(indent_step * open_.size(), ' '); }

// Writes the comma, line break and indent due before a key or an array element. A value after a
// key stays on the key's line, so it only clears the flag.
void PrettyJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  auto& [is_object, count] = open_.back();
  text_.append(count++ ? ",\n" : "\n");
  indent();
}

void PrettyJsonWriter::flush_if_full() {
  if (text_.size() < piece_bytes_) return;
  // Runs after a whole value or a closing bracket, so a large value can exceed piece_bytes_. After
  // a refusal the text is still dropped, which keeps memory bounded.
  if (!refused_ && !sink_(text_)) refused_ = true;
  text_.clear();
}

void PrettyJsonWriter::begin_object() {
  before_value();
  text_.push_back('{');
  open_.emplace_back(true, 0);
}

void PrettyJsonWriter::begin_array() {
  before_value();
  text_.push_back('[');
  open_.emplace_back(false, 0);
}

void PrettyJsonWriter::end() {
  if (open_.empty()) return;
  auto [is_object, count] = open_.back();
  open_.pop_back();
  // An empty container closes on the same line, as {} or [].
  if (count) {
    text_.push_back('\n');
    indent();
  }
  text_.push_back(is_object ? '}' : ']');
  flush_if_full();
}

void PrettyJsonWriter::key(std::string_view name) {
  before_value();
  dumpers_->ordered.dump(ordered_json(name), true, false, indent_step, 0);
  text_.append(": ");
  after_key_ = true;
}

void PrettyJsonWriter::value(const ordered_json& v) {
  before_value();
  dumpers_->ordered.dump(v, true, false, indent_step, static_cast<unsigned>(indent_step * open_.size()));
  flush_if_full();
}

void PrettyJsonWriter::value(const json& v) {
  before_value();
  dumpers_->plain.dump(v, true, false, indent_step, static_cast<unsigned>(indent_step * open_.size()));
  flush_if_full();
}

bool PrettyJsonWriter::finish() {
  text_.push_back('\n');
  if (!refused_ && !sink_(text_)) refused_ = true;
  text_.clear();
  return !refused_;
}

// The value is shared because std::function may be copied, and a copy should not duplicate the
// tree.
JsonReport::JsonReport(ordered_json value)
    : write_([v = std::make_shared<const ordered_json>(std::move(value))](PrettyJsonWriter& out) { out.value(*v); }) {}

}  // namespace norv
