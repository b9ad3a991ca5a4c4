// The catalog commit of stored book files: one engine commit per batch, the
// book record at most once per run, refused files blocked.
#include <map>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/scope_push.h"

namespace bq::cloud_sync {

// Returns the file_uuid of each file that was committed. A failed commit returns before anything
// is recorded on the host.
Result<std::set<std::string>> commit_book_file_catalog_batch(
    CloudSyncHost& host, FileBackedV3Store& engine, const std::vector<BookFileCommitEntry>& batch,
    BookUploadRunState& state) {
  std::map<std::string, const sync::records::CloudBookCatalogEntry*> books;
  std::vector<sync::records::CloudBookFileCatalogEntry> files;
  for (const auto& entry : batch) {
    // Two files of one book in a batch give one book record, since emplace keeps the first. The
    // map points into batch, which outlives it.
    if (!state.committed_books.contains(entry.book_uuid))
      books.emplace(entry.book_uuid, &entry.book);
    files.push_back(file_entry_with_book_time(entry.file, entry.book));
  }
  std::vector<sync::records::CloudBookCatalogEntry> book_records;
  for (const auto& [uuid, book] : books) book_records.push_back(*book);

  auto rejections = commit_own_catalog_entries(host, engine, book_records, files);
  if (!rejections) return fail(std::move(rejections).error());

  std::set<std::string> refused_books;
  std::map<std::string, std::string> refused_files;
  for (const auto& rejection : *rejections) {
    if (rejection.entity_type == "book") refused_books.insert(rejection.entity_uuid);
    if (rejection.entity_type == "book_file") {
      refused_files.emplace(rejection.entity_uuid, push_rejection_text(rejection));
    }
  }
  for (const auto& record : book_records) {
    if (!refused_books.contains(record.book_uuid)) BQ_CHECK(host.record_sent_book_record(record));
  }
  std::set<std::string> committed;
  for (const auto& entry : batch) {
    // A rejection may name a file by book and digest or by its uuid, so both are looked up: book
    // b1 with digest ab gives b1:ab.
    const std::string identity = entry.book_uuid + ":" + entry.file.sha256;
    auto refused = refused_files.find(identity);
    if (refused == refused_files.end()) refused = refused_files.find(entry.file.uuid);
    const int64_t now = host.now_unix_seconds();
    if (refused != refused_files.end()) {
      // A refused file is recorded with its reason and left out of the returned set; the rest of
      // the batch goes on.
      BQ_CHECK(host.fail_book_file_upload(entry.file_uuid, {refused->second, std::nullopt}, now));
      continue;
    }
    BQ_CHECK(host.mark_book_file_uploaded(entry.file_uuid, entry.file_id, entry.cloud_path, now));
    committed.insert(entry.file_uuid);
    // A refused book stays unmarked, so a later batch of the run sends its record again.
    if (!refused_books.contains(entry.book_uuid)) state.committed_books.insert(entry.book_uuid);
  }
  return committed;
}

}  // namespace bq::cloud_sync
