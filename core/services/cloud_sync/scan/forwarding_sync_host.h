// A sync host that hands every operation to another one, so a test can
// replace the few operations it controls (a cancellation, an injected
// failure, a step the library host does not offer yet) and keep the
// library host for the rest.
#pragma once

#include <utility>

#include "core/services/cloud_sync/host/sync_host.h"

namespace bq::cloud_sync::testing {

// Each override calls the operation of the same name on the inner host, with the same arguments,
// and returns its result unchanged. The inner host knows nothing of this wrapper: when one of its
// operations calls another of its own, that call stays inside it and does not reach a test's
// override. A replaced clock, for instance, changes the times callers ask for here, not those the
// inner host reads for itself. An operation added to CloudSyncHost with a default body needs an
// override here too, or that default runs instead of the inner host's version.
class ForwardingSyncHost : public CloudSyncHost {
 public:
  // The inner host is borrowed, not owned, and must outlive this object. Constructing a plain
  // ForwardingSyncHost from another one selects the copy constructor instead of this one, so it
  // would add no second layer.
  explicit ForwardingSyncHost(CloudSyncHost& inner) : inner_(inner) {}

  // The pointer is passed on as it is: the wrapper takes no ownership of it, and a null stays
  // null.
  CloudSyncActivityLog* cloud_activity_log() override { return inner_.cloud_activity_log(); }
  // BufferRestore asks this before each claim and stops asking after the first true. Returning
  // true keeps further books from being claimed, while fetches already under way still finish and
  // are recorded.
  bool should_stop_early() override { return inner_.should_stop_early(); }
  Result<bool> is_book_local_only(std::string_view book_uuid) override {
    return inner_.is_book_local_only(book_uuid);
  }
  // The store is the caller's and is passed by reference, so a test can substitute the store
  // without replacing this operation.
  Result<domain::CoreDomainChangeBatch> transfer_pending_covers(
      ContentObjectStore& store, std::string_view account_key) override {
    return inner_.transfer_pending_covers(store, account_key);
  }
  Status backfill_cover_receipts() override { return inner_.backfill_cover_receipts(); }
  // The catalog pass calls this once for each book it registers, with all of that book's accepted
  // paths. An error injected here does not fail the pass; it raises the failure count and the
  // level of the log line to "warn".
  Status add_maintenance_debt(const std::vector<std::string>& remote_paths) override {
    return inner_.add_maintenance_debt(remote_paths);
  }
  // The catalog pass asks for the time once for the apply and again if it writes its log line.
  // BufferRestore takes its timestamps from here but measures its start budget on the steady
  // clock, so a replaced clock does not use up that budget.
  int64_t now_unix_seconds() override { return inner_.now_unix_seconds(); }
  // The catalog pass takes one id per call even when it ends up logging nothing, and BufferRestore
  // takes one when it is constructed. A test that hands out a fixed sequence has to count both.
  std::string new_uuid() override { return inner_.new_uuid(); }
  Result<sync::local_state::RunLeaseAcquisition> acquire_run_lease(std::string_view account_key,
                                                                   std::string_view run_id,
                                                                   int64_t now) override {
    return inner_.acquire_run_lease(account_key, run_id, now);
  }
  Result<bool> release_run_lease(std::string_view account_key, std::string_view run_id,
                                 int64_t generation) override {
    return inner_.release_run_lease(account_key, run_id, generation);
  }
  // Both numbers are int64_t, with the time first and the generation second; swapped, they would
  // still compile.
  Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                   int64_t now, int64_t generation) override {
    return inner_.heartbeat_run_lease(account_key, run_id, now, generation);
  }
  // Replacing heartbeat_run_lease in a test does not change what the inner host does behind this
  // call.
  Result<sync::local_state::CloudSyncRunLeaseHeartbeat> start_run_lease_heartbeat(
      std::string_view account_key, std::string_view run_id, int64_t generation) override {
    return inner_.start_run_lease_heartbeat(account_key, run_id, generation);
  }
  Result<int64_t> release_running_intents(std::string_view run_id, int64_t now) override {
    return inner_.release_running_intents(run_id, now);
  }
  Status store_run_result(std::string_view account_key, std::string_view run_id,
                          std::string_view result_json, int64_t now) override {
    return inner_.store_run_result(account_key, run_id, result_json, now);
  }
  Result<std::optional<std::string>> load_run_result(std::string_view account_key,
                                                     std::string_view run_id) override {
    return inner_.load_run_result(account_key, run_id);
  }
  // The time is followed by two flags, and an int64_t converts to bool silently, so the order of
  // the last three arguments has to be kept by hand.
  Result<std::string> record_cloud_sync_run_result(std::string_view account_key,
                                                   std::string_view run_id,
                                                   std::string_view result_json,
                                                   sync::local_state::RunFailureCause failure,
                                                   int64_t now, bool network_available,
                                                   bool host_available) override {
    return inner_.record_cloud_sync_run_result(account_key, run_id, result_json, failure, now,
                                               network_available, host_available);
  }
  // This returns plain text, so no failure can be injected through it. BufferRestore stores the
  // text with fail_buffer and logs it, while emit_job_failure is given the error itself.
  std::string error_display_text(const Error& error) override {
    return inner_.error_display_text(error);
  }
  // The catalog pass discards this result, so an error injected here leaves its outcome unchanged.
  Status append_sync_log(const sync::local_state::CloudSyncLogEntry& entry) override {
    return inner_.append_sync_log(entry);
  }
  // BufferRestore treats an error here in two ways. Before the fetch, where it calls this once per
  // buffered file, the error fails only that book; after the hand-over it ends the restore, with
  // the book already queued for import.
  Status emit_job_progress(std::string_view kind, std::string_view status, std::string_view detail,
                           std::string_view book_uuid, std::string_view title) override {
    return inner_.emit_job_progress(kind, status, detail, book_uuid, title);
  }
  // BufferRestore calls this after fail_buffer, so the failure is already recorded when it is
  // announced. An error returned here stops further claims.
  Status emit_job_failure(std::string_view kind, const Error& error, std::string_view book_uuid,
                          std::string_view title) override {
    return inner_.emit_job_failure(kind, error, book_uuid, title);
  }
  // The count comes before the total; both are int64_t, so a swap would go unnoticed by the
  // compiler.
  Status emit_job_counts(std::string_view kind, std::string_view status, std::string_view key,
                         int64_t count, int64_t total, std::string_view title) override {
    return inner_.emit_job_counts(kind, status, key, count, total, title);
  }
  // BufferRestore passes one book per call, right after mark_buffer_restoring. An error here fails
  // that book alone, and the restore goes on with the others.
  Status queue_buffered_imports(const std::vector<std::string>& book_uuids) override {
    return inner_.queue_buffered_imports(book_uuids);
  }
  // The optional filter is forwarded untouched, so an absent list and an empty list remain
  // distinct for the inner host.
  Result<std::vector<CloudBookFileRecord>> claim_book_file_uploads(
      int64_t limit, const std::vector<std::string>& statuses,
      const std::optional<std::vector<std::string>>& book_file_uuids,
      std::string_view run_id) override {
    return inner_.claim_book_file_uploads(limit, statuses, book_file_uuids, run_id);
  }
  Result<std::vector<CloudBookFileRecord>> list_uploaded_book_files(int64_t limit) override {
    return inner_.list_uploaded_book_files(limit);
  }
  Result<CloudBookFileUploadSource> open_book_file_upload_source(
      std::string_view book_file_uuid) override {
    return inner_.open_book_file_upload_source(book_file_uuid);
  }
  Result<sync::records::CloudBookCatalogEntry> build_book_catalog_entry(
      std::string_view book_uuid, int64_t last_uploaded_at) override {
    return inner_.build_book_catalog_entry(book_uuid, last_uploaded_at);
  }
  Result<std::string> book_source_extension(std::string_view book_uuid) override {
    return inner_.book_source_extension(book_uuid);
  }
  Result<std::vector<CloudSyncQueueItem>> claim_book_queue_rows(int64_t limit,
                                                                int64_t now) override {
    return inner_.claim_book_queue_rows(limit, now);
  }
  Status complete_queue_row(std::string_view queue_uuid, int64_t now) override {
    return inner_.complete_queue_row(queue_uuid, now);
  }
  Status fail_queue_row(std::string_view queue_uuid, sync::local_state::PushOutcome outcome,
                        std::string_view error, int64_t now) override {
    return inner_.fail_queue_row(queue_uuid, outcome, error, now);
  }
  Status requeue_queue_row(std::string_view queue_uuid, int64_t now) override {
    return inner_.requeue_queue_row(queue_uuid, now);
  }
  // This returns the entry itself, not a Result, so an override can change the entry but cannot
  // report a failure. Three string views and then two times stand side by side, and the compiler
  // would accept either group in the wrong order.
  sync::records::CloudBookFileCatalogEntry book_file_catalog_entry(
      const CloudBookFileRecord& file, std::string_view file_id, std::string_view cloud_path,
      std::string_view sha256, int64_t uploaded_at, int64_t updated_at) override {
    return inner_.book_file_catalog_entry(file, file_id, cloud_path, sha256, uploaded_at,
                                          updated_at);
  }
  Status mark_book_file_uploading(std::string_view book_file_uuid, std::string_view sha256,
                                  int64_t size_bytes, int64_t now) override {
    return inner_.mark_book_file_uploading(book_file_uuid, sha256, size_bytes, now);
  }
  Status mark_book_file_content_stored(std::string_view book_file_uuid,
                                       const StoredBookFileObject& stored, int64_t now) override {
    return inner_.mark_book_file_content_stored(book_file_uuid, stored, now);
  }
  Status mark_book_file_uploaded(std::string_view book_file_uuid, std::string_view file_id,
                                 std::string_view cloud_path, int64_t now) override {
    return inner_.mark_book_file_uploaded(book_file_uuid, file_id, cloud_path, now);
  }
  // The parameters are the same as those of mark_book_file_uploaded, so forwarding to the wrong
  // one of the two would compile.
  Status mark_book_file_submitted(std::string_view book_file_uuid, std::string_view file_id,
                                  std::string_view cloud_path, int64_t now) override {
    return inner_.mark_book_file_submitted(book_file_uuid, file_id, cloud_path, now);
  }
  Result<std::vector<CloudBookFileRecord>> list_submitted_book_files(int64_t limit) override {
    return inner_.list_submitted_book_files(limit);
  }
  Status requeue_uploaded_book_file(std::string_view book_file_uuid, int64_t now) override {
    return inner_.requeue_uploaded_book_file(book_file_uuid, now);
  }
  Status fail_book_file_upload(std::string_view book_file_uuid,
                               const sync::local_state::BookFileFailure& failure,
                               int64_t now) override {
    return inner_.fail_book_file_upload(book_file_uuid, failure, now);
  }
  Result<int64_t> fail_run_book_file_uploads(std::string_view run_id, std::string_view error,
                                             int64_t now) override {
    return inner_.fail_run_book_file_uploads(run_id, error, now);
  }
  Result<int64_t> release_abandoned_book_file_uploads(int64_t now) override {
    return inner_.release_abandoned_book_file_uploads(now);
  }
  Result<RemoteObjectIds> collect_remote_object_ids(std::string_view book_uuid) override {
    return inner_.collect_remote_object_ids(book_uuid);
  }
  Result<sync::records::CloudSyncOverview> reconcile_book_files(int64_t now) override {
    return inner_.reconcile_book_files(now);
  }
  Result<int64_t> recover_stale_queue_rows(int64_t now) override {
    return inner_.recover_stale_queue_rows(now);
  }
  Result<domain::CoreDomainChangeBatch> sync_default_cover(ContentObjectStore& store) override {
    return inner_.sync_default_cover(store);
  }
  Status upload_user_font_file(ContentObjectStore& store, int64_t limit) override {
    return inner_.upload_user_font_file(store, limit);
  }
  Status download_user_font_file(ContentObjectStore& store, int64_t limit) override {
    return inner_.download_user_font_file(store, limit);
  }
  Status defer_deleted_font_file_cleanup(int64_t limit) override {
    return inner_.defer_deleted_font_file_cleanup(limit);
  }
  // The signature matches claim_book_queue_rows, so only the name keeps the two queues apart here.
  Result<std::vector<CloudSyncQueueItem>> claim_remote_delete_rows(int64_t limit,
                                                                   int64_t now) override {
    return inner_.claim_remote_delete_rows(limit, now);
  }
  // An absent error stays absent and does not become an empty text.
  Status finish_remote_delete_row(std::string_view queue_uuid, bool succeeded,
                                  std::optional<std::string_view> error, int64_t now) override {
    return inner_.finish_remote_delete_row(queue_uuid, succeeded, error, now);
  }
  Status convert_to_storage_delete(std::string_view queue_uuid,
                                   const std::vector<std::string>& remote_object_ids,
                                   int64_t now) override {
    return inner_.convert_to_storage_delete(queue_uuid, remote_object_ids, now);
  }
  // The catalog pass does not call this; it receives such a set as its pending_deletes argument. A
  // replacement affects that pass only if the caller builds the argument from this result.
  Result<std::set<std::string>> list_pending_book_deletes() override {
    return inner_.list_pending_book_deletes();
  }
  // BufferRestore tells three answers apart: an empty optional ends the claiming normally, a
  // step-not-available error ends it without a failure, and any other error makes the restore
  // fail. An override that returns a book every time keeps the restore claiming until its
  // ten-second start budget has passed or an early stop is asked for.
  Result<std::optional<CloudBookBufferItem>> claim_buffered_downloads(int64_t now) override {
    return inner_.claim_buffered_downloads(now);
  }
  // An error here ends the whole restore, not just the book. An empty list for a readable,
  // undeleted book means nothing to fetch, and the book goes straight to the import queue.
  Result<std::vector<CloudBookBufferFile>> load_buffer_files(std::string_view book_uuid) override {
    return inner_.load_buffer_files(book_uuid);
  }
  // BufferRestore calls this on its own thread, in file order, for each file it fetched; files
  // already in the cloud cache are not marked again. An error fails the book, and its remaining
  // files stay unmarked.
  Status mark_buffer_file_downloaded(const CloudBookBufferFile& file,
                                     const CloudBookDownloadedFile& download) override {
    return inner_.mark_buffer_file_downloaded(file, download);
  }
  // An error here fails only this book, whereas an error from mark_buffer_restoring, the next
  // step, ends the restore.
  Status mark_buffer_ready(std::string_view book_uuid, int64_t now) override {
    return inner_.mark_buffer_ready(book_uuid, now);
  }
  Status mark_buffer_restoring(std::string_view book_uuid, int64_t now) override {
    return inner_.mark_buffer_restoring(book_uuid, now);
  }
  // BufferRestore does not call this: its own last mark on a book is mark_buffer_restoring.
  Status mark_buffer_done(std::string_view book_uuid, int64_t now) override {
    return inner_.mark_buffer_done(book_uuid, now);
  }
  // BufferRestore calls this for a claimed book whose record carries a deletion time. That book
  // counts neither as restored nor as failed.
  Status delete_buffer(std::string_view book_uuid) override {
    return inner_.delete_buffer(book_uuid);
  }
  // The class is absent when no error in the chain carries a code and the disk was not full. For a
  // download that is still pending, BufferRestore calls this but does not count the book as
  // failed.
  Status fail_buffer(std::string_view book_uuid, std::string_view error,
                     std::optional<std::string_view> error_class, int64_t now) override {
    return inner_.fail_buffer(book_uuid, error, error_class, now);
  }
  // This is BufferRestore's first step, before any claim. A step-not-available error is skipped
  // over, while any other error ends the restore. The counts are logged only if tasks were
  // recovered or files refetched; verified files alone log nothing.
  Result<sync::local_state::BufferReconcileCounts> reconcile_buffered_downloads(
      int64_t now) override {
    return inner_.reconcile_buffered_downloads(now);
  }
  // Asked only when no book failed and nothing stopped the restore. A count of 0 leaves the
  // outcome without a failure; 1 gives "1 book of the account is not on this device yet", and 3
  // gives "3 books of the account are not on this device yet".
  Result<int64_t> count_books_awaiting_download() override {
    return inner_.count_books_awaiting_download();
  }
  Result<sync::local_state::StructuredPushBatch> collect_structured_changes(
      int64_t limit) override {
    return inner_.collect_structured_changes(limit);
  }
  Result<sync::local_state::AccountRecordSet> collect_account_changes(int64_t limit) override {
    return inner_.collect_account_changes(limit);
  }
  Result<sync::local_state::NotesPushBatch> collect_note_changes(int64_t limit) override {
    return inner_.collect_note_changes(limit);
  }
  Result<sync::local_state::AskBookPushBatch> collect_ask_book_changes(int64_t limit) override {
    return inner_.collect_ask_book_changes(limit);
  }
  // The four push-result operations for structured, note, ask-book and account records take the
  // same types in the same order, so a copied body that still names another kind would compile.
  Status mark_structured_push_result(std::string_view entity_type, std::string_view entity_uuid,
                                     sync::local_state::PushOutcome outcome,
                                     std::optional<std::string_view> error, int64_t now) override {
    return inner_.mark_structured_push_result(entity_type, entity_uuid, outcome, error, now);
  }
  Status mark_note_push_result(std::string_view entity_type, std::string_view entity_uuid,
                               sync::local_state::PushOutcome outcome,
                               std::optional<std::string_view> error, int64_t now) override {
    return inner_.mark_note_push_result(entity_type, entity_uuid, outcome, error, now);
  }
  Status mark_ask_book_push_result(std::string_view entity_type, std::string_view entity_uuid,
                                   sync::local_state::PushOutcome outcome,
                                   std::optional<std::string_view> error, int64_t now) override {
    return inner_.mark_ask_book_push_result(entity_type, entity_uuid, outcome, error, now);
  }
  Status mark_account_push_result(std::string_view entity_type, std::string_view entity_id,
                                  sync::local_state::PushOutcome outcome,
                                  std::optional<std::string_view> error, int64_t now) override {
    return inner_.mark_account_push_result(entity_type, entity_id, outcome, error, now);
  }
  Result<domain::CoreDomainChangeBatch> apply_book_account_batch(
      std::string_view book_uuid, const sync::local_state::AccountRecordSet& records,
      int64_t now) override {
    return inner_.apply_book_account_batch(book_uuid, records, now);
  }
  // The flag stands right before the time, and bool and int64_t convert into each other silently.
  // The batch forms for structured, note and ask-book records take this flag; their per-book forms
  // do not.
  Result<sync::apply::StructuredPullSummary> apply_structured_batch(
      const domain::StructuredScopeEntries& records, bool hold_cursor, int64_t now) override {
    return inner_.apply_structured_batch(records, hold_cursor, now);
  }
  Result<sync::apply::StructuredPullSummary> apply_book_structured_batch(
      std::string_view book_uuid, const domain::StructuredScopeEntries& records,
      int64_t now) override {
    return inner_.apply_book_structured_batch(book_uuid, records, now);
  }
  Result<sync::apply::NotePullSummary> apply_note_batch(const domain::NotesScopeEntries& records,
                                                        bool hold_cursor, int64_t now) override {
    return inner_.apply_note_batch(records, hold_cursor, now);
  }
  Result<sync::apply::NotePullSummary> apply_book_note_batch(
      std::string_view book_uuid, const domain::NotesScopeEntries& records, int64_t now) override {
    return inner_.apply_book_note_batch(book_uuid, records, now);
  }
  Result<sync::apply::AskBookPullSummary> apply_ask_book_batch(
      const domain::AskBookScopeEntries& records, bool hold_cursor, int64_t now) override {
    return inner_.apply_ask_book_batch(records, hold_cursor, now);
  }
  Result<sync::apply::AskBookPullSummary> apply_book_ask_book_batch(
      std::string_view book_uuid, const domain::AskBookScopeEntries& records,
      int64_t now) override {
    return inner_.apply_book_ask_book_batch(book_uuid, records, now);
  }
  Result<int64_t> load_pull_cursor(std::string_view scope_name) override {
    return inner_.load_pull_cursor(scope_name);
  }
  // The catalog pass asks with the prefix "catalog" and hands the answer, empty or not, straight
  // to the engine's pull. An error here ends the pass before anything is pulled.
  Result<std::optional<std::string>> load_delta_cursor(std::string_view account_key,
                                                       std::string_view prefix) override {
    return inner_.load_delta_cursor(account_key, prefix);
  }
  Result<sync::apply::AccountApplyResult> apply_account_pull_page(
      std::string_view account_key, const sync::apply::AccountPullPage& page,
      int64_t now) override {
    return inner_.apply_account_pull_page(account_key, page, now);
  }
  Result<sync::apply::StructuredPullSummary> apply_structured_pull_page(
      std::string_view account_key, const sync::apply::StructuredPullPage& page,
      int64_t now) override {
    return inner_.apply_structured_pull_page(account_key, page, now);
  }
  Result<sync::apply::NotePullSummary> apply_notes_pull_page(std::string_view account_key,
                                                             const sync::apply::NotesPullPage& page,
                                                             int64_t now) override {
    return inner_.apply_notes_pull_page(account_key, page, now);
  }
  Result<sync::apply::AskBookPullSummary> apply_ask_book_pull_page(
      std::string_view account_key, const sync::apply::AskBookPullPage& page,
      int64_t now) override {
    return inner_.apply_ask_book_pull_page(account_key, page, now);
  }
  // The catalog pass reads its page again after this call, to find duplicate copies. A replacement
  // should fill the summary, because the removed books, changed notes, changed threads and change
  // batch in it become the outcome of the pass. An error means no debt is registered.
  Result<sync::apply::CatalogPullSummary> apply_catalog_pull_page(
      std::string_view account_key, const sync::apply::CatalogPullPage& page,
      int64_t now) override {
    return inner_.apply_catalog_pull_page(account_key, page, now);
  }
  Result<bool> is_account_progress_current(std::string_view book_uuid) override {
    return inner_.is_account_progress_current(book_uuid);
  }
  Result<CatalogPullPosition> catalog_pull_state(int64_t requested_limit) override {
    return inner_.catalog_pull_state(requested_limit);
  }
  // The catalog pass uses only the page form above, so replacing this operation does not affect
  // it.
  Result<sync::apply::CatalogPullSummary> apply_catalog_batch(
      const std::vector<sync::records::CloudBookCatalogEntry>& books,
      const std::vector<sync::records::CloudBookFileCatalogEntry>& files,
      sync::apply::CatalogPageFlags flags, int64_t now) override {
    return inner_.apply_catalog_batch(books, files, flags, now);
  }
  Result<BookFileScanReport> scan_book_files(const BookFileScanRequest& request) override {
    return inner_.scan_book_files(request);
  }
  Result<sync::records::CloudSyncOverview> local_overview_counts() override {
    return inner_.local_overview_counts();
  }
  Status restart_bookkeeping_for_replaced_history(std::string_view account_key,
                                                  int64_t now) override {
    return inner_.restart_bookkeeping_for_replaced_history(account_key, now);
  }
  Status record_sent_book_record(const sync::records::CloudBookCatalogEntry& entry) override {
    return inner_.record_sent_book_record(entry);
  }

 protected:
  // Protected so that a test's override can do its own work and then call the inner host through
  // it. Calling the overridden name unqualified from inside that override would recurse instead.
  CloudSyncHost& inner_;
};

}  // namespace bq::cloud_sync::testing
