// The one object through which a sync run reaches the library: its database,
// its files and its windows. The run driver, the scan run and its phases call
// only these operations; the application hands one in for the length of a run.
//
// The operations keep a fixed order (their slot numbers are given in the
// comments), which code outside the application may rely on. Every operation
// that can fail returns an Error with display text; none throws.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/domain/sync_scope_entries.h"
#include "core/services/cloud_sync/catalog_page.h"
#include "core/services/cloud_sync/host/host_records.h"
#include "core/sync/apply/account_page.h"
#include "core/sync/apply/catalog_apply.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/local_state/account_records.h"
#include "core/sync/local_state/book_files/buffer_reconcile.h"
#include "core/sync/local_state/download_buffer.h"
#include "core/sync/local_state/notes_push.h"
#include "core/sync/local_state/push_set.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/run_lease.h"
#include "core/sync/local_state/run_lease_heartbeat.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/local_state/upload_records.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/run_results.h"
#include "core/utils/error.h"

namespace bq::sync::log::objects {
class FileBackedV3ObjectStore;
}

namespace bq::cloud_sync {

// The code of the error an operation answers while the step behind it does
// not exist yet (book files, the download buffer, cover and font transfer):
// callers can tell "nothing can be done here yet" from a failed step.
inline constexpr std::string_view kHostStepNotAvailableCode = "host_step_not_available";

// The shared list of live sync activity (owned by the application state).
class CloudSyncActivityLog;

using ContentObjectStore = sync::log::objects::FileBackedV3ObjectStore;
using sync::local_state::CloudBookBufferFile;
using sync::local_state::CloudBookBufferItem;
using sync::local_state::CloudBookDownloadedFile;
using sync::local_state::CloudBookFileRecord;
using sync::local_state::CloudSyncQueueItem;

class CloudSyncHost {
 public:
  virtual ~CloudSyncHost() = default;

