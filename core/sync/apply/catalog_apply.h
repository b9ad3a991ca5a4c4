// Applying one pulled page of the book catalog to the local library: remote
// files this device already holds are adopted without a download, books
// whose file is missing or differs are put into the download buffer, books
// deleted elsewhere are deleted here, and book metadata, text revision, user
// state and read-aloud progress are merged by last writer wins. Runs inside
// the caller's transaction and never touches the network; the files of
// removed books are deleted by the caller after its commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/library/books/book_deletion.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

struct CatalogPullSummary {
  // The books the page's deletions removed from the library, sorted.
  std::vector<std::string> removed_book_uuids;
  // What the removal left on disk: each book's stored file and cover.
  std::vector<library::books::DeletedBook> removed_books;
  std::vector<domain::CoreOwnedEntityChange> changed_notes;
  std::vector<domain::CoreOwnedEntityChange> changed_threads;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  // "book:<uuid>" of books whose local state won; sorted, each once.
  std::vector<std::string> local_wins;
  // Books whose download buffer the page filled.
  int64_t download_book_count = 0;
};

struct CatalogPageFlags {
  bool hold_first = false;
  bool hold_second = false;
  // The page is the whole current catalog rather than the changes after a
  // cursor; it also keeps buffer rows of books that need no download.
  bool whole_scope = false;
  // The highlights and bookmarks of the page's deleted books as the log
  // holds them, by uuid: live (true) or removed. The device that deletes a
  // book removes from the log the versions it holds, so it did not hold a
  // live one; a removed one goes by its own record, however late its time.
  std::map<std::string, bool> annotations_in_log;
};

// An empty page writes nothing. The watermark "cloud.pull.catalog.updated_at"
// moves to the page's newest time only when no flag is set.
Result<CatalogPullSummary> apply_catalog_entries(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, CatalogPageFlags flags,
    int64_t now);

// Merges one live entry into its local book (nothing when the book is not
// here); keys the local side won are added to `local_wins`.
struct CatalogEntryOutcome {
  bool changed = false;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  std::vector<std::string> local_wins;
};
Result<CatalogEntryOutcome> apply_catalog_entry(db::Connection& conn,
                                                const records::CloudBookCatalogEntry& entry,
                                                int64_t now);

// Notes a live book record this device has just committed to the log as
// the book's version on the account, which a record of the book's same
// fields at another metadata time must come after in the log's order to
// replace.
Status record_sent_book_record(db::Connection& conn, const records::CloudBookCatalogEntry& entry);

// Applies the catalog entry of a book just imported from the download
// buffer; a local-only book is left alone.
Status apply_imported_book_catalog_entry(db::Connection& conn,
                                         const records::CloudBookCatalogEntry& entry, int64_t now);

}  // namespace bq::sync::apply
