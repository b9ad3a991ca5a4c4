// Small pieces the book-file phases share: their log rows, the keys and
// object identifiers of book-file rows, queue rows as log details and the
// live activity of one transfer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

// One row of the sync log. Rows of level "error" are always written, the
// others only when the run asked for diagnostics.
struct BookPhaseLog {
  CloudSyncHost& host;
  bool diagnostics = false;

  Status write(std::string_view run_id, std::optional<std::string> file_key, std::string_view stage,
               std::string_view level, std::string message, const nlohmann::json& details) const;
};

// The row's book uuid and ":" and its trimmed sha256, or the book uuid alone
// when the row has no digest.
std::string book_file_key(const CloudBookFileRecord& row);
std::string book_file_key(std::string_view book_uuid, std::string_view sha256);

// The trimmed `file_id`, else the trimmed `cloud_path`; none when blank.
std::optional<std::string> book_object_identifier(const CloudBookFileRecord& row);

// The file's catalog record as it goes with its book's record: changed no
// earlier than the book. A book kept past another device's deletion is
// published one second newer than the deletion, and its file must outlive
// the same deletion, whatever this device's clock said when the file was
// stored (a clock behind the deleting device's would date it before).
sync::records::CloudBookFileCatalogEntry file_entry_with_book_time(
    sync::records::CloudBookFileCatalogEntry file,
    const sync::records::CloudBookCatalogEntry& book);

// A queue row as the claimed-task lists of the log show it.
nlohmann::json queue_row_details(const CloudSyncQueueItem& row);
nlohmann::json queue_rows_to_task_list(const std::vector<CloudSyncQueueItem>& rows);

// Begins one activity item in the host's live list (none without a list).
std::optional<CloudSyncActivityGuard> begin_book_activity(CloudSyncHost& host,
                                                          std::string_view kind,
                                                          std::string_view status,
                                                          std::string_view entity_uuid,
                                                          std::optional<std::string_view> book);

// The activity of a metadata catalog commit.
std::optional<CloudSyncActivityGuard> begin_metadata_activity(CloudSyncHost& host);

// This device's catalog commit of its own `books` and `files`, under the
// metadata activity: `books` comes back as it went out, and the engine
// learns the source here of each book held at the legacy conversion, which
// weighs the conversions that book takes.
Result<std::vector<sync::engine::CloudSyncPushRejection>> commit_own_catalog_entries(
    CloudSyncHost& host, sync::engine::FileBackedV3Store& engine,
    std::vector<sync::records::CloudBookCatalogEntry>& books,
    const std::vector<sync::records::CloudBookFileCatalogEntry>& files);

std::string trimmed(std::string_view text);

// The books a transfer phase failed, counted for the run's outcome with the
// first one kept: what the run names as failed. Only the book is named: why
// its transfer failed is recorded on the book, shown in the activity list
// and logged, since the words of one transfer's failure (a cut connection,
// a refused request) would otherwise be read as the state of the whole
// provider.
class FailedBooks {
 public:
  // A book of no known title is named by its uuid.
  void note(std::string_view title, std::string_view book_uuid);
  int64_t count() const { return count_; }
  // The first book noted, for a sentence that names it.
  const std::string& first() const { return first_; }
  // The class of a failure the user can tell apart and act on (a full
  // store, a stall, ...), the first one noted: the run names it rather
  // than saying only that changes wait.
  void note_failure_class(std::string_view error_class);
  const std::optional<std::string>& failure_class() const { return failure_class_; }
  // "the book "<title>" could not be <done>" and, after the first,
  // " (<n> more books failed)"; empty when none failed.
  std::string describe(std::string_view done) const;

 private:
  int64_t count_ = 0;
  std::string first_;
  std::optional<std::string> failure_class_;
};

// The class of a transfer's failure that the user can tell apart and act
// on: "storage_full" for a store's refusal for want of space (a WebDAV 507,
// an S3 QuotaExceeded), or a named class (a stall, no answer, an answer
// that is no storage server's, a certificate); none for the others.
std::optional<std::string> named_transfer_failure(const Error& error);

// The failure a book file's record keeps for `error`: its text (`text`),
// its named class and how it settles the record.
sync::local_state::BookFileFailure book_file_failure(const Error& error, std::string text);

// The host has no body for the step yet: the phase finds nothing to do.
bool step_not_available(const Error& error);

}  // namespace bq::cloud_sync
