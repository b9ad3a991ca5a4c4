/*
 * Joins the library, the upload records and the remote catalogue by book uuid and works out for
 * each book whether its file is complete or has to be fetched or sent. The inputs are first
 * reduced to one candidate per book, then one loop over the sorted uuids sets a status and appends
 * proposed actions. Sorting the actions and taking the incomplete total come last, once every book
 * has been seen. Files on disk are hashed only where the stored hash does not already match the
 * remote one.
 */
#include "core/sync/local_state/book_files/book_file_scan.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/db/rows/books/book_rows.h"
#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/upload_records.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

namespace fs = std::filesystem;
using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;

// Higher runs first. Across the whole report metadata precedes transfers and transfers precede
// indexing, so a book's download is listed before the index step that needs its file.
constexpr int64_t kMetadataPriority = 80;
constexpr int64_t kTransferPriority = 70;
constexpr int64_t kIndexPriority = 60;

struct LocalFileRow {
  std::string local_path;
  // May be absent, and the scan then treats the hash as unknown rather than as different.
  std::optional<std::string> sha256;
  int64_t updated_at = 0;
};

// Per book the row changed last; on a tie the row read first stays.
Result<std::unordered_map<std::string, LocalFileRow>> read_file_rows(db::Connection& conn) {
  std::unordered_map<std::string, LocalFileRow> rows;
  // A row in a status other than these four counts as no record at all for its book.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, "
      "status, last_error, uploaded_at, updated_at FROM cloud_book_files WHERE status IN "
      "('pending', 'uploading', 'uploaded', 'failed')"));
  while (BQ_TRY(stmt.step())) {
    CloudBookFileRecord record = BQ_TRY(db::read_cloud_book_file_row(stmt));
    LocalFileRow row{std::move(record.local_path), std::move(record.sha256), record.updated_at};
    // The row is copied in, not moved, because the next line still compares it and may move it.
    // With times 10, 20, 20 the second row is kept.
    auto [it, inserted] = rows.try_emplace(std::move(record.book_uuid), row);
    if (!inserted && row.updated_at > it->second.updated_at) it->second = std::move(row);
  }
  return rows;
}

// Absolute paths stay as they are and others go under the data directory. A blank path yields that
// directory itself, which is_regular then turns down.
fs::path resolve_row_path(const fs::path& app_data_dir, std::string_view stored) {
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.starts_with('/')) return fs::path(trimmed);
  return app_data_dir / fs::path(trimmed);
}

// Follows symbolic links. The error_code overload keeps a missing or unreachable path from
// throwing; it simply comes out false.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status);
}

// Gives nothing when the file cannot be opened or hashed; the scan turns that into a download
// instead of an error.
std::optional<std::string> hash_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto digest = sha256_hex_of_reader(fd);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

// A download always brings its index step along, both carrying the remote hash, so the two counts
// rise together.
void add_download(BookFileScanReport& report, const std::string& book_uuid,
                  std::string_view reason, const std::optional<std::string>& remote_sha256) {
  report.actions.push_back({"download_book_file", book_uuid, std::string(reason), remote_sha256,
                            kTransferPriority});
  report.actions.push_back({"index_book", book_uuid, "downloaded_book_file_requires_index",
                            remote_sha256, kIndexPriority});
  ++report.download_count;
  ++report.index_count;
}

}  // namespace

