// The engine's local bookkeeping for one sync account, kept in data.db: the
// frozen-commit journal, the maintenance debts (a writer's garbage
// collection, the content garbage collection, checkpoints), publication
// claims, provider listing cursors and the stored remote snapshot. Every
// row is read and written with the store's account key. One connection
// behind one lock serialises the operations; a holder that failed inside
// the lock leaves it poisoned, and every later operation is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_log_errors.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::engine {

using domain::CloudSyncScope;
using log::objects::CloudFileBackedV3ContentGcCandidate;

class FileBackedV3StateStore {
 public:
  // Takes over a connection to data.db; every transaction it opens begins
  // with BEGIN IMMEDIATE.
  FileBackedV3StateStore(db::Connection conn, std::string account_key);
  // Opens data.db as the store expects it: a busy timeout of 5000 ms and
  // IMMEDIATE as the default transaction mode.
  static Result<std::unique_ptr<FileBackedV3StateStore>> open(const std::filesystem::path& data_db,
                                                              std::string account_key);

  const std::string& account_key() const { return account_key_; }

  // The newest unfinished journal entry of the trimmed writer id; fails
  // with "writer_epoch_conflict" when it belongs to another epoch than the
  // trimmed argument.
  Result<std::optional<CloudFileBackedV3FrozenCommit>> load_frozen_commits(
      std::string_view writer_id, std::string_view writer_epoch);
  // Upserts the commit's row (the first row keeps its account, writer and
  // creation time), then drops the account's completed rows last written
  // more than a day before this commit's update time, except those holding
  // a transaction the commit's head still refers to.
  Status save_frozen_commit(const CloudFileBackedV3FrozenCommit& commit);
  // The transaction of the writer's newest journalled commit (completed or
  // not) that holds it; none when no row of the journal does.
  Result<std::optional<records::CloudFileBackedV3FrozenTransaction>> load_journalled_transaction(
      std::string_view writer_id, std::string_view transaction_id);
  Status complete_frozen_commit(const CloudFileBackedV3FrozenCommit& commit);

  // Paths under Brindlequay/v3/ joined to the writer's collection debt,
  // due within an hour and at the latest within a day of the first one.
  Status record_gc_paths(std::string_view writer_id, const std::vector<std::string>& paths,
                         int64_t now);
  // The first max(limit, 1) paths in ascending order.
  Result<std::vector<std::string>> list_gc_paths(std::string_view writer_id, uint64_t limit);
  Status remove_gc_path(std::string_view writer_id, std::string_view path, int64_t now);

  Status add_publication_claim(std::string_view writer_id, std::string_view publication_id,
                               const std::vector<std::string>& paths, int64_t now);
  Status remove_publication_claims(std::string_view writer_id, std::string_view publication_id);
  // Each claimed path once, ascending.
  Result<std::vector<std::string>> list_claimed_paths(std::string_view writer_id);

  // Announces the writer's pending collection debt as a sync intent.
  Status schedule_gc_maintenance(std::string_view writer_id, int64_t now);
  Status record_checkpoint_debt(std::string_view writer_id, CloudSyncScope scope,
                                std::string_view fingerprint, int64_t now);
  // Without a reason the debt is paid; with one it is parked.
  Status resolve_checkpoint_debt(std::string_view writer_id, std::optional<CloudSyncScope> scope,
                                 std::optional<std::string_view> blocked_reason, int64_t now);
  Result<bool> checkpoint_debt_blocked(std::string_view writer_id, CloudSyncScope scope,
                                       std::string_view fingerprint);

  // Current-layout content objects only; an object already marked keeps
  // its first marking.
  Status record_content_gc_candidates(
      const std::vector<CloudFileBackedV3ContentGcCandidate>& candidates, int64_t now);
  // Up to max(limit, 1) candidates eligible by now, in ascending path order.
  Result<std::vector<CloudFileBackedV3ContentGcCandidate>> list_due_content_gc_candidates(
      uint64_t limit, int64_t now);
  Status remove_content_gc_candidate(std::string_view path, int64_t now);
  Status schedule_content_gc_maintenance(int64_t now);

  // The cursor of the prefix while it belongs to the stored snapshot's
  // generation; none otherwise.
  Result<std::optional<std::string>> load_provider_delta_cursor(std::string_view prefix);
  // Moves a cursor forward within its generation (a new row has generation
  // 0, which no snapshot has); a blank or absent cursor deletes it.
  Status update_provider_delta_cursor(std::string_view prefix,
                                      std::optional<std::string_view> cursor, int64_t now);
  Result<std::optional<std::string>> load_remote_snapshot();
  // A new snapshot generation; every listing cursor but the pull cursors
  // is dropped.
  Status replace_remote_snapshot(std::string_view snapshot, int64_t now);
  // A new snapshot generation together with the cursor of one prefix.
  Status save_remote_snapshot(std::string_view snapshot, std::string_view prefix,
                              std::optional<std::string_view> cursor, int64_t now);
  // The snapshot and every cursor of the account, pull cursors included.
  Status delete_remote_snapshot();

 private:
  template <class F>
  auto with_connection(F&& f) -> decltype(f(std::declval<db::Connection&>()));

  PoisonedMutex<db::Connection> conn_;
  std::string account_key_;
};

template <class F>
auto FileBackedV3StateStore::with_connection(F&& f)
    -> decltype(f(std::declval<db::Connection&>())) {
  auto guard = conn_.lock_or_fail("cloud commit journal database lock poisoned");
  if (!guard) return fail(std::move(guard).error());
  return f(**guard);
}

// The error code of a stored snapshot that its reader refuses: the device's
// saved view of the log cannot be trusted, and nothing tells what of the
// records it holds as sent the log still has.
inline constexpr std::string_view kRemoteViewUnreadable = "remote_view_unreadable";

// The stored snapshot when `read` accepts it, none when none is stored. A
// snapshot that `read` refuses fails with kRemoteViewUnreadable (the
// reader's error as its cause) and stays stored: the caller queues what the
// device holds again before it drops the snapshot with its cursors
// (delete_remote_snapshot), so that a run that dies between the two steps
// leaves the next run the same refusal, never a fresh view that finds
// nothing wrong.
template <class Snapshot>
Result<std::optional<Snapshot>> load_trusted_remote_snapshot(
    FileBackedV3StateStore& store, const std::function<Result<Snapshot>(std::string_view)>& read) {
  auto text = BQ_TRY(store.load_remote_snapshot());
  if (!text) return std::optional<Snapshot>();
  auto snapshot = read(*text);
  if (snapshot) return std::optional<Snapshot>(std::move(*snapshot));
  Error refused(std::string(kRemoteViewUnreadable),
                "the saved view of the remote log is unreadable");
  refused.cause = std::make_shared<Error>(std::move(snapshot).error());
  return fail(std::move(refused));
}

}  // namespace bq::sync::engine
