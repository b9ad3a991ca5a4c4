// The download buffer: books that the remote catalog lists and this device
// must still fetch, one entry per book with its catalog record and one row
// per file, with the per-file "downloaded" mark, the failure back-off and
// the completion mark. Claims, staging and the import live with the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/sync/records/catalog_records.h"

namespace bq::sync::local_state {

using CloudBookBufferItem = db::CloudBookBufferRow;
using CloudBookBufferFile = db::CloudBookBufferFileRow;

// A book's catalog record in its stored JSON form.
struct BufferedCatalogEntry {
  std::string book_uuid;
  std::string json;
};

// A file's catalog record in its stored JSON form, with the two members that
// key its buffer row.
struct BufferedBookFile {
  std::string book_uuid;
  std::string sha256;
  std::string json;
};

// The stored forms of the catalog's records.
BufferedCatalogEntry buffered_catalog_entry(const records::CloudBookCatalogEntry& entry);
BufferedBookFile buffered_book_file(const records::CloudBookFileCatalogEntry& entry);

// What a download step hands over once a file lies in the staging area.
struct CloudBookDownloadedFile {
  BufferedBookFile file;
  std::string local_path;
  std::string sha256;
  uint64_t size_bytes = 0;
  // The file was already present locally and was not fetched.
  bool reused_existing_file = false;
};

// The stored download result: the file's record first, then the download.
std::string downloaded_file_json(const CloudBookDownloadedFile& downloaded);

// Queues the book for download with its files. With `merge_files` stored
// files missing from `files` stay; without it `files` replaces them. A
// failed entry with the same record and files keeps its back-off; a ready
// entry stays ready when its downloaded files already cover `files`.
Result<CloudBookBufferItem> upsert_cloud_book_buffer_item(
    db::Connection& conn, const BufferedCatalogEntry& book,
    const std::vector<BufferedBookFile>& files, int64_t now, bool merge_files);
Result<CloudBookBufferItem> upsert_cloud_book_buffer_item(
    db::Connection& conn, const records::CloudBookCatalogEntry& book,
    const std::vector<records::CloudBookFileCatalogEntry>& files, int64_t now, bool merge_files);
// A file row that does not exist is not created.
Status mark_cloud_book_buffer_file_downloaded(db::Connection& conn,
                                              const CloudBookDownloadedFile& downloaded,
                                              int64_t now);
// The delay before the next claim after a failure of class `error_class`
// at attempt `attempts`.
int64_t buffer_retry_delay_seconds(std::optional<std::string_view> error_class, int64_t attempts);
// The book's download failed with `error` (its text) of class
// `error_class` (its code, none when it has none); both are kept.
Status record_cloud_book_buffer_failure(db::Connection& conn, std::string_view book_uuid,
                                        std::string_view error,
                                        std::optional<std::string_view> error_class, int64_t now);
Status mark_cloud_book_buffer_done(db::Connection& conn, std::string_view book_uuid, int64_t now);
// Oldest change first.
Result<std::vector<CloudBookBufferFile>> load_cloud_book_buffer_files(db::Connection& conn,
                                                                      std::string_view book_uuid);

}  // namespace bq::sync::local_state
