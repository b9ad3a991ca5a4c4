// The sync host over the application's library: every database operation
// takes the main connection through lock_app_database for its own statement
// or transaction only. What only the application can do (events to the
// windows, the import queue, the shared activity list) comes in as small
// callbacks, so the host itself needs no part of the desktop shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/cloud_sync/host/app_database_lock.h"
#include "core/services/cloud_sync/host/sync_host.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kHostStepNotAvailable = "is not available yet";

struct LibrarySyncHostServices {
  // Sends `event` with its payload (keys in their declared order) to every
  // window.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // A failure as a failed command replies it: {"code","message",…fields}.
  // A failure event carries no code when empty.
  std::function<nlohmann::ordered_json(const Error& error)> error_reply;
  // Queues the imports of restored books on the held connection and sends
  // the queue notice; returns the work to wake once the lock is released.
  std::function<Result<std::function<void()>>(db::Connection& conn,
                                              const std::vector<std::string>& book_uuids,
                                              const std::filesystem::path& data_dir, int64_t now)>
      queue_buffered_imports;
  // Wakes the import drain after imports went back to the queue.
  std::function<void()> wake_import_drain;
  // Clears the local traces (search index, thumbnails) of books that a
  // catalogue apply removed; runs after the database lock is released.
  std::function<void(const sync::apply::CatalogPullSummary& summary)> cleanup_deleted_books;
  // Forgets one book's cached cover thumbnails after the cover step changed
  // its cover; runs after the database lock is released. May be empty.
  std::function<void(std::string_view book_uuid)> discard_cover_thumbnails;
  // The shared list of live activity.
  CloudSyncActivityLog* activity_log = nullptr;
  // The wall clock in Unix seconds; the system clock when empty.
  std::function<int64_t()> clock;
  // True once the application is shutting down: the run stops at its next
  // phase boundary. Never when empty.
  std::function<bool()> should_stop;
  // This device's id while the run holds the device's run lock: the run
  // lease records it as its holder. None without the lock.
  std::optional<std::string> lease_device;
};

class LibrarySyncHost final : public CloudSyncHost {
 public:
  LibrarySyncHost(AppDatabase& database, std::filesystem::path data_dir,
                  LibrarySyncHostServices services);

