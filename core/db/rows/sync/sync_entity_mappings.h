// Row records of the synchronised entities, read from the rows due for
// upload. A value of the wrong storage class fails the row, while the JSON
// columns parsed here (font names, excerpt payloads) never do.
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/db/rows/ai/ask_book_rows.h"
#include "core/db/rows/ai/translation_block_rows.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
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
              BQ_ROW_COLUMNS(CloudUserAccountEntry, avatar, updated_at, deleted_at))

using CloudUserAiProfileEntry = domain::CloudUserAiProfileEntry;
BQ_ROW_RECORD(CloudUserAiProfileEntry,
              BQ_ROW_COLUMNS(CloudUserAiProfileEntry, profile_key, summary_json, updated_at, model,
                             input_hash, deleted_at))

using CloudReadingPositionEntry = domain::CloudReadingPositionEntry;
BQ_ROW_RECORD(CloudReadingPositionEntry,
              BQ_ROW_COLUMNS(CloudReadingPositionEntry, book_uuid, device_uuid, last_cfi, last_href,
                             last_chapter_label, last_percentage, updated_at, deleted_at))

using CloudUserFontEntry = domain::CloudUserFontEntry;
BQ_ROW_RECORD(CloudUserFontEntry,
              BQ_ROW_COLUMNS(CloudUserFontEntry, uuid, original_filename, display_name,
                             file_extension, file_size, imported_at),
              column("post_script_names_json", &CloudUserFontEntry::post_script_names,
                     parse_post_script_names),
              BQ_ROW_COLUMNS(CloudUserFontEntry, sha256, file_id, cloud_path, updated_at,
                             deleted_at))

using CloudBookTagEntry = domain::CloudBookTagEntry;
BQ_ROW_RECORD(CloudBookTagEntry, columns_of<BookTagRecord>())

using CloudBookmarkEntry = domain::CloudBookmarkEntry;
BQ_ROW_RECORD(CloudBookmarkEntry, columns_of<BookBookmark>())

using CloudHighlightEntry = domain::CloudHighlightEntry;
BQ_ROW_RECORD(CloudHighlightEntry, columns_of<BookHighlight>())

using CloudBookFolderEntry = domain::CloudBookFolderEntry;
BQ_ROW_RECORD(CloudBookFolderEntry, columns_of<BookFolderRecord>())

using CloudBookFolderMembershipEntry = domain::CloudBookFolderMembershipEntry;
BQ_ROW_RECORD(CloudBookFolderMembershipEntry,
              BQ_ROW_COLUMNS(CloudBookFolderMembershipEntry, book_uuid, folder_uuid, updated_at,
                             deleted_at))

// The record's uuid is the book uuid.
using CloudBookTtsProgressEntry = domain::CloudBookTtsProgressEntry;
BQ_ROW_RECORD(CloudBookTtsProgressEntry, column("book_uuid", &CloudBookTtsProgressEntry::book_uuid),
              column("section_index", &CloudBookTtsProgressEntry::section_index,
                     section_index_in_range),
              BQ_ROW_COLUMNS(CloudBookTtsProgressEntry, locator, sentence_mark, sentence_text_hash,
                             updated_at, deleted_at))

using CloudTranslationBlockEntry = domain::CloudTranslationBlockEntry;
BQ_ROW_RECORD(CloudTranslationBlockEntry, columns_of<domain::TranslationBlock>())

using CloudNoteEntry = domain::CloudNoteEntry;
BQ_ROW_RECORD(CloudNoteEntry, columns_of<NoteRecord>())

// The note's book; the excerpt's book replaces it (note_block_entry_from_row).
using CloudNoteBlockEntry = domain::CloudNoteBlockEntry;
BQ_ROW_RECORD(CloudNoteBlockEntry, column("block_uuid", &CloudNoteBlockEntry::block_uuid),
              column("notes.uuid", &CloudNoteBlockEntry::note_uuid),
              column("notes.related_book_uuid", &CloudNoteBlockEntry::related_book_uuid),
              BQ_ROW_COLUMNS(CloudNoteBlockEntry, block_type, payload_json, sort_order, created_at,
                             updated_at, deleted_at))

using CloudAskBookThreadEntry = domain::CloudAskBookThreadEntry;
BQ_ROW_RECORD(CloudAskBookThreadEntry, columns_of<AskBookThread>())

using CloudAskBookMessageEntry = domain::CloudAskBookMessageEntry;
BQ_ROW_RECORD(CloudAskBookMessageEntry,
              column("message_uuid", &CloudAskBookMessageEntry::message_uuid),
              column("ask_book_threads.uuid", &CloudAskBookMessageEntry::thread_uuid),
              column("books.uuid", &CloudAskBookMessageEntry::related_book_uuid),
              BQ_ROW_COLUMNS(CloudAskBookMessageEntry, role, content, payload_json, generation_uuid,
                             generation_status, generation_request_json, generation_started_at,
                             generation_finished_at, generation_error,
                             generation_retry_of_message_uuid, generation_output_revision,
                             sort_order, created_at, updated_at, deleted_at))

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
