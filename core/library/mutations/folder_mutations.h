// The folder edits of the library core: create, rename and delete a folder,
// put one book into a folder or take it out, place a set of books, merge a
// folder into another. Each edit is one immediate transaction that stamps
// its rows for synchronisation, keeps the local-only state of moved books in
// line and records one structured change before it commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/domain/change_batch.h"

namespace bq::library::mutations {

Result<db::BookFolder> create_book_folder(db::Connection& conn, std::string_view name, int64_t now);
Result<db::BookFolder> rename_book_folder(db::Connection& conn, std::string_view folder_uuid,
                                          std::string_view name, int64_t now);
// An unknown uuid changes no row and still records the folder's key.
Status delete_book_folder(db::Connection& conn, std::string_view folder_uuid, int64_t now);
Status move_book_to_folder(db::Connection& conn, std::string_view book_uuid,
                           std::string_view folder_uuid, int64_t now);
Status remove_book_from_folder(db::Connection& conn, std::string_view book_uuid, int64_t now);

struct SetBooksFolderResult {
  domain::CoreDomainChangeBatch batch;
  int64_t considered = 0;
  int64_t changed = 0;
};
// No target: take the books out of every folder.
Result<SetBooksFolderResult> set_books_folder(db::Connection& conn,
                                              const std::vector<std::string>& book_uuids,
                                              const std::optional<std::string>& folder_uuid,
                                              int64_t now);

struct MoveFolderContentsResult {
  domain::CoreDomainChangeBatch batch;
  int64_t member_count = 0;
  int64_t moved_rows = 0;
};
// Moves the source's books to the target (or out of all folders) and
// deletes the source.
Result<MoveFolderContentsResult> move_folder_contents(db::Connection& conn,
                                                      std::string_view source_uuid,
                                                      const std::optional<std::string>& target_uuid,
                                                      int64_t now);

// The batch lists the books that were in the folder.
Result<domain::CoreDomainChangeBatch> delete_folder_with_change_batch(db::Connection& conn,
                                                                      std::string_view folder_uuid,
                                                                      int64_t now);

// Marks the folder deleted (renewing an earlier deletion) and releases its
// books. Runs inside the caller's transaction.
Status soft_delete_book_folder(db::Connection& conn, std::string_view folder_uuid, int64_t now);

}  // namespace bq::library::mutations
