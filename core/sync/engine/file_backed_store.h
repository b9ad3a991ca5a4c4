// The engine of the file-backed sync log: the one object through which a
// sync run and a scan run reach the remote log. It holds the writer
// identity, the storage, the account's local journal and three guarded
// parts (the storage's capability answer, the cached remote state and the
// per-book records of targeted reads), each behind a mutex of its own.
//
// Every operation runs to completion on the calling thread. The three locks
// are taken one at a time, never nested, and no storage request is made
// while one is held, except the capability probe made once per engine.
// Copies of an engine share its guarded parts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/engine/commit_operations.h"
#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/push_rejection.h"
#include "core/sync/engine/remote_state.h"
#include "core/sync/engine/scope_entries.h"
#include "core/sync/engine/scope_views.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/engine/transaction_restore.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/status.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::engine {

using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;
using records::CloudSyncRecoveryReceipt;
using records::CloudSyncRemoteOverview;

// The storage's answer to the capability probe; none until a probe succeeds.
using CapabilityCache = PoisonedMutex<std::optional<bool>>;
using DatabaseState = PoisonedMutex<FileBackedV3RemoteState>;
using BookRecords = std::shared_ptr<const std::vector<CloudFileBackedChangeRecord>>;
// Book uuid to the records a targeted read found for that book.
using TargetedRecordsCache = PoisonedMutex<std::map<std::string, BookRecords>>;

// A local table name and a book uuid: every live entity of the table's kind
// that belongs to the book.
struct BookRowDeletion {
  std::string table;
  std::string book_uuid;
};

// The highlights and bookmarks a device held of a book when the user
// deleted it, by uuid, with the change time of the version held.
using HeldAnnotations = std::map<std::string, int64_t>;

class FileBackedV3Store {
 public:
  // Checks the writer id and epoch ("invalid writer_id", "invalid
  // writer_epoch") and keeps them trimmed; the capability cache and the
  // targeted records start empty and the remote state as
  // empty_remote_state builds it. Without a state store nothing is
  // journalled or saved locally.
  static Result<FileBackedV3Store> open(
      std::string_view writer_id, std::string_view writer_epoch,
      std::shared_ptr<storage::FileBackedStorageProvider> provider,
      std::shared_ptr<FileBackedV3StateStore> state_store);

  const std::string& writer_id() const { return writer_id_; }
  const std::string& writer_epoch() const { return writer_epoch_; }
  const std::shared_ptr<storage::FileBackedStorageProvider>& provider() const { return provider_; }
  const std::shared_ptr<FileBackedV3StateStore>& state_store() const { return state_store_; }
  CapabilityCache& capability_cache() const { return *capabilities_; }
  DatabaseState& database_state() const { return *database_state_; }
  TargetedRecordsCache& targeted_records() const { return *targeted_records_; }

  // ---- The operation table, in its declaration order ----

