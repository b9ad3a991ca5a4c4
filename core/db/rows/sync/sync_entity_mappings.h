// Row records of the synchronised entities, read from the rows due for
// upload. A value of the wrong storage class fails the row, while the JSON
// columns parsed here (font names, excerpt payloads) never do.
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/db/rows/ai/ask_book_rows.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/sync_entities.h"

namespace bq::db {

// The excerpt's book uuid with white space collapsed, for a "book_excerpt"
// block whose payload reads and names a non-blank book; else absent.
std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json);
// A JSON array of texts, surrounded by JSON white space at most; anything
// else gives an empty list.
std::vector<std::string> parse_post_script_names(std::string_view json_text);
// A stored section index within the 32-bit range; else absent.
std::optional<uint32_t> section_index_in_range(std::optional<int64_t> section);

using CloudUserAccountEntry = domain::CloudUserAccountEntry;
BQ_ROW_RECORD(CloudUserAccountEntry,
              column("account_uuid", &CloudUserAccountEntry::account_uuid, normalize_account_key),
              column("username", &CloudUserAccountEntry::username, default_username),
              column("avatar", &CloudUserAccountEntry::avatar),
              column("updated_at", &CloudUserAccountEntry::updated_at),
              column("deleted_at", &CloudUserAccountEntry::deleted_at))

using CloudUserAiProfileEntry = domain::CloudUserAiProfileEntry;
BQ_ROW_RECORD(CloudUserAiProfileEntry, column("profile_key", &CloudUserAiProfileEntry::profile_key),
              column("summary_json", &CloudUserAiProfileEntry::summary_json),
              column("updated_at", &CloudUserAiProfileEntry::updated_at),
              column("model", &CloudUserAiProfileEntry::model),
              column("input_hash", &CloudUserAiProfileEntry::input_hash),
              column("deleted_at", &CloudUserAiProfileEntry::deleted_at))

using CloudReadingPositionEntry = domain::CloudReadingPositionEntry;
BQ_ROW_RECORD(CloudReadingPositionEntry, column("book_uuid", &CloudReadingPositionEntry::book_uuid),
              column("device_uuid", &CloudReadingPositionEntry::device_uuid),
              column("last_cfi", &CloudReadingPositionEntry::last_cfi),
              column("last_href", &CloudReadingPositionEntry::last_href),
              column("last_chapter_label", &CloudReadingPositionEntry::last_chapter_label),
              column("last_percentage", &CloudReadingPositionEntry::last_percentage),
              column("updated_at", &CloudReadingPositionEntry::updated_at),
              column("deleted_at", &CloudReadingPositionEntry::deleted_at))

using CloudUserFontEntry = domain::CloudUserFontEntry;
BQ_ROW_RECORD(CloudUserFontEntry, column("uuid", &CloudUserFontEntry::uuid),
              column("original_filename", &CloudUserFontEntry::original_filename),
              column("display_name", &CloudUserFontEntry::display_name),
              column("file_extension", &CloudUserFontEntry::file_extension),
              column("file_size", &CloudUserFontEntry::file_size),
              column("imported_at", &CloudUserFontEntry::imported_at),
              column("post_script_names_json", &CloudUserFontEntry::post_script_names,
                     parse_post_script_names),
              column("sha256", &CloudUserFontEntry::sha256),
              column("file_id", &CloudUserFontEntry::file_id),
              column("cloud_path", &CloudUserFontEntry::cloud_path),
              column("updated_at", &CloudUserFontEntry::updated_at),
              column("deleted_at", &CloudUserFontEntry::deleted_at))

using CloudBookTagEntry = domain::CloudBookTagEntry;
BQ_ROW_RECORD(CloudBookTagEntry, column("uuid", &CloudBookTagEntry::uuid),
              column("books.uuid", &CloudBookTagEntry::book_uuid),
              column("name", &CloudBookTagEntry::name),
              column("normalized_name", &CloudBookTagEntry::normalized_name),
              column("created_at", &CloudBookTagEntry::created_at),
              column("updated_at", &CloudBookTagEntry::updated_at),
              column("deleted_at", &CloudBookTagEntry::deleted_at))

using CloudBookmarkEntry = domain::CloudBookmarkEntry;
BQ_ROW_RECORD(CloudBookmarkEntry, columns_of<BookBookmark>())

using CloudHighlightEntry = domain::CloudHighlightEntry;
BQ_ROW_RECORD(CloudHighlightEntry, columns_of<BookHighlight>())

