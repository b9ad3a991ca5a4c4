// Book deletion: the step that removes books inside its caller's
// transaction, its entry points, the removal of the stored files the books
// leave behind, and the change notice of a deletion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"

namespace bq::library::books {

inline constexpr std::string_view kDeletedBookNotFound = "没有找到这本书。";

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

// What the full-text index does for a deletion after its commit. The index
// registers its own remover; until it exists the deletion uses
// NoSearchDocuments, which has nothing to remove.
class SearchDocumentRemover {
 public:
  virtual ~SearchDocumentRemover() = default;
  virtual Status remove_book_documents(std::string_view book_uuid) = 0;
  // A note detached from a deleted book is indexed again without it.
  virtual Status reindex_note(db::Connection& conn, std::string_view note_uuid) = 0;
};

class NoSearchDocuments final : public SearchDocumentRemover {
 public:
  Status remove_book_documents(std::string_view) override { return {}; }
  Status reindex_note(db::Connection&, std::string_view) override { return {}; }
};

// Inside the caller's open transaction; commits nothing.
Result<BookDeletionOutcome> delete_books_in_open_transaction(
    db::Connection& conn, const std::vector<db::LibraryBook>& books, bool allow_empty,
    bool remote_tombstone, int64_t now);

Status refresh_profile_after_book_deletion(db::Connection& conn,
                                           const BookDeletionOutcome& outcome);

// One write transaction: trims the uuids, drops blanks and repeats, skips
// unknown ones and deletes the rest.
Result<BookDeletionOutcome> delete_books_transaction(db::Connection& conn,
                                                     const std::vector<std::string>& book_uuids);

Result<BookDeletionOutcome> delete_one_book_for_organiser(db::Connection& conn,
                                                          std::string_view book_uuid);

// On the sync step's connection, inside its transaction. None when the book
// was not in the library (its cloud records are cleared all the same).
Result<std::optional<BookDeletionOutcome>> apply_remote_book_tombstone(db::Connection& conn,
                                                                       std::string_view book_uuid,
                                                                       int64_t now);

domain::CoreDomainChangeBatch book_deletion_change_batch(const BookDeletionOutcome& outcome);

// The source file, derived Markdown with its manifest, text-EPUB cache and
// cover of each deleted book, only inside the data directory. Missing files
// are skipped; the first failing removal stops and is returned.
Status remove_book_derived_files(const std::filesystem::path& app_dir,
                                 const BookDeletionOutcome& outcome);

struct BookDeletionResult {
  domain::CoreDomainChangeBatch batch;
  // Clean-up after the commit that failed: the books stay deleted, and each
  // failure is logged and listed here instead of failing the deletion.
  std::vector<std::string> leftovers;
};

// The library's delete path. `single` makes a deletion of nothing fail with
// "没有找到这本书。".
Result<BookDeletionResult> delete_books_with_follow_up(db::Connection& conn,
                                                       SearchDocumentRemover& search,
                                                       const std::filesystem::path& app_dir,
                                                       const std::vector<std::string>& book_uuids,
                                                       bool single);

// The delete path for one book: a missing book fails with "没有找到这本书。".
Result<BookDeletionResult> delete_single_book(db::Connection& conn, SearchDocumentRemover& search,
                                              const std::filesystem::path& app_dir,
                                              std::string_view book_uuid);

}  // namespace bq::library::books
