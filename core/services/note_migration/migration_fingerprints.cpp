/*
 * Turns records into compact JSON text and hashes that, so two digests agree when the chosen
 * fields agree. The record fingerprints take the fields as stored, while the note identity first
 * removes what differs between copies of one note: block ids become positions by way of
 * rewrite_note_block_ids, and migration keys leave the payloads. The range key is plain text
 * rather than a digest. Field choice, field order and JSON layout are all part of a digest, so
 * changing one of them makes new digests differ from those computed before.
 */
#include "core/services/note_migration/migration_fingerprints.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/services/note_migration/migration_publication.h"
#include "core/utils/sha256.h"

namespace bq::note_migration {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An absent value becomes null, so it hashes differently from an empty string.
template <class T>
ordered_json optional_value(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json();
}

// ordered_json writes keys in the order they were added. With its default settings dump() throws
// on text that is not valid UTF-8, so no digest comes back for such a record.
std::string digest(const ordered_json& value) { return sha256_hex(value.dump()); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string book_migration_fingerprint(const db::LibraryBook& book) {
  // An array without names: a value is known only by its position, so an absent author must still
  // take its place as null.
  return digest(ordered_json::array({book.uuid, book.path, book.title, optional_value(book.author),
                                     optional_value(book.text_epub_revision)}));
}

std::string note_migration_fingerprint(const domain::NoteRecord& note) {
  ordered_json value;
  value["uuid"] = note.uuid;
  value["title"] = optional_value(note.title);
  value["content"] = note.content;
  value["note_type"] = note.note_type;
  value["related_book_uuid"] = optional_value(note.related_book_uuid);
  value["created_at"] = note.created_at;
  value["updated_at"] = note.updated_at;
  value["deleted_at"] = optional_value(note.deleted_at);
  return digest(value);
}

// Both the list order and the stored sort_order count, so callers must pass the blocks in the same
// order on each reading. An empty list hashes as "[]" and still gives a full digest.
std::string note_blocks_migration_fingerprint(const std::vector<db::NoteBlock>& blocks) {
  ordered_json list = ordered_json::array();
  for (const auto& block : blocks) {
    ordered_json value;
    value["block_uuid"] = block.block_uuid;
    value["note_uuid"] = block.note_uuid;
    value["block_type"] = block.block_type;
    // Hashed as a string without parsing, so even a change of spacing inside the payload changes
    // the digest; the note identity is looser here.
    value["payload_json"] = block.payload_json;
    value["sort_order"] = block.sort_order;
    value["created_at"] = block.created_at;
    value["updated_at"] = block.updated_at;
    value["deleted_at"] = optional_value(block.deleted_at);
    list.push_back(std::move(value));
  }
  return digest(list);
}

std::string highlight_migration_fingerprint(const domain::BookHighlight& h) {
  ordered_json value;
  value["uuid"] = h.uuid;
  value["book_uuid"] = h.book_uuid;
  value["source_type"] = h.source_type;
  value["source_id"] = optional_value(h.source_id);
  value["locator_json"] = optional_value(h.locator_json);
  value["cfi_range"] = optional_value(h.cfi_range);
  value["text"] = h.text;
  value["color"] = h.color;
  value["style"] = h.style;
  value["href"] = optional_value(h.href);
  value["chapter_label"] = optional_value(h.chapter_label);
  value["created_at"] = h.created_at;
  value["updated_at"] = h.updated_at;
  value["deleted_at"] = optional_value(h.deleted_at);
  return digest(value);
}

std::string note_identity_fingerprint(const std::optional<std::string>& title,
                                      std::string_view note_type, std::string_view content,
                                      const std::vector<IdentityBlock>& blocks) {
  std::map<std::string, std::string> positions;
  json block_values = json::array();
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Blocks are named by place, block-0 for the first. If a uuid occurs twice, emplace keeps the
    // first position.
    positions.emplace(blocks[i].block_uuid, fmt::format("block-{}", i));
    // With exceptions turned off a bad payload comes back as discarded, and its raw text is then
    // compared as a plain string.
    json value = json::parse(blocks[i].payload_json, nullptr, false);
    if (value.is_discarded()) value = blocks[i].payload_json;
    if (value.is_object()) {
      value.erase("highlight_uuid");
      value.erase("migration_origin");
      const auto locator = value.find("locator_json");
      if (locator != value.end() && locator->is_string()) {
        json parsed = json::parse(locator->get<std::string>(), nullptr, false);
        if (!parsed.is_discarded()) {
          // Parsing and dumping again drops spacing and sorts the keys, so locators that differ
          // only in layout become equal. A locator that is not JSON keeps its text.
          if (parsed.is_object()) parsed.erase("idea_migration");
          *locator = parsed.dump();
        }
      }
    }
    block_values.push_back(json::array({blocks[i].block_type, std::move(value)}));
  }
  // Plain json sorts object keys, unlike ordered_json above, so the key order of a payload does
  // not matter here. The content is rewritten with the positions, so references to these blocks
  // match between copies whose uuids differ.
  const json identity =
      json::array({title ? json(*title) : json(), std::string(note_type),
                   rewrite_note_block_ids(content, positions), std::move(block_values)});
  return sha256_hex(identity.dump());
}

std::string rewrite_note_block_ids(std::string_view content,
                                   const std::map<std::string, std::string>& ids) {
  static constexpr std::string_view kAttribute = "data-note-block-id";
  std::string out;
  // The first byte of `content` not yet written to `out`. It moves only when an id is replaced, so
  // what is skipped in between is copied unchanged with the next piece.
  size_t copied = 0;
  for (size_t at = content.find(kAttribute); at != std::string_view::npos;
       at = content.find(kAttribute, at + 1)) {
    size_t i = at + kAttribute.size();
    while (i < content.size() && is_space(content[i])) ++i;
    // Not followed by "=", so this is plain text or a longer name; the search resumes one byte
    // further on.
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && is_space(content[i])) ++i;
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) continue;
    const char quote = content[i];
    const size_t close = content.find(quote, i + 1);
    if (close == std::string_view::npos) continue;
    const auto found = ids.find(std::string(content.substr(i + 1, close - i - 1)));
    if (found == ids.end()) {
      // Jumps past the whole value, so text inside an unknown id is not searched for the attribute
      // name.
      at = close;
      continue;
    }
    // Copies up to but not including the opening quote, so spaces round the "=" survive.
    out.append(content.substr(copied, i - copied));
    out += '"';
    out += found->second;
    out += '"';
    copied = close + 1;
    at = close;
  }
  out.append(content.substr(copied));
  return out;
}

std::string cfi_range_key(std::string_view cfi) {
  const std::string stripped = strip_cfi_assertions(cfi);
  // The opening "epubcfi(" is 8 characters; with the closing bracket the size is at least 9, so
  // size() - 9 below cannot wrap.
  if (stripped.size() > 8 && stripped.starts_with("epubcfi(") && stripped.ends_with(')')) {
    const std::string_view inner = std::string_view(stripped).substr(8, stripped.size() - 9);
    const size_t first = inner.find(',');
    const size_t second = first == std::string_view::npos ? first : inner.find(',', first + 1);
    // Exactly two commas make a range of parent, start and end. With fewer or more, as in a point
    // CFI, the stripped text itself is the key.
    if (second != std::string_view::npos && inner.find(',', second + 1) == std::string_view::npos) {
      const std::string_view p = inner.substr(0, first);
      const std::string_view s = inner.substr(first + 1, second - first - 1);
      const std::string_view e = inner.substr(second + 1);
      return fmt::format("{}{}|{}{}", p, s, p, e);
    }
  }
  return stripped;
}

}  // namespace bq::note_migration