Result<BookFileScanReport> scan_local_book_files(db::Connection& conn,
                                                 const fs::path& app_data_dir,
                                                 BookFileScanRequest catalogue) {
  std::unordered_map<std::string, db::LibraryBook> library;
  for (db::LibraryBook& book : BQ_TRY(db::list_all_books(conn))) {
    // The key is copied out first because the book it belongs to is moved into the map.
    std::string key = book.uuid;
    library.insert_or_assign(std::move(key), std::move(book));
  }
  const auto rows = BQ_TRY(read_file_rows(conn));

  std::unordered_map<std::string, const CloudBookCatalogEntry*> entries;
  // The maps hold pointers into the catalogue, which is this function's own copy and stays
  // unchanged until it returns. Of several live entries for one book the last wins.
  for (const CloudBookCatalogEntry& entry : catalogue.books) {
    if (!entry.deleted_at) entries.insert_or_assign(entry.book_uuid, &entry);
  }
  std::unordered_map<std::string, const CloudBookFileCatalogEntry*> remote;
  for (const CloudBookFileCatalogEntry& file : catalogue.files) {
    if (file.deleted_at) continue;
    // The latest upload wins, a missing time counts as 0, and on a tie the first stays: with none,
    // 5, 5 the second file is kept.
    auto [it, inserted] = remote.try_emplace(file.book_uuid, &file);
    if (!inserted && file.uploaded_at.value_or(0) > it->second->uploaded_at.value_or(0)) {
      it->second = &file;
    }
  }

  // The ordered set drops duplicates and gives the report its ascending order. Upload records add
  // no uuids, so a record whose book is in neither the library nor the catalogue is not reported.
  std::set<std::string> uuids;
  for (const auto& [uuid, book] : library) uuids.insert(uuid);
  for (const auto& [uuid, entry] : entries) uuids.insert(uuid);
  for (const auto& [uuid, file] : remote) uuids.insert(uuid);

  const auto excluded_list = BQ_TRY(list_excluded_book_ids(conn));
  const std::unordered_set<std::string> excluded(excluded_list.begin(), excluded_list.end());

  BookFileScanReport report;
  for (const std::string& uuid : uuids) {
    if (excluded.count(uuid)) continue;
    const auto b = library.find(uuid);
    const auto c = entries.find(uuid);
    const auto r = rows.find(uuid);
    const auto f = remote.find(uuid);
    const bool has_book = b != library.end();
    const bool has_entry = c != entries.end();
    const bool has_row = r != rows.end();
    const bool has_remote = f != remote.end();

    BookFileScanFile file;
    file.has_local_record = has_row;
    file.has_remote_file = has_remote;
    fs::path local_path;
    if (has_row) {
      local_path = resolve_row_path(app_data_dir, r->second.local_path);
      file.local_file_exists = is_regular(local_path);
    }
    if (has_remote) file.remote_sha256 = f->second->sha256;
    // A file can only be found through its record, so local_file_exists implies that r is valid
    // here.
    if (has_remote && file.local_file_exists) {
      // The stored hash is trusted when it matches; otherwise the file says.
      file.local_sha256 = r->second.sha256 == file.remote_sha256 ? r->second.sha256
                                                                  : hash_file(local_path);
    } else if (has_row) {
      // Without a remote file, or with the local one gone, the recorded hash is passed on
      // unchecked.
      file.local_sha256 = r->second.sha256;
    }

    // Independent of the file's state and made without comparing contents: each book known on both
    // sides gets this action, even when its file is complete.
    if (has_book && has_entry) {
      report.actions.push_back({"sync_metadata", uuid, "remote_book_metadata_available",
                                std::nullopt, kMetadataPriority});
      ++report.metadata_count;
    }

    if (has_remote && file.local_file_exists) {
      // The file is there but could not be hashed, so it is handled as missing.
      if (!file.local_sha256) {
        add_download(report, uuid, "local_file_missing", file.remote_sha256);
        file.status = "local_missing";
      } else if (*file.local_sha256 == *file.remote_sha256) {
        file.status = "complete";
      } else {
        // The status says missing although a file exists: the remote version is the one wanted,
        // and the local one does not count towards completeness.
        add_download(report, uuid, "remote_version_differs", file.remote_sha256);
        file.status = "local_missing";
      }
    } else if (has_remote && has_row) {
      const auto& row_sha = r->second.sha256;
      // With no file on disk only the record can tell the reason. Recorded "aa" against remote
      // "bb" gives a differing version; no recorded hash gives a plain missing file.
      const bool same = !row_sha || *row_sha == *file.remote_sha256;
      add_download(report, uuid, same ? "local_file_missing" : "remote_version_differs",
                   file.remote_sha256);
      file.status = "local_missing";
    } else if (has_remote) {
      add_download(report, uuid, "local_file_missing", file.remote_sha256);
      file.status = "local_missing";
    } else if (has_row && file.local_file_exists) {
      // The hash is the recorded one, possibly absent; the file is not read for an upload.
      report.actions.push_back({"upload_book_file", uuid, "local_file_missing_remote_file",
                                r->second.sha256, kTransferPriority});
      ++report.upload_count;
      file.status = "cloud_missing";
    } else {
      // Neither a remote file nor one on disk, so there is nothing to transfer and no file action
      // is proposed.
      file.status = "missing";
    }

    BookFileScanBook entry;
    entry.book_uuid = uuid;
    // The catalogue's title goes before the library's; a book known only by its remote file shows
    // its uuid.
    entry.title = has_entry ? c->second->title : has_book ? b->second.title : uuid;
    // Must read the status before the file is moved into the entry below. A book still to be
    // uploaded counts as incomplete too.
    entry.state = file.status == "complete" ? "complete" : "incomplete";
    if (entry.state == "complete") ++report.complete_count;
    entry.files.push_back(std::move(file));
    if (has_book) entry.local_book_uuid = b->second.uuid;
    report.books.push_back(std::move(entry));
  }

  std::stable_sort(report.actions.begin(), report.actions.end(),
                   [](const BookFileScanAction& a, const BookFileScanAction& b) {
                     // Priority is compared with the sides swapped to sort it downwards, the rest
                     // upwards. Downloads for books a and b give: download a, download b, index a,
                     // index b.
                     return std::tie(b.priority, a.book_uuid, a.action) <
                            std::tie(a.priority, b.book_uuid, b.action);
                   });
  // Cannot go below zero, since each reported book raises complete_count at most once.
  report.incomplete_count = report.books.size() - report.complete_count;
  // Set only after a full pass; a failed database read returns earlier with an error and no
  // report.
  report.scanned = true;
  return report;
}

}  // namespace bq::sync::local_state
