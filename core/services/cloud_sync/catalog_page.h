// The host operations that write one pulled page of the book catalog in one
// transaction, and after the commit delete the stored files of the books
// the page removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/catalog_apply.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

struct CatalogPullPage {
  std::vector<records::CloudBookCatalogEntry> books;
  std::vector<records::CloudBookFileCatalogEntry> files;
  // Records of the page whose payload did not read: set aside with their
  // reason while the rest of the page applies.
  std::vector<domain::UnreadableSyncRecord> unreadable;
  std::optional<std::string> next_cursor;
  bool no_delta_listing = false;
  // Of the page's deleted books, the highlights and bookmarks as the log
  // holds them (see CatalogPageFlags).
  std::map<std::string, bool> annotations_in_log;
};

// The two hold flags keep the catalog watermark where it is.
Result<CatalogPullSummary> apply_catalog_page(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, bool hold_first, bool hold_second,
    int64_t now);

// A page made without a delta listing holds the catalog watermark and keeps
// the cursor; any other page saves its cursor and drops the watermark.
Result<CatalogPullSummary> apply_catalog_delta_page(db::Connection& conn,
                                                    const std::filesystem::path& data_dir,
                                                    std::string_view account_key,
                                                    const CatalogPullPage& page, int64_t now);

// Deletes the stored files of removed books, only inside the data
// directory; a failure leaves the files and is not reported, since the
// books are gone from the library already.
void remove_deleted_book_files(const std::filesystem::path& data_dir,
                               const std::vector<library::books::DeletedBook>& removed);

}  // namespace bq::sync::apply