using CloudBookFolderEntry = domain::CloudBookFolderEntry;
BQ_ROW_RECORD(CloudBookFolderEntry, column("uuid", &CloudBookFolderEntry::uuid),
              column("name", &CloudBookFolderEntry::name),
              column("color", &CloudBookFolderEntry::color),
              column("icon", &CloudBookFolderEntry::icon),
              column("created_at", &CloudBookFolderEntry::created_at),
              column("updated_at", &CloudBookFolderEntry::updated_at),
              column("deleted_at", &CloudBookFolderEntry::deleted_at))

using CloudBookFolderMembershipEntry = domain::CloudBookFolderMembershipEntry;
BQ_ROW_RECORD(CloudBookFolderMembershipEntry,
              column("book_uuid", &CloudBookFolderMembershipEntry::book_uuid),
              column("folder_uuid", &CloudBookFolderMembershipEntry::folder_uuid),
              column("updated_at", &CloudBookFolderMembershipEntry::updated_at),
              column("deleted_at", &CloudBookFolderMembershipEntry::deleted_at))

// The record's uuid is the book uuid.
using CloudBookTtsProgressEntry = domain::CloudBookTtsProgressEntry;
BQ_ROW_RECORD(CloudBookTtsProgressEntry, column("book_uuid", &CloudBookTtsProgressEntry::book_uuid),
              column("section_index", &CloudBookTtsProgressEntry::section_index,
                     section_index_in_range),
              column("locator", &CloudBookTtsProgressEntry::locator),
              column("sentence_mark", &CloudBookTtsProgressEntry::sentence_mark),
              column("sentence_text_hash", &CloudBookTtsProgressEntry::sentence_text_hash),
              column("updated_at", &CloudBookTtsProgressEntry::updated_at),
              column("deleted_at", &CloudBookTtsProgressEntry::deleted_at))

// The indexes are stored from 32-bit values and are read back as such.
using CloudTranslationBlockEntry = domain::CloudTranslationBlockEntry;
BQ_ROW_RECORD(CloudTranslationBlockEntry, column("uuid", &CloudTranslationBlockEntry::uuid),
              column("book_uuid", &CloudTranslationBlockEntry::book_uuid),
              column("source_revision", &CloudTranslationBlockEntry::source_revision),
              column("target_locale", &CloudTranslationBlockEntry::target_locale),
              column("section_index", &CloudTranslationBlockEntry::section_index),
              column("chunk_index", &CloudTranslationBlockEntry::chunk_index),
              column("block_index", &CloudTranslationBlockEntry::block_index),
              column("href", &CloudTranslationBlockEntry::href),
              column("locator_json", &CloudTranslationBlockEntry::locator_json),
              column("source_text_hash", &CloudTranslationBlockEntry::source_text_hash),
              column("source_prefix_hash", &CloudTranslationBlockEntry::source_prefix_hash),
              column("source_suffix_hash", &CloudTranslationBlockEntry::source_suffix_hash),
              column("source_text", &CloudTranslationBlockEntry::source_text),
              column("translated_text", &CloudTranslationBlockEntry::translated_text),
              column("status", &CloudTranslationBlockEntry::status),
              column("model", &CloudTranslationBlockEntry::model),
              column("prompt_version", &CloudTranslationBlockEntry::prompt_version),
              column("created_at", &CloudTranslationBlockEntry::created_at),
              column("updated_at", &CloudTranslationBlockEntry::updated_at),
              column("completed_at", &CloudTranslationBlockEntry::completed_at),
              column("deleted_at", &CloudTranslationBlockEntry::deleted_at))

using CloudNoteEntry = domain::CloudNoteEntry;
BQ_ROW_RECORD(CloudNoteEntry, columns_of<NoteRecord>())

// The note's book; the excerpt's book replaces it (note_block_entry_from_row).
using CloudNoteBlockEntry = domain::CloudNoteBlockEntry;
BQ_ROW_RECORD(CloudNoteBlockEntry, column("block_uuid", &CloudNoteBlockEntry::block_uuid),
              column("notes.uuid", &CloudNoteBlockEntry::note_uuid),
              column("notes.related_book_uuid", &CloudNoteBlockEntry::related_book_uuid),
              column("block_type", &CloudNoteBlockEntry::block_type),
              column("payload_json", &CloudNoteBlockEntry::payload_json),
              column("sort_order", &CloudNoteBlockEntry::sort_order),
              column("created_at", &CloudNoteBlockEntry::created_at),
              column("updated_at", &CloudNoteBlockEntry::updated_at),
              column("deleted_at", &CloudNoteBlockEntry::deleted_at))

