// The presence check of a full repair run: every uploaded book file must
// have its content object in storage and a live entry in the remote
// catalog. A missing object sends the file back to the upload queue; a
// missing catalog entry is committed again from local state, all in one
// commit. Every run also answers the other devices' requests to send again
// a book whose object they found damaged.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/scope_push.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/records/activity/book_references.h"

namespace bq::cloud_sync {

namespace {

// Names a file whose catalog entry is being repaired. notes, book_entries and file_entries grow
// together, so index i means the same file in all three; a push to one alone would assign refusals
// to the wrong file.
struct RepairNote {
  std::string book_uuid;
  std::string file_uuid;
  std::string object_id;
  std::string file_key;
};

// One live remote entry that agrees on file id, cloud path or content hash is enough; the three
// need not all match. Entries with a deletion time never count, so a file whose only entry is a
// tombstone is reported as missing. The row's id and path are tested for presence first, so that
// two absent values do not pass for a match.
bool catalog_intact(const CloudBookFileRecord& row,
                    const std::vector<sync::records::CloudBookFileCatalogEntry>& remote) {
  const std::string sha = trimmed(row.sha256.value_or(""));
  return std::any_of(remote.begin(), remote.end(), [&](const auto& entry) {
    if (entry.deleted_at) return false;
    if (row.file_id && entry.file_id == row.file_id) return true;
    if (row.cloud_path && entry.cloud_path == row.cloud_path) return true;
    // Without the emptiness test, a row with no hash would match an entry that has none either.
    return !sha.empty() && entry.sha256 == sha;
  });
}

nlohmann::json note_details(const RepairNote& note) {
  return {
      {"book_uuid", note.book_uuid}, {"file_uuid", note.file_uuid}, {"object_id", note.object_id}};
}

}  // namespace

// Works in two stages. The loop requeues files whose object is gone and collects entries for files
// whose object exists but whose catalog entry does not; the collected entries are then committed
// together. An error in the loop returns before that commit, while files already requeued stay so.
// A file counts as requeued or repaired, not both.
Result<PresenceCheckCounts> check_remote_book_presence(CloudSyncHost& host,
                                                       FileBackedV3Store& engine,
                                                       ContentObjectStore& store,
                                                       bool detailed_logging) {
  const std::string run_id = host.new_uuid();
  const int64_t now = host.now_unix_seconds();
  const BookPhaseLog log{host, detailed_logging};
  PresenceCheckCounts counts;

  auto files = host.list_uploaded_book_files(std::numeric_limits<int64_t>::max());
  if (!files && step_not_available(files.error())) return counts;
  if (!files) {
    return fail(std::move(files).error().context(
        "failed to list uploaded cloud book files for remote presence check"));
  }
  counts.listed = static_cast<int64_t>(files->size());
  if (files->empty()) return counts;

  // Holds one uuid per file, so a book with two uploaded files is listed twice. The catalog is
  // read once here for all books instead of once per file in the loop.
  std::vector<std::string> books;
  for (const auto& row : *files) books.push_back(row.book_uuid);
  auto remote = sync::records::load_book_file_catalog_entries(
      engine,
      [](FileBackedV3Store& e, std::string_view uuid) {
        return e.load_book_file_entries(uuid, std::nullopt);
      },
      books);
  if (!remote) {
    return fail(std::move(remote).error().context(
        "failed to list remote book file catalog for uploaded local files"));
  }

  std::vector<sync::records::CloudBookCatalogEntry> book_entries;
  std::vector<sync::records::CloudBookFileCatalogEntry> file_entries;
  std::vector<RepairNote> notes;
  for (const auto& row : *files) {
    const auto object_id = book_object_identifier(row);
    // A row that names no object cannot be checked; it stays in counts.listed but in neither of
    // the other counts.
    if (!object_id) continue;
    // A failed lookup ends the check instead of reading as "missing", which would queue needless
    // uploads whenever storage is unreachable.
    const bool exists = BQ_TRY(store.object_exists(*object_id));
    const std::string key = book_file_key(row);
    if (!exists) {
      // The catalog is not looked at for this file: an entry committed now would point to an
      // object that is not there.
      BQ_CHECK(host.requeue_uploaded_book_file(row.uuid, now));
      BQ_CHECK(log.write(
          run_id, key, "remote_object_missing", "warn",
          "Remote book file is missing; queued local file for upload.",
          {{"book_uuid", row.book_uuid}, {"file_uuid", row.uuid}, {"object_id", *object_id}}));
      counts.requeued += 1;
      continue;
    }
    const auto found = remote->find(trimmed(row.book_uuid));
    // A named empty list lets the conditional below yield a reference; with a temporary it would
    // copy the book's entries. A book without remote entries is thus compared with nothing and
    // goes to repair.
    static const std::vector<sync::records::CloudBookFileCatalogEntry> kNone;
    if (catalog_intact(row, found == remote->end() ? kNone : found->second)) continue;
    book_entries.push_back(BQ_TRY(host.build_book_catalog_entry(row.book_uuid, now)));
    // The object id stands in for a missing file id or cloud path, and the book entry just built
    // is passed along for its time.
    file_entries.push_back(file_entry_with_book_time(
        host.book_file_catalog_entry(row, row.file_id.value_or(*object_id),
                                     row.cloud_path.value_or(*object_id), row.sha256.value_or(""),
                                     now, row.updated_at),
        book_entries.back()));
    notes.push_back({row.book_uuid, row.uuid, *object_id, key});
  }
  if (notes.empty()) return counts;

  auto rejections = commit_own_catalog_entries(host, engine, book_entries, file_entries);
  // An error here means the commit as a whole failed; records refused one by one arrive in the
  // list instead and are sorted out below.
  if (!rejections) return fail(std::move(rejections).error());
  std::map<std::string, std::string> refused_files;
  std::set<std::string> refused_books;
  nlohmann::json texts = nlohmann::json::array();
  // Refusals are kept apart by kind because they are used differently: a file's refusal fails its
  // upload row, a book's only keeps the book from being recorded as sent. The log receives the
  // text of both.
  for (const auto& rejection : *rejections) {
    const std::string text = push_rejection_text(rejection);
    texts.push_back(text);
    if (rejection.entity_type == "book_file") refused_files.emplace(rejection.entity_uuid, text);
    if (rejection.entity_type == "book") refused_books.insert(rejection.entity_uuid);
  }
  for (const auto& record : book_entries) {
    if (!refused_books.contains(record.book_uuid)) BQ_CHECK(host.record_sent_book_record(record));
  }
  BQ_CHECK(log.write(
      run_id, std::nullopt, "remote_catalog_repair_batch", "info",
      "Remote catalog repair batch committed from local uploaded state.",
      {{"books", book_entries.size()}, {"files", file_entries.size()}, {"rejected", texts}}));
  for (size_t i = 0; i < notes.size(); ++i) {
    const RepairNote& note = notes[i];
    // A refused file may be named by its own uuid or by book and hash, so both forms are tried:
    // for book "b1" with hash "ab" the second key is "b1:ab".
    auto refused = refused_files.find(note.file_uuid);
    if (refused == refused_files.end()) {
      refused = refused_files.find(note.book_uuid + ":" + file_entries[i].sha256);
    }
    if (refused != refused_files.end()) {
      BQ_CHECK(host.fail_book_file_upload(
          note.file_uuid,
          {refused->second, std::nullopt, sync::local_state::PushOutcome::kTooLarge},
          host.now_unix_seconds()));
      BQ_CHECK(log.write(run_id, note.file_key, "remote_catalog_repair_rejected", "warn",
                         refused->second, note_details(note)));
      continue;
    }
    BQ_CHECK(log.write(run_id, note.file_key, "remote_catalog_missing", "info",
                       "Remote catalog entry is missing; repaired it from local uploaded state.",
                       note_details(note)));
    counts.repaired += 1;
  }
  return counts;
}

// Requests are matched to local files by content hash, not by book or file uuid. They are read
// first, so a run without requests never lists the local files. The result is the number of files
// put back in the upload queue.
Result<int64_t> answer_book_repair_requests(CloudSyncHost& host, ContentObjectStore& store,
                                            bool detailed_logging) {
  auto requested = store.book_repair_requests();
  if (!requested) {
    return fail(std::move(requested).error().context("failed to list book repair requests"));
  }
  if (requested->empty()) return 0;
  auto files = host.list_uploaded_book_files(std::numeric_limits<int64_t>::max());
  if (!files && step_not_available(files.error())) return 0;
  if (!files) {
    return fail(std::move(files).error().context(
        "failed to list uploaded cloud book files for book repair requests"));
  }
  // The values point into *files, which must stay alive and unchanged until the loop below ends.
  // emplace keeps the first row of a hash, so when two rows hold the same content only the first
  // is queued for the one shared object.
  std::map<std::string, const CloudBookFileRecord*> held;
  for (const auto& row : *files) {
    const std::string sha = sync::log::objects::object_name_for_hash(row.sha256.value_or(""));
    // Rows without a usable hash are left out, since no request could be matched to them.
    if (!sha.empty()) held.emplace(sha, &row);
  }
  const std::string run_id = host.new_uuid();
  const BookPhaseLog log{host, detailed_logging};
  int64_t queued = 0;
  for (const std::string& digest : *requested) {
    const auto found = held.find(digest);
    // A book this device does not hold whole is left to a device that does.
    if (found == held.end()) continue;
    const CloudBookFileRecord& row = *found->second;
    // The object goes first: a store that keeps objects unchanged would
    // take the upload as done and keep the damaged bytes. A run that ends
    // between the steps finds the request again.
    BQ_CHECK(store.remove_damaged_book_object(digest));
    BQ_CHECK(host.requeue_uploaded_book_file(row.uuid, host.now_unix_seconds()));
    BQ_CHECK(store.clear_book_repair_request(digest));
    BQ_CHECK(log.write(run_id, book_file_key(row), "remote_object_damaged", "warn",
                       "Another device found the remote book file damaged; queued local file "
                       "for upload.",
                       {{"book_uuid", row.book_uuid}, {"file_uuid", row.uuid}, {"sha256", digest}}));
    queued += 1;
  }
  return queued;
}

}  // namespace bq::cloud_sync
