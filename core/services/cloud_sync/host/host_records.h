// Records that pass through the sync host and have no home in a lower layer
// yet: the checked source of a book-file upload, the object ids of a book's
// remote copies, the catalogue pull position and the book-file scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Remote object identifiers and paths that belong to one book.
struct RemoteObjectIds {
  std::vector<std::string> object_ids;
  std::vector<std::string> paths;
};

// Where the catalogue pull stands: its scope name, cursor and page limit.
struct CatalogPullPosition {
  std::string scope;
  int64_t cursor = 0;
  int64_t limit = 1;
};

// The remote book catalogue that a book-file scan compares with the library.
struct BookFileScanRequest {
  std::vector<sync::records::CloudBookCatalogEntry> books;
  std::vector<sync::records::CloudBookFileCatalogEntry> files;
};

struct BookFileScanAction {
  std::string action;
  std::string book_uuid;
  std::string reason;
  std::optional<std::string> sha256;
  int64_t priority = 0;
};

struct BookFileScanFile {
  std::string status;
  std::optional<std::string> local_sha256;
  std::optional<std::string> remote_sha256;
  bool has_local_record = false;
  bool has_remote_file = false;
  bool local_file_exists = false;
};

struct BookFileScanBook {
  std::string book_uuid;
  std::string title;
  std::string state;
  std::vector<BookFileScanFile> files;
  std::optional<std::string> local_book_uuid;
};

struct BookFileScanReport {
  std::vector<BookFileScanAction> actions;
  std::vector<BookFileScanBook> books;
  uint64_t upload_count = 0;
  uint64_t download_count = 0;
  uint64_t metadata_count = 0;
  uint64_t index_count = 0;
  uint64_t complete_count = 0;
  uint64_t incomplete_count = 0;
  bool scanned = false;
};

}  // namespace bq::cloud_sync
