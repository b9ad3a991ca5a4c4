// Records that pass through the sync host and have no home in a lower layer
// yet: the checked source of a book-file upload, the object ids of a book's
// remote copies, the catalogue pull position and the book-file scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/local_state/book_files/book_file_scan.h"
#include "core/sync/local_state/book_files/remote_object_ids.h"
#include "core/sync/local_state/upload_records.h"
#include "core/sync/records/catalog_records.h"

namespace bq::cloud_sync {

// A local file checked before it is uploaded.
struct CloudUploadSource {
  std::filesystem::path path;
  std::string file_name;
  std::string sha256;  // lowercase hex
  int64_t size_bytes = 0;
};

// The claimed book-file row together with its file read from disk.
struct CloudBookFileUploadSource {
  sync::local_state::CloudBookFileRecord file;
  CloudUploadSource source;
};

// What a book-file upload left in the content-object store.
struct StoredBookFileObject {
  std::string file_id;
  std::string cloud_path;
  std::string sha256;
  int64_t size_bytes = 0;
  std::string receipt_json;
};

// Remote object identifiers and the per-book collections of one book.
using sync::local_state::RemoteObjectIds;

// Where the catalogue pull stands: its scope name, cursor and page limit.
struct CatalogPullPosition {
  std::string scope;
  int64_t cursor = 0;
  int64_t limit = 1;
};

// The book-file scan: its request (the remote book catalogue) and report.
using sync::local_state::BookFileScanAction;
using sync::local_state::BookFileScanBook;
using sync::local_state::BookFileScanFile;
using sync::local_state::BookFileScanReport;
using sync::local_state::BookFileScanRequest;

}  // namespace bq::cloud_sync
