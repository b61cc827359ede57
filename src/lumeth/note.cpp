/*
 * Reads, replaces or erases the account's note through one shared routine. It takes the entry name
 * from the account's sub and checks the session on both sides of the file access.
 */
#include "lumeth/note.hpp"

#include <optional>

#include "auth/protected_store.hpp"
#include "base/sha256.hpp"
#include "base/text_clean.hpp"
#include "base/utf8.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth/text.hpp"

namespace norv::lumeth {

namespace {

enum class NoteOp { read, write, erase };

Result<std::string> use_note(NoteOp op, std::string_view owner, std::string_view input, const LumethServices& fx) {
  auto before = check_owner(owner, fx);
  if (!before) return fail(before.error());
  std::string name = note_entry_name(before->sub);
  // Counts characters rather than bytes, and applies to reading and erasing as well: 400 pass, 401
  // fail.
  if (utf8_char_count(input) > note_limit_chars) return fail(std::string(note_too_long_text));
  // Unset means read, while a present but empty view means erase. Remembering an empty text
  // therefore makes the same request as erasing.
  std::optional<std::string_view> data;
  if (op == NoteOp::write) data = input;
  if (op == NoteOp::erase) data = std::string_view();
  auto bytes = auth::protected_file(name, data);
  if (!bytes) return fail(bytes.error());
  auto after = check_owner(owner, fx);
  if (!after) return fail(after.error());
  // If the session changed meanwhile, the note is withheld from the caller. A write or erase has
  // already happened by then and is not undone.
  if (after->session_fingerprint != before->session_fingerprint) return fail(std::string(connect_first_text));
  if (op != NoteOp::read) return std::string();
  if (!is_valid_utf8(*bytes)) return fail(std::string(note_unreadable_text));
  return std::move(*bytes);
}

}  // namespace

std::string note_entry_name(std::string_view sub) {
  Sha256 hash;
  hash.update(sub);
  return "memory-" + hash.hex();
}

Result<std::string> recall_note(std::string_view owner, std::string_view input, const LumethServices& fx) {
  return use_note(NoteOp::read, owner, input, fx);
}

Result<std::string> remember_note(std::string_view owner, std::string_view input, const LumethServices& fx) {
  return use_note(NoteOp::write, owner, input, fx);
}

Result<std::string> erase_note(std::string_view owner, std::string_view input, const LumethServices& fx) {
  return use_note(NoteOp::erase, owner, input, fx);
}

}  // namespace norv::lumeth