  CloudSyncActivityLog* cloud_activity_log() override;
  bool should_stop_early() override;
  Result<bool> is_book_local_only(std::string_view book_uuid) override;
  Result<domain::CoreDomainChangeBatch> transfer_pending_covers(
      ContentObjectStore& store, std::string_view account_key) override;
  Status backfill_cover_receipts() override;
  Status add_maintenance_debt(const std::vector<std::string>& remote_paths) override;
  int64_t now_unix_seconds() override;
  std::string new_uuid() override;
  Result<sync::local_state::RunLeaseAcquisition> acquire_run_lease(std::string_view account_key,
                                                                   std::string_view run_id,
                                                                   int64_t now) override;
  Result<bool> release_run_lease(std::string_view account_key, std::string_view run_id,
                                 int64_t generation) override;
  Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                   int64_t now, int64_t generation) override;
  Result<sync::local_state::CloudSyncRunLeaseHeartbeat> start_run_lease_heartbeat(
      std::string_view account_key, std::string_view run_id, int64_t generation) override;
  Result<int64_t> release_running_intents(std::string_view run_id, int64_t now) override;
  Status store_run_result(std::string_view account_key, std::string_view run_id,
                          std::string_view result_json, int64_t now) override;
  Result<std::optional<std::string>> load_run_result(std::string_view account_key,
                                                     std::string_view run_id) override;
  Result<std::string> record_cloud_sync_run_result(std::string_view account_key,
                                                   std::string_view run_id,
                                                   std::string_view result_json,
                                                   sync::local_state::RunFailureCause failure,
                                                   int64_t now, bool network_available,
                                                   bool host_available) override;
  std::string error_display_text(const Error& error) override;
  Status append_sync_log(const sync::local_state::CloudSyncLogEntry& entry) override;
  Status emit_job_progress(std::string_view kind, std::string_view status, std::string_view detail,
                           std::string_view book_uuid, std::string_view title) override;
  Status emit_job_failure(std::string_view kind, const Error& error, std::string_view book_uuid,
                          std::string_view title) override;
  Status emit_job_counts(std::string_view kind, std::string_view status, std::string_view key,
                         int64_t count, int64_t total, std::string_view title) override;
  Status queue_buffered_imports(const std::vector<std::string>& book_uuids) override;
  Result<std::vector<CloudBookFileRecord>> claim_book_file_uploads(
      int64_t limit, const std::vector<std::string>& statuses,
      const std::optional<std::vector<std::string>>& book_file_uuids,
      std::string_view run_id) override;
  Result<std::vector<CloudBookFileRecord>> list_uploaded_book_files(int64_t limit) override;
  Result<CloudBookFileUploadSource> open_book_file_upload_source(
      std::string_view book_file_uuid) override;
  Result<sync::records::CloudBookCatalogEntry> build_book_catalog_entry(
      std::string_view book_uuid, int64_t last_uploaded_at) override;
  Result<std::string> book_source_extension(std::string_view book_uuid) override;
  Result<std::vector<CloudSyncQueueItem>> claim_book_queue_rows(int64_t limit,
                                                                int64_t now) override;
  Status complete_queue_row(std::string_view queue_uuid, int64_t now) override;
  Status fail_queue_row(std::string_view queue_uuid, sync::local_state::PushOutcome outcome,
                        std::string_view error, int64_t now) override;
  Status requeue_queue_row(std::string_view queue_uuid, int64_t now) override;
  sync::records::CloudBookFileCatalogEntry book_file_catalog_entry(
      const CloudBookFileRecord& file, std::string_view file_id, std::string_view cloud_path,
      std::string_view sha256, int64_t uploaded_at, int64_t updated_at) override;
  Status mark_book_file_uploading(std::string_view book_file_uuid, std::string_view sha256,
                                  int64_t size_bytes, int64_t now) override;
  Status mark_book_file_content_stored(std::string_view book_file_uuid,
                                       const StoredBookFileObject& stored, int64_t now) override;
  Status mark_book_file_uploaded(std::string_view book_file_uuid, std::string_view file_id,
                                 std::string_view cloud_path, int64_t now) override;
  Status mark_book_file_submitted(std::string_view book_file_uuid, std::string_view file_id,
                                  std::string_view cloud_path, int64_t now) override;
  Result<std::vector<CloudBookFileRecord>> list_submitted_book_files(int64_t limit) override;
  Status requeue_uploaded_book_file(std::string_view book_file_uuid, int64_t now) override;
  Status fail_book_file_upload(std::string_view book_file_uuid,
                               const sync::local_state::BookFileFailure& failure,
                               int64_t now) override;
  Result<int64_t> fail_run_book_file_uploads(std::string_view run_id, std::string_view error,
                                             int64_t now) override;
  Result<int64_t> release_abandoned_book_file_uploads(int64_t now) override;
  Result<RemoteObjectIds> collect_remote_object_ids(std::string_view book_uuid) override;
  Result<sync::records::CloudSyncOverview> reconcile_book_files(int64_t now) override;
  Result<int64_t> recover_stale_queue_rows(int64_t now) override;
  Result<domain::CoreDomainChangeBatch> sync_default_cover(ContentObjectStore& store) override;
  Status upload_user_font_file(ContentObjectStore& store, int64_t limit) override;
  Status download_user_font_file(ContentObjectStore& store, int64_t limit) override;
  Status defer_deleted_font_file_cleanup(int64_t limit) override;
  Result<std::vector<CloudSyncQueueItem>> claim_remote_delete_rows(int64_t limit,
                                                                   int64_t now) override;
  Status finish_remote_delete_row(std::string_view queue_uuid, bool succeeded,
                                  std::optional<std::string_view> error, int64_t now) override;
  Status convert_to_storage_delete(std::string_view queue_uuid,
                                   const std::vector<std::string>& remote_object_ids,
                                   int64_t now) override;
  Result<std::set<std::string>> list_pending_book_deletes() override;
  Result<std::optional<CloudBookBufferItem>> claim_buffered_downloads(int64_t now) override;
  Result<std::vector<CloudBookBufferFile>> load_buffer_files(std::string_view book_uuid) override;
  Status mark_buffer_file_downloaded(const CloudBookBufferFile& file,
                                     const CloudBookDownloadedFile& download) override;
  Status mark_buffer_ready(std::string_view book_uuid, int64_t now) override;
  Status mark_buffer_restoring(std::string_view book_uuid, int64_t now) override;
  Status mark_buffer_done(std::string_view book_uuid, int64_t now) override;
  Status delete_buffer(std::string_view book_uuid) override;
  Status fail_buffer(std::string_view book_uuid, std::string_view error,
                     std::optional<std::string_view> error_class, int64_t now) override;
  Result<sync::local_state::BufferReconcileCounts> reconcile_buffered_downloads(
      int64_t now) override;
  Result<int64_t> count_books_awaiting_download() override;
  Result<sync::local_state::StructuredPushBatch> collect_structured_changes(int64_t limit) override;
  Result<sync::local_state::AccountRecordSet> collect_account_changes(int64_t limit) override;
  Result<sync::local_state::NotesPushBatch> collect_note_changes(int64_t limit) override;
  Result<sync::local_state::AskBookPushBatch> collect_ask_book_changes(int64_t limit) override;
  Status mark_structured_push_result(std::string_view entity_type, std::string_view entity_uuid,
                                     sync::local_state::PushOutcome outcome,
                                     std::optional<std::string_view> error, int64_t now) override;
  Status mark_note_push_result(std::string_view entity_type, std::string_view entity_uuid,
                               sync::local_state::PushOutcome outcome,
                               std::optional<std::string_view> error, int64_t now) override;
  Status mark_ask_book_push_result(std::string_view entity_type, std::string_view entity_uuid,
                                   sync::local_state::PushOutcome outcome,
                                   std::optional<std::string_view> error, int64_t now) override;
  Status mark_account_push_result(std::string_view entity_type, std::string_view entity_id,
                                  sync::local_state::PushOutcome outcome,
                                  std::optional<std::string_view> error, int64_t now) override;
  Result<domain::CoreDomainChangeBatch> apply_book_account_batch(
      std::string_view book_uuid, const sync::local_state::AccountRecordSet& records,
      int64_t now) override;
  Result<sync::apply::StructuredPullSummary> apply_structured_batch(
      const domain::StructuredScopeEntries& records, bool hold_cursor, int64_t now) override;
  Result<sync::apply::StructuredPullSummary> apply_book_structured_batch(
      std::string_view book_uuid, const domain::StructuredScopeEntries& records,
      int64_t now) override;
  Result<sync::apply::NotePullSummary> apply_note_batch(const domain::NotesScopeEntries& records,
                                                        bool hold_cursor, int64_t now) override;
  Result<sync::apply::NotePullSummary> apply_book_note_batch(
      std::string_view book_uuid, const domain::NotesScopeEntries& records, int64_t now) override;
  Result<sync::apply::AskBookPullSummary> apply_ask_book_batch(
      const domain::AskBookScopeEntries& records, bool hold_cursor, int64_t now) override;
  Result<sync::apply::AskBookPullSummary> apply_book_ask_book_batch(
      std::string_view book_uuid, const domain::AskBookScopeEntries& records, int64_t now) override;
  Result<int64_t> load_pull_cursor(std::string_view scope_name) override;
  Result<std::optional<std::string>> load_delta_cursor(std::string_view account_key,
                                                       std::string_view prefix) override;
  Result<sync::apply::AccountApplyResult> apply_account_pull_page(
      std::string_view account_key, const sync::apply::AccountPullPage& page, int64_t now) override;
  Result<sync::apply::StructuredPullSummary> apply_structured_pull_page(
      std::string_view account_key, const sync::apply::StructuredPullPage& page,
      int64_t now) override;
  Result<sync::apply::NotePullSummary> apply_notes_pull_page(std::string_view account_key,
                                                             const sync::apply::NotesPullPage& page,
                                                             int64_t now) override;
  Result<sync::apply::AskBookPullSummary> apply_ask_book_pull_page(
      std::string_view account_key, const sync::apply::AskBookPullPage& page, int64_t now) override;
  Result<sync::apply::CatalogPullSummary> apply_catalog_pull_page(
      std::string_view account_key, const sync::apply::CatalogPullPage& page, int64_t now) override;
  Result<bool> is_account_progress_current(std::string_view book_uuid) override;
  Result<CatalogPullPosition> catalog_pull_state(int64_t requested_limit) override;
  Result<sync::apply::CatalogPullSummary> apply_catalog_batch(
      const std::vector<sync::records::CloudBookCatalogEntry>& books,
      const std::vector<sync::records::CloudBookFileCatalogEntry>& files,
      sync::apply::CatalogPageFlags flags, int64_t now) override;
  Result<BookFileScanReport> scan_book_files(const BookFileScanRequest& request) override;
  Result<sync::records::CloudSyncOverview> local_overview_counts() override;
  Status restart_bookkeeping_for_replaced_history(std::string_view account_key,
                                                  int64_t now) override;
  Status record_sent_book_record(const sync::records::CloudBookCatalogEntry& entry) override;

 private:
  // Runs `step` on the locked connection.
  template <class F>
  auto with_database(F&& step) -> decltype(step(std::declval<db::Connection&>()));
  // As with_database, for the bookkeeping of a book's download (its claim,
  // its files recorded, its hand-over to the import queue): a power cut
  // that loses it leaves the task to be taken up again, or its file fetched
  // again, at the next run, so its commits skip the sync of the log. The
  // import's commit that stores the book syncs them with its own.
  template <class F>
  auto with_database_unsynced(F&& step) -> decltype(step(std::declval<db::Connection&>()));

  AppDatabase& database_;
  std::filesystem::path data_dir_;
  LibrarySyncHostServices services_;
};

}  // namespace bq::cloud_sync
