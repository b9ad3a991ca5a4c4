// Book deletion in the library: the step that removes books inside its
// caller's transaction, its entry points and the change notice of a
// deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"

namespace bq::library::books {

inline constexpr std::string_view kDeletedBookNotFound = db::kBookNotFoundMessage;

struct DeletedBook {
  std::string uuid;
  std::string path;
  std::optional<std::string> cover_path;
  bool operator==(const DeletedBook&) const = default;
};

struct BookDeletionOutcome {
  std::vector<DeletedBook> deleted_books;
  std::vector<std::string> note_uuids;
  std::vector<std::string> thread_uuids;
};

// Inside the caller's open transaction; commits nothing. The notes, note
// blocks, threads and messages that lose the books are changed at
// `changed_at` (the deletion's time; `now` when none), at least one second
// after the version each replaces.
Result<BookDeletionOutcome> delete_books_in_open_transaction(
    db::Connection& conn, const std::vector<db::LibraryBook>& books, bool allow_empty,
    bool remote_tombstone, int64_t now, std::optional<int64_t> changed_at = std::nullopt);

Status refresh_profile_after_book_deletion(db::Connection& conn,
                                           const BookDeletionOutcome& outcome);

// One write transaction: trims the uuids, drops blanks and repeats, skips
// unknown ones and deletes the rest.
Result<BookDeletionOutcome> delete_books_transaction(db::Connection& conn,
                                                     const std::vector<std::string>& book_uuids);

Result<BookDeletionOutcome> delete_one_book_for_organiser(db::Connection& conn,
                                                          std::string_view book_uuid);

// On the sync step's connection, inside its transaction. None when the book
// was not in the library (its cloud records are cleared all the same). The
// changes the deletion makes to other rows carry the tombstone's
// `deleted_at`, not this device's clock, as on the deleting device.
Result<std::optional<BookDeletionOutcome>> apply_remote_book_tombstone(db::Connection& conn,
                                                                       std::string_view book_uuid,
                                                                       int64_t deleted_at,
                                                                       int64_t now);

domain::CoreDomainChangeBatch book_deletion_change_batch(const BookDeletionOutcome& outcome);

}  // namespace bq::library::books
