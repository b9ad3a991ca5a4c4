// The book-file scan: compares every book's file in the library, its upload
// record with the file on disk, and the remote book catalogue, and proposes
// book by book what a sync run has to do (download, index, upload, metadata
// sync). It reads only; nothing is changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/sync/records/catalog_records.h"

namespace bq::sync::local_state {

struct BookFileScanAction {
  // "sync_metadata", "upload_book_file", "download_book_file" or "index_book".
  std::string action;
  std::string book_uuid;
  std::string reason;
  std::optional<std::string> sha256;
  int64_t priority = 0;
};

struct BookFileScanFile {
  // "complete", "local_missing", "cloud_missing" or "missing".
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
  // "complete" or "incomplete".
  std::string state;
  // Always exactly one element.
  std::vector<BookFileScanFile> files;
  std::optional<std::string> local_book_uuid;
};

struct BookFileScanReport {
  // By priority (highest first), then book uuid, then action name.
  std::vector<BookFileScanAction> actions;
  // Ascending book uuid.
  std::vector<BookFileScanBook> books;
  uint64_t upload_count = 0;
  uint64_t download_count = 0;
  uint64_t metadata_count = 0;
  uint64_t index_count = 0;
  uint64_t complete_count = 0;
  uint64_t incomplete_count = 0;
  bool scanned = false;
};

// The remote book catalogue a scan compares with the library.
struct BookFileScanRequest {
  std::vector<records::CloudBookCatalogEntry> books;
  std::vector<records::CloudBookFileCatalogEntry> files;
};

// Relative record paths resolve under `app_data_dir`. Local-only books are
// left out entirely. A file that cannot be read counts as missing; only
// database reads fail the scan.
Result<BookFileScanReport> scan_local_book_files(db::Connection& conn,
                                                 const std::filesystem::path& app_data_dir,
                                                 BookFileScanRequest catalogue);

}  // namespace bq::sync::local_state
