// Row mappings from the rows due for upload to the synchronised entity
// records. Columns are read by index in the order each mapping names; a
// value of the wrong storage class fails the row, while the JSON columns
// parsed here (font names, excerpt payloads) never do.
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"

namespace bq::db {

// account_uuid, username, avatar, updated_at, deleted_at.
Result<domain::CloudUserAccountEntry> user_account_entry_from_row(const Statement& row);
// profile_key, summary_json, updated_at, model, input_hash, deleted_at.
Result<domain::CloudUserAiProfileEntry> user_ai_profile_entry_from_row(const Statement& row);
// book_uuid, device_uuid, last_cfi, last_href, last_chapter_label,
// last_percentage, updated_at, deleted_at.
Result<domain::CloudReadingPositionEntry> reading_position_entry_from_row(const Statement& row);
// uuid, original_filename, display_name, file_extension, file_size,
// imported_at, post_script_names_json, sha256, file_id, cloud_path,
// updated_at, deleted_at.
Result<domain::CloudUserFontEntry> user_font_entry_from_row(const Statement& row);

// The mappings below copy `device_id` (the local device) into every record.

// uuid, books.uuid, name, normalized_name, created_at, updated_at, deleted_at.
Result<domain::CloudBookTagEntry> book_tag_entry_from_row(const Statement& row,
                                                          std::string_view device_id);
// uuid, books.uuid, cfi, href, chapter_label, text_snapshot, percentage,
// created_at, updated_at, deleted_at.
Result<domain::CloudBookmarkEntry> bookmark_entry_from_row(const Statement& row,
                                                           std::string_view device_id);
// uuid, books.uuid, source_type, source_id, locator_json, cfi_range, text,
// color, style, href, chapter_label, created_at, updated_at, deleted_at.
Result<domain::CloudHighlightEntry> highlight_entry_from_row(const Statement& row,
                                                             std::string_view device_id);
// uuid, name, color, icon, created_at, updated_at, deleted_at.
Result<domain::CloudBookFolderEntry> book_folder_entry_from_row(const Statement& row,
                                                                std::string_view device_id);
// book_uuid, folder_uuid, updated_at, deleted_at.
Result<domain::CloudBookFolderMembershipEntry> folder_membership_entry_from_row(
    const Statement& row, std::string_view device_id);
// book_uuid, section_index, locator, sentence_mark, sentence_text_hash,
// updated_at, deleted_at. The record's uuid is the book uuid.
Result<domain::CloudBookTtsProgressEntry> book_tts_progress_entry_from_row(
    const Statement& row, std::string_view device_id);
// The 21 translation block columns, uuid first, deleted_at last.
Result<domain::CloudTranslationBlockEntry> translation_block_entry_from_row(
    const Statement& row, std::string_view device_id);
// uuid, title, content, type, related_book_uuid, created_at, updated_at,
// deleted_at.
Result<domain::CloudNoteEntry> note_entry_from_row(const Statement& row,
                                                   std::string_view device_id);
// block_uuid, notes.uuid, notes.related_book_uuid, block_type, payload_json,
// sort_order, created_at, updated_at, deleted_at.
Result<domain::CloudNoteBlockEntry> note_block_entry_from_row(const Statement& row,
                                                              std::string_view device_id);
// uuid, title, summary, books.uuid, anchor_payload_json, context_json,
// created_at, updated_at, deleted_at.
Result<domain::CloudAskBookThreadEntry> ask_book_thread_entry_from_row(const Statement& row,
                                                                       std::string_view device_id);
// message_uuid, ask_book_threads.uuid, books.uuid, role, content,
// payload_json, the seven generation columns, sort_order, created_at,
// updated_at, deleted_at.
Result<domain::CloudAskBookMessageEntry> ask_book_message_entry_from_row(
    const Statement& row, std::string_view device_id);

// The excerpt's book uuid with white space collapsed, for a "book_excerpt"
// block whose payload reads and names a non-blank book; else absent.
std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json);
// A JSON array of texts, surrounded by JSON white space at most; anything
// else gives an empty list.
std::vector<std::string> parse_post_script_names(std::string_view json_text);

}  // namespace bq::db