using CloudAskBookThreadEntry = domain::CloudAskBookThreadEntry;
BQ_ROW_RECORD(CloudAskBookThreadEntry, columns_of<AskBookThread>())

using CloudAskBookMessageEntry = domain::CloudAskBookMessageEntry;
BQ_ROW_RECORD(CloudAskBookMessageEntry,
              column("message_uuid", &CloudAskBookMessageEntry::message_uuid),
              column("ask_book_threads.uuid", &CloudAskBookMessageEntry::thread_uuid),
              column("books.uuid", &CloudAskBookMessageEntry::related_book_uuid),
              column("role", &CloudAskBookMessageEntry::role),
              column("content", &CloudAskBookMessageEntry::content),
              column("payload_json", &CloudAskBookMessageEntry::payload_json),
              column("generation_uuid", &CloudAskBookMessageEntry::generation_uuid),
              column("generation_status", &CloudAskBookMessageEntry::generation_status),
              column("generation_request_json", &CloudAskBookMessageEntry::generation_request_json),
              column("generation_started_at", &CloudAskBookMessageEntry::generation_started_at),
              column("generation_finished_at", &CloudAskBookMessageEntry::generation_finished_at),
              column("generation_error", &CloudAskBookMessageEntry::generation_error),
              column("generation_retry_of_message_uuid",
                     &CloudAskBookMessageEntry::generation_retry_of_message_uuid),
              column("generation_output_revision",
                     &CloudAskBookMessageEntry::generation_output_revision),
              column("sort_order", &CloudAskBookMessageEntry::sort_order),
              column("created_at", &CloudAskBookMessageEntry::created_at),
              column("updated_at", &CloudAskBookMessageEntry::updated_at),
              column("deleted_at", &CloudAskBookMessageEntry::deleted_at))

// A synchronised record from its row, with `device_id` (the local device)
// copied in.
template <RowRecord T>
Result<T> read_device_entry(const Statement& row, std::string_view device_id) {
  T entry = BQ_TRY(read_row<T>(row));
  entry.device_id = device_id;
  return entry;
}

// A device entry reader by name, for the places that pass a mapping as a value.
template <RowRecord T>
struct DeviceEntryReader {
  Result<T> operator()(const Statement& row, std::string_view device_id) const {
    return read_device_entry<T>(row, device_id);
  }
};

inline constexpr RowReader<CloudUserAccountEntry> user_account_entry_from_row{};
inline constexpr RowReader<CloudUserAiProfileEntry> user_ai_profile_entry_from_row{};
inline constexpr RowReader<CloudReadingPositionEntry> reading_position_entry_from_row{};
// A font-name list that does not read is empty; it never fails the row.
inline constexpr RowReader<CloudUserFontEntry> user_font_entry_from_row{};
inline constexpr DeviceEntryReader<CloudBookTagEntry> book_tag_entry_from_row{};
inline constexpr DeviceEntryReader<CloudBookmarkEntry> bookmark_entry_from_row{};
inline constexpr DeviceEntryReader<CloudHighlightEntry> highlight_entry_from_row{};
inline constexpr DeviceEntryReader<CloudBookFolderEntry> book_folder_entry_from_row{};
inline constexpr DeviceEntryReader<CloudBookFolderMembershipEntry>
    folder_membership_entry_from_row{};
inline constexpr DeviceEntryReader<CloudTranslationBlockEntry> translation_block_entry_from_row{};
inline constexpr DeviceEntryReader<CloudNoteEntry> note_entry_from_row{};
inline constexpr DeviceEntryReader<CloudAskBookThreadEntry> ask_book_thread_entry_from_row{};
inline constexpr DeviceEntryReader<CloudAskBookMessageEntry> ask_book_message_entry_from_row{};

// The uuid is copied from the book uuid.
Result<domain::CloudBookTtsProgressEntry> book_tts_progress_entry_from_row(
    const Statement& row, std::string_view device_id);
// The excerpt's book, when the payload names one, replaces the note's.
Result<domain::CloudNoteBlockEntry> note_block_entry_from_row(const Statement& row,
                                                              std::string_view device_id);

}  // namespace bq::db