  bool capability_query_a() const { return true; }
  bool supports_size_checked_commit() const { return true; }
  // Finishes this writer's newest unfinished journalled commit, then marks
  // the remote state for reloading.
  Status resume_pending_commit();
  Status load_remote_state();
  // The problem error of a held degraded load; none otherwise, and none
  // when the remote-state lock is poisoned.
  std::optional<Error> load_problem_error();
  // What the run could not observe of the remote log: none, or "v3 remote
  // observation is incomplete" carrying the problems of the degraded load
  // the engine holds (its first problem is the cause). A copy: the engine
  // keeps its own.
  std::optional<Error> remote_observation_report();
  Status prefetch_targeted_book(std::string_view book_uuid);
  Result<CloudSyncRecoveryReceipt> targeted_repair(std::optional<std::string> reference,
                                                   bool full_inventory);
  Status run_v3_maintenance();
  Status record_checkpoint_debts();
  Status run_maintenance_task(std::string_view task);
  Result<CloudSyncRemoteOverview> remote_overview();
  Status reset_remote_log();
  Result<std::vector<CloudBookCatalogEntry>> load_catalog_books_since(std::optional<int64_t> since);
  Result<std::vector<CloudBookCatalogEntry>> load_book_catalog_entries(
      const std::vector<std::string>& book_uuids);
  Result<std::vector<CloudBookFileCatalogEntry>> load_book_file_entries(
      std::string_view book_uuid, std::optional<int64_t> limit);
  bool capability_query_b() const { return true; }
  Result<ScopePull<CatalogScopeEntries>> pull_catalog_entries(
      std::optional<std::string> known_fingerprint);
  Status commit_account_changes(const AccountScopeEntries& changes);
  Result<std::vector<CloudSyncPushRejection>> commit_changes_checked(
      const ChangedScopeEntries& changes);
  Result<ScopePull<AccountScopeEntries>> pull_account_entries(
      std::optional<std::string> known_fingerprint);
  Result<AccountScopeEntries> load_book_reading_state(std::string_view book_uuid,
                                                      std::optional<int64_t> since);
  Status commit_structured_changes(const StructuredScopeEntries& changes);
  Result<StructuredScopeEntries> load_structured_entries(std::optional<int64_t> since);
  Result<ScopePull<StructuredScopeEntries>> pull_structured_entries(
      std::optional<std::string> known_fingerprint);
  Result<StructuredScopeEntries> load_book_structured_records(std::string_view book_uuid,
                                                              std::optional<int64_t> since);
  Status commit_note_changes(const NotesScopeEntries& changes);
  Result<NotesScopeEntries> load_note_entries(std::optional<int64_t> since);
  Result<ScopePull<NotesScopeEntries>> pull_note_entries(
      std::optional<std::string> known_fingerprint);
  Result<NotesScopeEntries> load_book_note_records(std::string_view book_uuid,
                                                   std::optional<int64_t> since);
  Status commit_ask_book_changes(const AskBookScopeEntries& changes);
  Result<ScopePull<AskBookScopeEntries>> pull_ask_book_entries(
      std::optional<std::string> known_fingerprint);
  Result<AskBookScopeEntries> load_book_ask_book_records(std::string_view book_uuid,
                                                         std::optional<int64_t> since);
  Status commit_book_catalog_entry(const CloudBookCatalogEntry& entry);
  Status commit_book_file_catalog_entry(const CloudBookFileCatalogEntry& entry);
  Status commit_catalog_entries(const std::vector<CloudBookCatalogEntry>& books,
                                const std::vector<CloudBookFileCatalogEntry>& files);
  // A device's own catalog commit: each live book entry's upload time is
  // first moved past the log's newest record of its book where that one is
  // as new or newer (send_book_entries_after_log, which `sources` tells
  // the source here of each book held at the legacy conversion), and
  // `books` comes back as committed, so that the caller records what it sent.
  Result<std::vector<CloudSyncPushRejection>> commit_catalog_entries_checked(
      std::vector<CloudBookCatalogEntry>& books,
      const std::vector<CloudBookFileCatalogEntry>& files, const SourceExtensions& sources = {});
  // `held` as book_row_tombstones takes it.
  Status commit_book_row_deletions(const std::vector<BookRowDeletion>& rows, int64_t deleted_at,
                                   const std::optional<HeldAnnotations>& held = std::nullopt);
  Result<std::vector<std::string>> retire_content_objects(
      const std::vector<std::string>& references, int64_t now);

  // ---- Helpers of the operations ----

  // Probes the storage's capabilities once (under the capability lock) and
  // returns the context of checked copies.
  Result<EngineContext> build_engine_context();
  // Fails with the problem error while a degraded load is held; loads when
  // the state is not loaded.
  Status ensure_remote_state_loaded();
  // A copy of every record of the loaded state, in stored order.
  Result<std::vector<CloudFileBackedChangeRecord>> cached_records();
  // The records a commit works against: the loaded records, or a degraded
  // load's records unless one of its problems names this writer.
  Result<std::vector<CloudFileBackedChangeRecord>> authoritative_records();
  // Hands those records to `read` under the state's lock, without a copy.
  Status read_authoritative_records(
      const std::function<void(const std::vector<CloudFileBackedChangeRecord>&)>& read);
  // The records of one scope with its fingerprint; no records when the
  // known fingerprint is current.
  Result<ScopeRecords> load_scope_records(CloudSyncScope scope,
                                          std::optional<std::string> known_fingerprint);
  // Empties the targeted records and marks the state for reloading; the
  // records and heads stay as the start of the next load.
  Status invalidate_remote_state();
  // Forgets everything read of the remote log, the stored snapshot and the
  // listing cursors with it: the next load reads the log as a device that
  // never read it does. Nothing on the server changes.
  Status forget_remote_view();
  // Stores again, from the journal, each transaction document of the own
  // head (as the last load found it) that is gone or cut short on the
  // server (transaction_restore.h); the paths it could not restore come
  // back in `unrestorable`.
  Result<OwnTransactionRestore> restore_own_transactions();

  // Commits the records as one journalled commit and folds it into the
  // remote state; records the log already shows are dropped first.
  Status commit_scope_records(std::vector<CloudFileBackedChangeRecord> records);
  // Like commit_scope_records, but a record that cannot fit in a
  // transaction comes back as a rejection while the others are committed.
  Result<std::vector<CloudSyncPushRejection>> commit_scope_records_checked(
      std::vector<CloudFileBackedChangeRecord> records);

 private:
  FileBackedV3Store() = default;

  std::string writer_id_;
  std::string writer_epoch_;
  std::shared_ptr<storage::FileBackedStorageProvider> provider_;
  std::shared_ptr<CapabilityCache> capabilities_;
  std::shared_ptr<DatabaseState> database_state_;
  std::shared_ptr<TargetedRecordsCache> targeted_records_;
  std::shared_ptr<FileBackedV3StateStore> state_store_;
};

}  // namespace bq::sync::engine
