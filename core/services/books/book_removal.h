// Removing books from the library with what follows the commit: the
// stored files the books leave behind, their search documents, the notes
// indexed again without them and the reading profile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/library/books/book_deletion.h"

namespace bq::books {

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

// The source file, derived Markdown with its manifest, text-EPUB cache and
// cover of each deleted book, only inside the data directory. Missing files
// are skipped; the first failing removal stops and is returned.
Status remove_book_derived_files(const std::filesystem::path& app_dir,
                                 const library::books::BookDeletionOutcome& outcome);

struct BookDeletionResult {
  domain::CoreDomainChangeBatch batch;
  // Clean-up after the commit that failed: the books stay deleted, and each
  // failure is logged and listed here instead of failing the deletion.
  std::vector<std::string> leftovers;
};

// The delete path behind the commands. `single` makes a deletion of
// nothing fail with "没有找到这本书。".
Result<BookDeletionResult> delete_books_with_follow_up(db::Connection& conn,
                                                       SearchDocumentRemover& search,
                                                       const std::filesystem::path& app_dir,
                                                       const std::vector<std::string>& book_uuids,
                                                       bool single);

// The delete path for one book: a missing book fails with "没有找到这本书。".
Result<BookDeletionResult> delete_single_book(db::Connection& conn, SearchDocumentRemover& search,
                                              const std::filesystem::path& app_dir,
                                              std::string_view book_uuid);

}  // namespace bq::books