  // 0: the list into which the run appends activity batches; never null here.
  virtual CloudSyncActivityLog* cloud_activity_log() = 0;
  // 1: polled by long transfer loops before each item.
  virtual bool should_stop_early() = 0;
  // 2
  virtual Result<bool> is_book_local_only(std::string_view book_uuid) = 0;
  // 3: the cover transfer of one run; the books whose covers changed.
  virtual Result<domain::CoreDomainChangeBatch> transfer_pending_covers(
      ContentObjectStore& store, std::string_view account_key) = 0;
  // 4
  virtual Status backfill_cover_receipts() = 0;
  // 5
  virtual Status add_maintenance_debt(const std::vector<std::string>& remote_paths) = 0;
  // 6: whole seconds since the epoch, 0 before it.
  virtual int64_t now_unix_seconds() = 0;
  // 7: a random version-4 uuid, hyphenated lowercase hex.
  virtual std::string new_uuid() = 0;
  // 8: acquired, or held by another run (its run id and generation).
  virtual Result<sync::local_state::RunLeaseAcquisition> acquire_run_lease(
      std::string_view account_key, std::string_view run_id, int64_t now) = 0;
  // 9: true when this run's lease was given back.
  virtual Result<bool> release_run_lease(std::string_view account_key, std::string_view run_id,
                                         int64_t generation) = 0;
  // 10: false when the lease is no longer this run's.
  virtual Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                           int64_t now, int64_t generation) = 0;
  // 11: the heartbeat runs until the returned handle is dropped.
  virtual Result<sync::local_state::CloudSyncRunLeaseHeartbeat> start_run_lease_heartbeat(
      std::string_view account_key, std::string_view run_id, int64_t generation) = 0;
  // 12: number of intents released.
  virtual Result<int64_t> release_running_intents(std::string_view run_id, int64_t now) = 0;
  // 13
  virtual Status store_run_result(std::string_view account_key, std::string_view run_id,
                                  std::string_view result_json, int64_t now) = 0;
  // 14
  virtual Result<std::optional<std::string>> load_run_result(std::string_view account_key,
                                                             std::string_view run_id) = 0;
  // 15: settles the run's intents; returns the settled result as JSON text.
  // `failure`: what the error that ended the run says for the settlement.
  virtual Result<std::string> record_cloud_sync_run_result(
      std::string_view account_key, std::string_view run_id, std::string_view result_json,
      sync::local_state::RunFailureCause failure, int64_t now, bool network_available,
      bool host_available) = 0;
  // 16
  virtual std::string error_display_text(const Error& error) = 0;
  // 17
  virtual Status append_sync_log(const sync::local_state::CloudSyncLogEntry& entry) = 0;
  // 18: a "job_progress" event to every window.
  virtual Status emit_job_progress(std::string_view kind, std::string_view status,
                                   std::string_view detail, std::string_view book_uuid,
                                   std::string_view title) = 0;
  // 18, for a book whose work failed: the "Failed" event, whose detail is
  // the failure's sentence for the log, with the failure's code and fields
  // beside it for the interface.
  virtual Status emit_job_failure(std::string_view kind, const Error& error,
                                  std::string_view book_uuid, std::string_view title) = 0;
  // 18, at the end of a phase: the event whose detail is the message key,
  // with the `count` of `total` books the key counts beside it.
  virtual Status emit_job_counts(std::string_view kind, std::string_view status,
                                 std::string_view key, int64_t count, int64_t total,
                                 std::string_view title) = 0;
  // 19: hands restored books to the import queue.
  virtual Status queue_buffered_imports(const std::vector<std::string>& book_uuids) = 0;
  // 20
  virtual Result<std::vector<CloudBookFileRecord>> claim_book_file_uploads(
      int64_t limit, const std::vector<std::string>& statuses,
      const std::optional<std::vector<std::string>>& book_file_uuids, std::string_view run_id) = 0;
  // 21
  virtual Result<std::vector<CloudBookFileRecord>> list_uploaded_book_files(int64_t limit) = 0;
  // 22: the claimed row and its file, hashed outside the database lock.
  virtual Result<CloudBookFileUploadSource> open_book_file_upload_source(
      std::string_view book_file_uuid) = 0;
  // 23: the book's catalog data, `last_uploaded_at` set to the given time.
  virtual Result<sync::records::CloudBookCatalogEntry> build_book_catalog_entry(
      std::string_view book_uuid, int64_t last_uploaded_at) = 0;
  // The normalised extension of the book's source file here; empty when
  // the book is not here.
  virtual Result<std::string> book_source_extension(std::string_view book_uuid) = 0;
  // 24
  virtual Result<std::vector<CloudSyncQueueItem>> claim_book_queue_rows(int64_t limit,
                                                                        int64_t now) = 0;
  // 25
  virtual Status complete_queue_row(std::string_view queue_uuid, int64_t now) = 0;
  // 26: a deferred commit conflict requeues without spending an attempt;
  // a payload too large blocks the row.
  virtual Status fail_queue_row(std::string_view queue_uuid, sync::local_state::PushOutcome outcome,
                                std::string_view error, int64_t now) = 0;
  // 27
  virtual Status requeue_queue_row(std::string_view queue_uuid, int64_t now) = 0;
  // 28
  virtual sync::records::CloudBookFileCatalogEntry book_file_catalog_entry(
      const CloudBookFileRecord& file, std::string_view file_id, std::string_view cloud_path,
      std::string_view sha256, int64_t uploaded_at, int64_t updated_at) = 0;
  // 29
  virtual Status mark_book_file_uploading(std::string_view book_file_uuid, std::string_view sha256,
                                          int64_t size_bytes, int64_t now) = 0;
  // 30
  virtual Status mark_book_file_content_stored(std::string_view book_file_uuid,
                                               const StoredBookFileObject& stored, int64_t now) = 0;
  // 31
  virtual Status mark_book_file_uploaded(std::string_view book_file_uuid, std::string_view file_id,
                                         std::string_view cloud_path, int64_t now) = 0;
  // 32
  virtual Status mark_book_file_submitted(std::string_view book_file_uuid, std::string_view file_id,
                                          std::string_view cloud_path, int64_t now) = 0;
  // 33
  virtual Result<std::vector<CloudBookFileRecord>> list_submitted_book_files(int64_t limit) = 0;
  // 34
  virtual Status requeue_uploaded_book_file(std::string_view book_file_uuid, int64_t now) = 0;
  // 35: a deferred commit conflict requeues without spending an attempt.
  virtual Status fail_book_file_upload(std::string_view book_file_uuid,
                                       const sync::local_state::BookFileFailure& failure,
                                       int64_t now) = 0;
  // 36
  virtual Result<int64_t> fail_run_book_file_uploads(std::string_view run_id,
                                                     std::string_view error, int64_t now) = 0;
  // The book-file uploads a run that died left claimed go back to pending
  // (called by the run that took over its lease); the number released.
  virtual Result<int64_t> release_abandoned_book_file_uploads(int64_t now) = 0;
  // 37
  virtual Result<RemoteObjectIds> collect_remote_object_ids(std::string_view book_uuid) = 0;
  // 38
  virtual Result<sync::records::CloudSyncOverview> reconcile_book_files(int64_t now) = 0;
  // 39: number of rows requeued.
  virtual Result<int64_t> recover_stale_queue_rows(int64_t now) = 0;
  // 40: the default-cover transfer, then the wake-up of waiting imports.
  virtual Result<domain::CoreDomainChangeBatch> sync_default_cover(ContentObjectStore& store) = 0;
  // 41
  virtual Status upload_user_font_file(ContentObjectStore& store, int64_t limit) = 0;
  // 42
  virtual Status download_user_font_file(ContentObjectStore& store, int64_t limit) = 0;
  // 43
  virtual Status defer_deleted_font_file_cleanup(int64_t limit) = 0;
  // 44
  virtual Result<std::vector<CloudSyncQueueItem>> claim_remote_delete_rows(int64_t limit,
                                                                           int64_t now) = 0;
  // 45
  virtual Status finish_remote_delete_row(std::string_view queue_uuid, bool succeeded,
                                          std::optional<std::string_view> error, int64_t now) = 0;
  // 46
  virtual Status convert_to_storage_delete(std::string_view queue_uuid,
                                           const std::vector<std::string>& remote_object_ids,
                                           int64_t now) = 0;
  // 47
  virtual Result<std::set<std::string>> list_pending_book_deletes() = 0;
  // 48
  virtual Result<std::optional<CloudBookBufferItem>> claim_buffered_downloads(int64_t now) = 0;
  // 49
  virtual Result<std::vector<CloudBookBufferFile>> load_buffer_files(
      std::string_view book_uuid) = 0;
  // 50
  virtual Status mark_buffer_file_downloaded(const CloudBookBufferFile& file,
                                             const CloudBookDownloadedFile& download) = 0;
  // 51
  virtual Status mark_buffer_ready(std::string_view book_uuid, int64_t now) = 0;
  // 52
  virtual Status mark_buffer_restoring(std::string_view book_uuid, int64_t now) = 0;
  // 53
  virtual Status mark_buffer_done(std::string_view book_uuid, int64_t now) = 0;
  // 54
  virtual Status delete_buffer(std::string_view book_uuid) = 0;
  // 55: the failure's text and its class (the failure's code, none when
  // it has none).
  virtual Status fail_buffer(std::string_view book_uuid, std::string_view error,
                             std::optional<std::string_view> error_class, int64_t now) = 0;
  // Before the first claim of a run that holds the lease: what a run that
  // is gone left in the buffer is checked and made claimable again.
  virtual Result<sync::local_state::BufferReconcileCounts> reconcile_buffered_downloads(
      int64_t now) = 0;
  // Books the buffer has still to bring to this device.
  virtual Result<int64_t> count_books_awaiting_download() = 0;
  // 56
  virtual Result<sync::local_state::StructuredPushBatch> collect_structured_changes(
      int64_t limit) = 0;
  // 57
  virtual Result<sync::local_state::AccountRecordSet> collect_account_changes(int64_t limit) = 0;
  // 58
  virtual Result<sync::local_state::NotesPushBatch> collect_note_changes(int64_t limit) = 0;
  // 59
  virtual Result<sync::local_state::AskBookPushBatch> collect_ask_book_changes(int64_t limit) = 0;
  // 60
  virtual Status mark_structured_push_result(std::string_view entity_type,
                                             std::string_view entity_uuid,
                                             sync::local_state::PushOutcome outcome,
                                             std::optional<std::string_view> error,
                                             int64_t now) = 0;
  // 61
  virtual Status mark_note_push_result(std::string_view entity_type, std::string_view entity_uuid,
                                       sync::local_state::PushOutcome outcome,
                                       std::optional<std::string_view> error, int64_t now) = 0;
  // 62
  virtual Status mark_ask_book_push_result(std::string_view entity_type,
                                           std::string_view entity_uuid,
                                           sync::local_state::PushOutcome outcome,
                                           std::optional<std::string_view> error, int64_t now) = 0;
  // 63: one entity per call.
  virtual Status mark_account_push_result(std::string_view entity_type, std::string_view entity_id,
                                          sync::local_state::PushOutcome outcome,
                                          std::optional<std::string_view> error, int64_t now) = 0;
  // 64
  virtual Result<domain::CoreDomainChangeBatch> apply_book_account_batch(
      std::string_view book_uuid, const sync::local_state::AccountRecordSet& records,
      int64_t now) = 0;
  // 65
  virtual Result<sync::apply::StructuredPullSummary> apply_structured_batch(
      const domain::StructuredScopeEntries& records, bool hold_cursor, int64_t now) = 0;
  // 66
  virtual Result<sync::apply::StructuredPullSummary> apply_book_structured_batch(
      std::string_view book_uuid, const domain::StructuredScopeEntries& records, int64_t now) = 0;
  // 67
  virtual Result<sync::apply::NotePullSummary> apply_note_batch(
      const domain::NotesScopeEntries& records, bool hold_cursor, int64_t now) = 0;
  // 68
  virtual Result<sync::apply::NotePullSummary> apply_book_note_batch(
      std::string_view book_uuid, const domain::NotesScopeEntries& records, int64_t now) = 0;
  // 69
  virtual Result<sync::apply::AskBookPullSummary> apply_ask_book_batch(
      const domain::AskBookScopeEntries& records, bool hold_cursor, int64_t now) = 0;
  // 70
  virtual Result<sync::apply::AskBookPullSummary> apply_book_ask_book_batch(
      std::string_view book_uuid, const domain::AskBookScopeEntries& records, int64_t now) = 0;
  // 71: 0 when nothing or no integer is stored.
  virtual Result<int64_t> load_pull_cursor(std::string_view scope_name) = 0;
  // 72
  virtual Result<std::optional<std::string>> load_delta_cursor(std::string_view account_key,
                                                               std::string_view prefix) = 0;
  // 73
  virtual Result<sync::apply::AccountApplyResult> apply_account_pull_page(
      std::string_view account_key, const sync::apply::AccountPullPage& page, int64_t now) = 0;
  // 74
  virtual Result<sync::apply::StructuredPullSummary> apply_structured_pull_page(
      std::string_view account_key, const sync::apply::StructuredPullPage& page, int64_t now) = 0;
  // 75
  virtual Result<sync::apply::NotePullSummary> apply_notes_pull_page(
      std::string_view account_key, const sync::apply::NotesPullPage& page, int64_t now) = 0;
  // 76
  virtual Result<sync::apply::AskBookPullSummary> apply_ask_book_pull_page(
      std::string_view account_key, const sync::apply::AskBookPullPage& page, int64_t now) = 0;
  // 77: the local clean-up of removed books runs after the database lock.
  virtual Result<sync::apply::CatalogPullSummary> apply_catalog_pull_page(
      std::string_view account_key, const sync::apply::CatalogPullPage& page, int64_t now) = 0;
  // 78
  virtual Result<bool> is_account_progress_current(std::string_view book_uuid) = 0;
  // 79: the limit clamped to 1..1000.
  virtual Result<CatalogPullPosition> catalog_pull_state(int64_t requested_limit) = 0;
  // 80: as 77 for records read outside a delta page.
  virtual Result<sync::apply::CatalogPullSummary> apply_catalog_batch(
      const std::vector<sync::records::CloudBookCatalogEntry>& books,
      const std::vector<sync::records::CloudBookFileCatalogEntry>& files,
      sync::apply::CatalogPageFlags flags, int64_t now) = 0;
  // 81
  virtual Result<BookFileScanReport> scan_book_files(const BookFileScanRequest& request) = 0;
  // 82
  virtual Result<sync::records::CloudSyncOverview> local_overview_counts() = 0;
  // The account's history on the server is gone or older than what this
  // device read: the device forgets what it knew of the store and queues
  // everything it holds to be sent again, with an intent for a full run.
  virtual Status restart_bookkeeping_for_replaced_history(std::string_view account_key,
                                                          int64_t now) = 0;
  // The book record just committed to the log is the book's version on the
  // account, which a pulled record of the same fields must follow in the
  // log's order to replace.
  virtual Status record_sent_book_record(const sync::records::CloudBookCatalogEntry& entry) = 0;
};

}  // namespace bq::cloud_sync
