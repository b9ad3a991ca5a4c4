// Questions that other features ask the library database in one statement:
// whether a book's sync work is finished, whether a position or slice is
// synced, whether a cover transfer is scheduled, and a few single queries of
// the library, settings, fonts, translation and maintenance. Each prepares
// its statement, binds the values in order and either runs it (the number of
// rows changed) or reads the first column of the first row; a read without a
// row fails with the "query_returned_no_rows" error. None starts a
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

namespace bq::sync::local_state {

// The sync work of one book; a composite entity key ("book:record") matches
// whichever part holds the book's uuid.
Result<bool> book_has_open_queue_work(db::Connection& conn, std::string_view book_uuid);
Result<bool> book_has_unsynced_entity_state(db::Connection& conn, std::string_view book_uuid);
Result<bool> book_has_deferred_records(db::Connection& conn, std::string_view book_uuid);
Result<bool> book_has_unuploaded_files(db::Connection& conn, std::string_view book_uuid);
// `position_key` is the book uuid, a colon and the device uuid.
Result<bool> reading_position_synced(db::Connection& conn, std::string_view position_key);
// The no-row error when the slice does not exist.
Result<bool> reading_session_slice_pending(db::Connection& conn, std::string_view slice_uuid);
Result<bool> cover_transfer_intent_open(db::Connection& conn, std::string_view account_key);

// A value bound to a caller's statement.
using ProbeValue = std::variant<std::nullptr_t, int64_t, std::string>;
// The first row of a caller's statement over the twelve `cloud_book_files`
// columns; fails with "invalid_parameter_count" when the statement takes a
// different number of values than `params` holds.
Result<db::CloudBookFileRow> query_cloud_book_file(db::Connection& conn, std::string_view sql,
                                                   const std::vector<ProbeValue>& params);

Result<int64_t> delete_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                             std::string_view value);
Result<int64_t> insert_data_migration_marker(db::Connection& conn, std::string_view migration_key,
                                             int64_t completed_at);
Result<std::string> read_setting_value(db::Connection& conn, std::string_view key);
// The no-row error for a book that does not exist, not false.
Result<bool> book_is_pinned(db::Connection& conn, std::string_view book_uuid);
Result<int64_t> count_live_book_tags(db::Connection& conn);
Result<int64_t> latest_book_tag_update(db::Connection& conn);
// Success when another live font has the hash; the no-row error when none.
Status font_sha256_in_use(db::Connection& conn, std::string_view sha256,
                          std::string_view font_uuid);
Result<int64_t> count_exhausted_translation_blocks(db::Connection& conn, std::string_view book_uuid,
                                                   std::string_view source_revision,
                                                   std::string_view target_locale,
                                                   int64_t attempt_limit);
Result<int64_t> count_open_translation_blocks(db::Connection& conn, std::string_view book_uuid,
                                              std::string_view source_revision,
                                              std::string_view target_locale,
                                              int64_t attempt_limit);

}  // namespace bq::sync::local_state
