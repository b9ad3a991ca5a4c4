// Row access to `book_folders` and `book_folder_memberships`. A book is in at
// most one folder; taking it out keeps its membership row as a tombstone
// (`folder_uuid` NULL, `deleted_at` set) that a later placement revives.
// Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/shelf_records.h"
#include "core/json/record.h"

namespace bq::db {

using domain::BookFolderRecord;
BQ_ROW_RECORD(BookFolderRecord, BQ_ROW_COLUMNS(BookFolderRecord, uuid, name, color, icon,
                                               created_at, updated_at, deleted_at))

// A folder row with its local sync state.
struct BookFolder : BookFolderRecord {
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const BookFolder&) const = default;
};
BQ_JSON_RECORD(BookFolder, "BookFolder", fields_of<BookFolderRecord>(),
               field("sync_status", &BookFolder::sync_status),
               field("last_synced_at", &BookFolder::last_synced_at, null_when_absent),
               field("last_sync_error", &BookFolder::last_sync_error, null_when_absent))
BQ_ROW_RECORD(BookFolder, columns_of<BookFolderRecord>(),
              BQ_ROW_COLUMNS(BookFolder, sync_status, last_synced_at, last_sync_error))

struct BookFolderMembership {
  std::string book_uuid;
  // None: the book is in no folder.
  std::optional<std::string> folder_uuid;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const BookFolderMembership&) const = default;
};
BQ_ROW_RECORD(BookFolderMembership,
              BQ_ROW_COLUMNS(BookFolderMembership, book_uuid, folder_uuid, updated_at, deleted_at,
                             sync_status, last_synced_at, last_sync_error))

// "SELECT <the ten folder columns> FROM book_folders".
extern const std::string kBookFolderSelect;
// "SELECT <the seven membership columns> FROM book_folder_memberships".
extern const std::string kBookFolderMembershipSelect;

// Read columns 0 to 9 and 0 to 6.
inline constexpr RowReader<BookFolder> book_folder_from_row{};
inline constexpr RowReader<BookFolderMembership> book_folder_membership_from_row{};

// Live folders, in the database's order.
Result<std::vector<BookFolder>> list_book_folders(Connection& conn);
// Soft-deleted folders included.
Result<std::optional<BookFolder>> get_book_folder(Connection& conn, std::string_view folder_uuid);

// The book's membership row, tombstone included.
Result<std::optional<BookFolderMembership>> select_book_folder_uuid(Connection& conn,
                                                                    std::string_view book_uuid);
// Every live placement.
Result<std::vector<BookFolderMembership>> list_book_folder_memberships(Connection& conn);
// The live placements in one folder.
Result<std::vector<BookFolderMembership>> list_folder_memberships(Connection& conn,
                                                                  std::string_view folder_uuid);

// Fails with "book not found" when the book has no `books` row.
Status ensure_book_exists(Connection& conn, std::string_view book_uuid);

// Puts the book into a live folder, creating or reviving its row.
Result<BookFolderMembership> set_book_folder_membership(Connection& conn,
                                                        std::string_view book_uuid,
                                                        std::string_view folder_uuid,
                                                        int64_t updated_at);
// Takes the book out of any folder, leaving a tombstone (also for a book
// that never had a row).
Result<BookFolderMembership> remove_book_folder_membership(Connection& conn,
                                                           std::string_view book_uuid,
                                                           int64_t updated_at);

// Re-points every live placement of one folder to another; tombstones are
// left alone and neither folder is checked. Returns the rows changed.
Result<int64_t> move_folder_memberships(Connection& conn, std::string_view from_folder_uuid,
                                        std::string_view to_folder_uuid, int64_t updated_at);
// Turns every live placement of the folder into a tombstone. Returns the
// rows changed.
Result<int64_t> clear_folder_memberships(Connection& conn, std::string_view folder_uuid,
                                         int64_t updated_at);

}  // namespace bq::db
