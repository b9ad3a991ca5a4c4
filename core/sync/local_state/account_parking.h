// Parking the sync state of records between accounts: when the device moves
// from one account key to another, a table's unsynced status columns are
// kept aside under the account being left, every row is marked clean, and
// the columns parked earlier under the account being joined come back for
// rows that have not changed since.
#pragma once

#include <array>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

struct ParkedTable {
  std::string_view table;
  // A column, or an expression over the table's columns for a composite key.
  std::string_view key_expression;
  bool has_attempt_counters;
  // Empty, or further status columns each preceded by ','.
  std::string_view extra_columns;
};

// Every synchronised table, in the order the account adoption swaps them.
inline constexpr std::array<ParkedTable, 17> kParkedTables = {{
    {"user_accounts", "account_uuid", true, ""},
    {"user_ai_profile_snapshots", "profile_key", true, ""},
    {"book_bookmarks", "uuid", false, ""},
    {"book_highlights", "uuid", false, ""},
    {"book_folders", "uuid", false, ""},
    {"book_folder_memberships", "book_uuid", false, ""},
    {"book_tags", "uuid", false, ""},
    {"book_translation_blocks", "uuid", true, ""},
    {"book_tts_progress", "book_uuid", false, ""},
    {"book_reading_session_slices", "uuid", true, ""},
    {"notes", "uuid", true, ""},
    {"note_blocks", "block_uuid", true, ""},
    {"ask_book_threads", "uuid", true, ""},
    {"ask_book_messages", "message_uuid", true, ""},
    {"cloud_devices", "device_uuid", true, ",locked_at"},
    {"book_reading_positions", "json_array(book_uuid, device_uuid)", false, ""},
    {"user_fonts", "uuid", true, ",file_sync_status,file_last_error,file_id,cloud_path"},
}};

// Runs inside the caller's transaction.
Status swap_outbox_projection(db::Connection& conn, const ParkedTable& table,
                              std::string_view park_account_key,
                              std::string_view restore_account_key);

}  // namespace bq::sync::local_state
