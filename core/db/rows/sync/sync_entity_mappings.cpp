/*
 * Turns stored column values into the fields of synchronised entities, dropping unusable optional
 * data instead of failing the row. The two row readers first run the generic device entry read,
 * then adjust a field that depends on another one.
 */
#include "core/db/rows/sync/sync_entity_mappings.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/db/rows/devices/account_rows.h"
#include "core/domain/note_document/book_excerpt_payload.h"
#include "core/utils/text.h"

namespace bq::db {

namespace {

// Font name lists are short; anything larger is not a list we stored.
constexpr size_t kMaxPostScriptNamesBytes = 1 << 20;

}  // namespace

std::vector<std::string> parse_post_script_names(std::string_view json_text) {
  // Checked before parsing, so an oversized text costs no parse.
  if (json_text.size() > kMaxPostScriptNamesBytes) return {};
  // With exceptions off, malformed text, trailing characters included, yields a discarded value,
  // which the array check below turns away.
  const auto value = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr,
                                           /*allow_exceptions=*/false);
  if (!value.is_array()) return {};
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const auto& item : value) {
    // One item that is not a string discards the names already collected: ["A",1] gives an empty
    // list.
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

std::optional<uint32_t> section_index_in_range(std::optional<int64_t> section) {
  // 4294967295 is kept and 4294967296 is absent; without the check the cast would wrap it to 0.
  if (section && *section >= 0 && *section <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(*section);
  }
  return std::nullopt;
}

std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json) {
  if (block_type != "book_excerpt") return std::nullopt;
  auto payload = domain::parse_book_excerpt_payload(payload_json);
  if (!payload || !payload->book_ref.book_uuid) return std::nullopt;
  std::string uuid = collapse_unicode_whitespace(*payload->book_ref.book_uuid);
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

Result<domain::CloudBookTtsProgressEntry> book_tts_progress_entry_from_row(
    const Statement& row, std::string_view device_id) {
  auto entry = BQ_TRY(read_device_entry<domain::CloudBookTtsProgressEntry>(row, device_id));
  entry.uuid = entry.book_uuid;
  return entry;
}

Result<domain::CloudNoteBlockEntry> note_block_entry_from_row(const Statement& row,
                                                              std::string_view device_id) {
  auto entry = BQ_TRY(read_device_entry<domain::CloudNoteBlockEntry>(row, device_id));
  auto excerpt_book = book_excerpt_book_uuid(entry.block_type, entry.payload_json);
  // Assigned only when found, so an unreadable payload leaves the note's book in place.
  if (excerpt_book) entry.related_book_uuid = std::move(excerpt_book);
  return entry;
}

}  // namespace bq::db
