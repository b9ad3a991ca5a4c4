#include "core/db/rows/sync/sync_entity_mappings.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/highlights/book_excerpt_payload.h"
#include "core/utils/text.h"

namespace bq::db {

namespace {

// Font name lists are short; anything larger is not a list we stored.
constexpr size_t kMaxPostScriptNamesBytes = 1 << 20;

}  // namespace

std::vector<std::string> parse_post_script_names(std::string_view json_text) {
  if (json_text.size() > kMaxPostScriptNamesBytes) return {};
  const auto value = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr,
                                           /*allow_exceptions=*/false);
  if (!value.is_array()) return {};
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json) {
  if (block_type != "book_excerpt") return std::nullopt;
  auto payload = parse_book_excerpt_payload(payload_json);
  if (!payload || !payload->book_ref.book_uuid) return std::nullopt;
  std::string uuid = collapse_unicode_whitespace(*payload->book_ref.book_uuid);
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

Result<domain::CloudUserAccountEntry> user_account_entry_from_row(const Statement& row) {
  domain::CloudUserAccountEntry entry;
  entry.account_uuid = normalize_account_key(BQ_TRY(row.text(0)));
  entry.username = default_username(BQ_TRY(row.optional_text(1)));
  entry.avatar = BQ_TRY(row.optional_text(2));
  entry.updated_at = BQ_TRY(row.integer(3));
  entry.deleted_at = BQ_TRY(row.optional_integer(4));
  return entry;
}

Result<domain::CloudUserAiProfileEntry> user_ai_profile_entry_from_row(const Statement& row) {
  domain::CloudUserAiProfileEntry entry;
  entry.profile_key = BQ_TRY(row.text(0));
  entry.summary_json = BQ_TRY(row.text(1));
  entry.updated_at = BQ_TRY(row.integer(2));
  entry.model = BQ_TRY(row.text(3));
  entry.input_hash = BQ_TRY(row.text(4));
  entry.deleted_at = BQ_TRY(row.optional_integer(5));
  return entry;
}

Result<domain::CloudReadingPositionEntry> reading_position_entry_from_row(const Statement& row) {
  domain::CloudReadingPositionEntry entry;
  entry.book_uuid = BQ_TRY(row.text(0));
  entry.device_uuid = BQ_TRY(row.text(1));
  entry.last_cfi = BQ_TRY(row.optional_text(2));
  entry.last_href = BQ_TRY(row.optional_text(3));
  entry.last_chapter_label = BQ_TRY(row.optional_text(4));
  entry.last_percentage = BQ_TRY(row.optional_real(5));
  entry.updated_at = BQ_TRY(row.integer(6));
  entry.deleted_at = BQ_TRY(row.optional_integer(7));
  return entry;
}

Result<domain::CloudUserFontEntry> user_font_entry_from_row(const Statement& row) {
  domain::CloudUserFontEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.original_filename = BQ_TRY(row.text(1));
  entry.display_name = BQ_TRY(row.text(2));
  entry.file_extension = BQ_TRY(row.text(3));
  entry.file_size = BQ_TRY(row.integer(4));
  entry.imported_at = BQ_TRY(row.integer(5));
  entry.post_script_names = parse_post_script_names(BQ_TRY(row.text(6)));
  entry.sha256 = BQ_TRY(row.text(7));
  entry.file_id = BQ_TRY(row.optional_text(8));
  entry.cloud_path = BQ_TRY(row.optional_text(9));
  entry.updated_at = BQ_TRY(row.integer(10));
  entry.deleted_at = BQ_TRY(row.optional_integer(11));
  return entry;
}

Result<domain::CloudBookTagEntry> book_tag_entry_from_row(const Statement& row,
                                                          std::string_view device_id) {
  domain::CloudBookTagEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.book_uuid = BQ_TRY(row.text(1));
  entry.name = BQ_TRY(row.text(2));
  entry.normalized_name = BQ_TRY(row.text(3));
  entry.created_at = BQ_TRY(row.integer(4));
  entry.updated_at = BQ_TRY(row.integer(5));
  entry.deleted_at = BQ_TRY(row.optional_integer(6));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudBookmarkEntry> bookmark_entry_from_row(const Statement& row,
                                                           std::string_view device_id) {
  domain::CloudBookmarkEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.book_uuid = BQ_TRY(row.text(1));
  entry.cfi = BQ_TRY(row.text(2));
  entry.href = BQ_TRY(row.optional_text(3));
  entry.chapter_label = BQ_TRY(row.optional_text(4));
  entry.text_snapshot = BQ_TRY(row.optional_text(5));
  entry.percentage = BQ_TRY(row.optional_real(6));
  entry.created_at = BQ_TRY(row.integer(7));
  entry.updated_at = BQ_TRY(row.integer(8));
  entry.deleted_at = BQ_TRY(row.optional_integer(9));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudHighlightEntry> highlight_entry_from_row(const Statement& row,
                                                             std::string_view device_id) {
  domain::CloudHighlightEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.book_uuid = BQ_TRY(row.text(1));
  entry.source_type = BQ_TRY(row.text(2));
  entry.source_id = BQ_TRY(row.optional_text(3));
  entry.locator_json = BQ_TRY(row.optional_text(4));
  entry.cfi_range = BQ_TRY(row.optional_text(5));
  entry.text = BQ_TRY(row.text(6));
  entry.color = BQ_TRY(row.text(7));
  entry.style = BQ_TRY(row.text(8));
  entry.href = BQ_TRY(row.optional_text(9));
  entry.chapter_label = BQ_TRY(row.optional_text(10));
  entry.created_at = BQ_TRY(row.integer(11));
  entry.updated_at = BQ_TRY(row.integer(12));
  entry.deleted_at = BQ_TRY(row.optional_integer(13));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudBookFolderEntry> book_folder_entry_from_row(const Statement& row,
                                                                std::string_view device_id) {
  domain::CloudBookFolderEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.name = BQ_TRY(row.text(1));
  entry.color = BQ_TRY(row.optional_text(2));
  entry.icon = BQ_TRY(row.optional_text(3));
  entry.created_at = BQ_TRY(row.integer(4));
  entry.updated_at = BQ_TRY(row.integer(5));
  entry.deleted_at = BQ_TRY(row.optional_integer(6));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudBookFolderMembershipEntry> folder_membership_entry_from_row(
    const Statement& row, std::string_view device_id) {
  domain::CloudBookFolderMembershipEntry entry;
  entry.book_uuid = BQ_TRY(row.text(0));
  entry.folder_uuid = BQ_TRY(row.optional_text(1));
  entry.updated_at = BQ_TRY(row.integer(2));
  entry.deleted_at = BQ_TRY(row.optional_integer(3));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudBookTtsProgressEntry> book_tts_progress_entry_from_row(
    const Statement& row, std::string_view device_id) {
  domain::CloudBookTtsProgressEntry entry;
  entry.book_uuid = BQ_TRY(row.text(0));
  entry.uuid = entry.book_uuid;
  const auto section = BQ_TRY(row.optional_integer(1));
  if (section && *section >= 0 && *section <= std::numeric_limits<uint32_t>::max()) {
    entry.section_index = static_cast<uint32_t>(*section);
  }
  entry.locator = BQ_TRY(row.optional_text(2));
  entry.sentence_mark = BQ_TRY(row.optional_text(3));
  entry.sentence_text_hash = BQ_TRY(row.optional_text(4));
  entry.updated_at = BQ_TRY(row.integer(5));
  entry.deleted_at = BQ_TRY(row.optional_integer(6));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudTranslationBlockEntry> translation_block_entry_from_row(
    const Statement& row, std::string_view device_id) {
  domain::CloudTranslationBlockEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.book_uuid = BQ_TRY(row.text(1));
  entry.source_revision = BQ_TRY(row.text(2));
  entry.target_locale = BQ_TRY(row.text(3));
  // The indexes are stored from 32-bit values and are read back as such.
  entry.section_index = static_cast<uint32_t>(BQ_TRY(row.integer(4)));
  entry.chunk_index = static_cast<uint32_t>(BQ_TRY(row.integer(5)));
  entry.block_index = static_cast<uint32_t>(BQ_TRY(row.integer(6)));
  entry.href = BQ_TRY(row.optional_text(7));
  entry.locator_json = BQ_TRY(row.optional_text(8));
  entry.source_text_hash = BQ_TRY(row.text(9));
  entry.source_prefix_hash = BQ_TRY(row.optional_text(10));
  entry.source_suffix_hash = BQ_TRY(row.optional_text(11));
  entry.source_text = BQ_TRY(row.text(12));
  entry.translated_text = BQ_TRY(row.text(13));
  entry.status = BQ_TRY(row.text(14));
  entry.model = BQ_TRY(row.optional_text(15));
  entry.prompt_version = BQ_TRY(row.integer(16));
  entry.created_at = BQ_TRY(row.integer(17));
  entry.updated_at = BQ_TRY(row.integer(18));
  entry.completed_at = BQ_TRY(row.optional_integer(19));
  entry.deleted_at = BQ_TRY(row.optional_integer(20));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudNoteEntry> note_entry_from_row(const Statement& row,
                                                   std::string_view device_id) {
  domain::CloudNoteEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.title = BQ_TRY(row.optional_text(1));
  entry.content = BQ_TRY(row.text(2));
  entry.note_type = BQ_TRY(row.text(3));
  entry.related_book_uuid = BQ_TRY(row.optional_text(4));
  entry.created_at = BQ_TRY(row.integer(5));
  entry.updated_at = BQ_TRY(row.integer(6));
  entry.deleted_at = BQ_TRY(row.optional_integer(7));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudNoteBlockEntry> note_block_entry_from_row(const Statement& row,
                                                              std::string_view device_id) {
  domain::CloudNoteBlockEntry entry;
  entry.block_uuid = BQ_TRY(row.text(0));
  entry.note_uuid = BQ_TRY(row.text(1));
  auto note_book = BQ_TRY(row.optional_text(2));
  entry.block_type = BQ_TRY(row.text(3));
  entry.payload_json = BQ_TRY(row.text(4));
  entry.sort_order = BQ_TRY(row.integer(5));
  entry.created_at = BQ_TRY(row.integer(6));
  entry.updated_at = BQ_TRY(row.integer(7));
  entry.deleted_at = BQ_TRY(row.optional_integer(8));
  auto excerpt_book = book_excerpt_book_uuid(entry.block_type, entry.payload_json);
  entry.related_book_uuid = excerpt_book ? std::move(excerpt_book) : std::move(note_book);
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudAskBookThreadEntry> ask_book_thread_entry_from_row(const Statement& row,
                                                                       std::string_view device_id) {
  domain::CloudAskBookThreadEntry entry;
  entry.uuid = BQ_TRY(row.text(0));
  entry.title = BQ_TRY(row.optional_text(1));
  entry.summary = BQ_TRY(row.text(2));
  entry.related_book_uuid = BQ_TRY(row.optional_text(3));
  entry.anchor_payload_json = BQ_TRY(row.optional_text(4));
  entry.context_json = BQ_TRY(row.text(5));
  entry.created_at = BQ_TRY(row.integer(6));
  entry.updated_at = BQ_TRY(row.integer(7));
  entry.deleted_at = BQ_TRY(row.optional_integer(8));
  entry.device_id = device_id;
  return entry;
}

Result<domain::CloudAskBookMessageEntry> ask_book_message_entry_from_row(
    const Statement& row, std::string_view device_id) {
  domain::CloudAskBookMessageEntry entry;
  entry.message_uuid = BQ_TRY(row.text(0));
  entry.thread_uuid = BQ_TRY(row.text(1));
  entry.related_book_uuid = BQ_TRY(row.optional_text(2));
  entry.role = BQ_TRY(row.text(3));
  entry.content = BQ_TRY(row.text(4));
  entry.payload_json = BQ_TRY(row.text(5));
  entry.generation_uuid = BQ_TRY(row.optional_text(6));
  entry.generation_status = BQ_TRY(row.optional_text(7));
  entry.generation_request_json = BQ_TRY(row.optional_text(8));
  entry.generation_started_at = BQ_TRY(row.optional_integer(9));
  entry.generation_finished_at = BQ_TRY(row.optional_integer(10));
  entry.generation_error = BQ_TRY(row.optional_text(11));
  entry.generation_retry_of_message_uuid = BQ_TRY(row.optional_text(12));
  entry.generation_output_revision = BQ_TRY(row.integer(13));
  entry.sort_order = BQ_TRY(row.integer(14));
  entry.created_at = BQ_TRY(row.integer(15));
  entry.updated_at = BQ_TRY(row.integer(16));
  entry.deleted_at = BQ_TRY(row.optional_integer(17));
  entry.device_id = device_id;
  return entry;
}

}  // namespace bq::db
