/*
 * Decides when a scope of the own head is folded into a checkpoint, carries that out and keeps the
 * debt rows of the state store in step. The listing of due scopes feeds both the single-scope
 * checkpoint and the recording of debts, and the lineage fingerprint ties a parked debt to the
 * heads it was parked for. The shared database state is read and changed under its lock, while
 * checkpoints are written and snapshots saved from copies taken under it. Commit preparation uses
 * the same folding step first, then copies the state, or takes a separate path when the load was
 * degraded.
 */
#include "core/sync/engine/checkpoint_debts.h"

#include <string>

#include "core/json/text_format.h"
#include "core/sync/engine/checkpoint_writer.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/maintenance.h"
#include "core/sync/engine/scope_commit.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedV3HeadScope;
using records::CloudFileBackedV3KnownHead;
using records::CloudSyncScope;

// The scopes that record_checkpoint_debts goes through to settle debts. A scope left out here
// would not be settled by that walk.
constexpr CloudSyncScope kScopeOrder[] = {CloudSyncScope::Account, CloudSyncScope::Catalog,
                                          CloudSyncScope::Structured, CloudSyncScope::Notes,
                                          CloudSyncScope::AskBook};

int64_t now_secs() { return static_cast<int64_t>(unix_now_secs()); }

// Tells the one failure that parks a scope from the failures that are passed on to the caller.
bool is_too_large(const Error& error) {
  return find_error_record<domain::CloudFileBackedV3CheckpointTooLarge>(error) != nullptr;
}

Result<CommitBase> prepare_degraded_commit_base(const EngineContext& context, int64_t now,
                                                std::optional<CloudFileBackedV3KnownHead> copy,
                                                CommitBase base);

}  // namespace

// For one writer "w" in epoch "e" the hashed text is [["w","e",entry]]; with no entry for the
// scope at all it is []. The std::map gives writer-id order, so devices that know the same heads
// compute the same value.
std::string lineage_fingerprint(CloudSyncScope scope,
                                const std::map<std::string, CloudFileBackedV3KnownHead>& known) {
  std::string text = "[";
  bool first = true;
  for (const auto& [writer_id, known_head] : known) {
    const auto it = known_head.head.scopes.entries.find(scope);
    // A writer without an entry adds nothing, so its changes in other scopes leave this
    // fingerprint alone.
    if (it == known_head.head.scopes.entries.end()) continue;
    if (!first) text += ',';
    first = false;
    text += '[';
    // Ids are written as JSON strings, so a quote or comma inside one is not mistaken for a
    // boundary between fields.
    json::append_json_string(text, writer_id);
    text += ',';
    json::append_json_string(text, known_head.head.writer_epoch);
    text += ',';
    text += json::write(it->second);
    text += ']';
  }
  text += ']';
  return sha256_hex(text);
}

bool over_hard_limit(const CloudFileBackedV3HeadScope& scope) {
  // The count is tested first, which spares encoding a long tail. 127 references pass on to the
  // size test, 128 are over the limit at once.
  if (scope.tail.size() > kHardLimitTailReferences) return true;
  return records::transaction_refs_to_json(scope.tail).size() >= log::kMaxTransactionBytes;
}

Result<std::vector<DueCheckpointScope>> list_due_checkpoint_scopes(FileBackedV3Store& engine,
                                                                   int64_t now, bool hard_limit) {
  auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
  std::vector<DueCheckpointScope> due;
  if (!state->own_head) return due;
  // The scope map is ordered by scope, which is the scope order.
  for (const auto& [scope, entry] : state->own_head->head.scopes.entries) {
    if (!log::checkpoint_due(entry, now)) continue;
    if (hard_limit && !over_hard_limit(entry)) continue;
    // The fingerprint covers all known heads, not just the own one, so another writer's change to
    // the scope also brings a parked scope back into the list.
    std::string fingerprint = lineage_fingerprint(scope, state->known_heads);
    if (engine.state_store()) {
      const bool blocked = BQ_TRY(
          engine.state_store()->checkpoint_debt_blocked(engine.writer_id(), scope, fingerprint));
      if (blocked) continue;
    }
    due.push_back({scope, std::move(fingerprint)});
  }
  return due;
}

Status install_own_head(FileBackedV3Store& engine, const CloudFileBackedV3KnownHead& head) {
  std::string envelope;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    state->known_heads[engine.writer_id()] = head;
    state->own_head = head;
    // Counted after the insertion above, because this may be the writer's first head.
    state->remote_head_count = state->known_heads.size();
    log::rebuild_entity_projection(*state);
    // The snapshot text is made under the same lock as the change, so it shows one consistent
    // state. The store is written after the lock is released.
    envelope = log::remote_snapshot_to_json(*state);
  }
  if (!engine.state_store()) return {};
  return engine.state_store()->replace_remote_snapshot(envelope, now_secs());
}

Result<bool> create_scope_checkpoint(FileBackedV3Store& engine, int64_t now, bool hard_limit) {
  const std::vector<DueCheckpointScope> due =
      BQ_TRY(list_due_checkpoint_scopes(engine, now, hard_limit));
  if (due.empty()) return true;
  // One call folds one scope. Further due scopes are left to later calls.
  const CloudSyncScope scope = due.front().scope;
  const auto& store = engine.state_store();
  if (store) {
    // The debt is recorded before the check for a pending commit, so when that check stops the
    // checkpoint the scope is still on record as due.
    BQ_CHECK(
        store->record_checkpoint_debt(engine.writer_id(), scope, due.front().fingerprint, now));
    const auto pending =
        BQ_TRY(store->load_frozen_commits(engine.writer_id(), engine.writer_epoch()));
    if (pending) return fail("checkpoint_waiting_for_pending_commit");
  }
  std::optional<CloudFileBackedV3KnownHead> own;
  std::vector<records::CloudFileBackedChangeRecord> records;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    // Head and records are copied under one lock, so they belong together, and the checkpoint can
    // be written without holding it.
    own = state->own_head;
    for (const auto& record : state->records) {
      if (record.scope == scope) records.push_back(record);
    }
  }
  // The lock was released after the listing, so the own head may be gone by now.
  if (!own) return true;
  const EngineContext context = BQ_TRY(engine.build_engine_context());
  auto written = write_checkpoint(context, *own, records, now, 1, scope);
  if (!written) {
    if (is_too_large(written.error())) {
      // Without a store there is nowhere to park the scope, so the failure goes to the caller.
      // With a store the reason is saved with the debt, and the scope stays off the list until its
      // fingerprint changes.
      if (!store) return fail(std::move(written).error());
      const std::string reason = written.error().display();
      BQ_CHECK(store->resolve_checkpoint_debt(engine.writer_id(), scope, reason, now));
      return true;
    }
    auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    // After any other failure the state no longer counts as loaded, and record_checkpoint_debts
    // leaves the debts alone while that is so.
    state->loaded = false;
    return fail(std::move(written).error());
  }
  if (!*written) return false;
  // The head is installed before the debt is cleared. If saving the snapshot fails, the debt
  // remains.
  BQ_CHECK(install_own_head(engine, **written));
  if (store) BQ_CHECK(store->resolve_checkpoint_debt(engine.writer_id(), scope, std::nullopt, now));
  return true;
}

Status FileBackedV3Store::record_checkpoint_debts() {
  if (!state_store_) return {};
  {
    auto state = BQ_TRY(records::lock_v3_database_state(*database_state_));
    // Without a loaded state there is no telling which scopes are due, and going on could clear
    // debts that still stand.
    if (!state->loaded) return {};
  }
  const int64_t now = now_secs();
  const auto due = BQ_TRY(list_due_checkpoint_scopes(*this, now, false));
  for (const DueCheckpointScope& entry : due) {
    BQ_CHECK(state_store_->record_checkpoint_debt(writer_id_, entry.scope, entry.fingerprint, now));
  }
  std::vector<CloudSyncScope> settled;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(*database_state_));
    // Checked again because the lock was released while the debts were written.
    if (state->loaded) {
      for (CloudSyncScope scope : kScopeOrder) {
        if (state->own_head) {
          const auto& entries = state->own_head->head.scopes.entries;
          const auto it = entries.find(scope);
          // Due is tested afresh instead of taken from the list above, because that list omits
          // parked scopes. Judged by the list, a parked scope would look settled and lose its
          // debt. Without an own head each scope counts as settled.
          if (it != entries.end() && log::checkpoint_due(it->second, now)) continue;
        }
        settled.push_back(scope);
      }
    }
  }
  for (CloudSyncScope scope : settled) {
    BQ_CHECK(state_store_->resolve_checkpoint_debt(writer_id_, scope, std::nullopt, now));
  }
  // With no scope given, this clears the writer's debt that names none, such as the row
  // checkpoint:w beside checkpoint:w:notes.
  BQ_CHECK(state_store_->resolve_checkpoint_debt(writer_id_, std::nullopt, std::nullopt, now));
  return state_store_->schedule_gc_maintenance(writer_id_, now);
}

Status FileBackedV3Store::run_maintenance_task(std::string_view task) {
  const int64_t now = now_secs();
  // Returns before the remote state is loaded, so this task makes no storage calls.
  if (task == "content_gc") return {};
  BQ_CHECK(ensure_remote_state_loaded());
  std::optional<CloudFileBackedV3KnownHead> own;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(*database_state_));
    own = state->own_head;
  }
  const EngineContext context = BQ_TRY(build_engine_context());
  if (task == "checkpoint") {
    const bool done = BQ_TRY(create_scope_checkpoint(*this, now, false));
    if (!done) return fail("checkpoint_lineage_unresolved");
    // The checkpoint folded at most one scope, so the debts are brought up to date for those that
    // are still due.
    return record_checkpoint_debts();
  }
  // Reached by every task name other than the two handled above.
  BQ_CHECK(retire_old_generations(context, own, now));
  return delete_gc_debt_paths(context, own, now);
}

Result<CommitBase> prepare_commit_base(FileBackedV3Store& engine, const EngineContext& context,
                                       int64_t now) {
  // The status is kept instead of returned at once, since a degraded load may still have left
  // enough to commit from.
  const Status loaded = engine.ensure_remote_state_loaded();
  std::optional<CloudFileBackedV3KnownHead> copy;
  CommitBase degraded_base;
  bool degraded = false;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    if (state->degraded) {
      degraded = true;
      const LoadProblemList& problems = state->degraded->problems;
      for (const LoadProblem& problem : *problems) {
        // Trouble in another writer's log is tolerated, but a commit cannot build on an own log
        // that could not be read.
        if (problem.writer_id == context.writer_id) return fail(problem_error(problems));
      }
      for (const auto& head : state->degraded->heads) {
        if (head.head.writer_id == context.writer_id) copy = head;
      }
      degraded_base.records = state->degraded->records;
    }
  }
  if (!degraded) {
    if (!loaded) return fail(loaded.error());
    bool pending = false;
    if (context.state_store) {
      pending =
          BQ_TRY(context.state_store->load_frozen_commits(context.writer_id, context.writer_epoch))
              .has_value();
    }
    // With a store, a scope that is merely due waits for maintenance and just one over the hard
    // limit is folded here. Without a store no debt can be recorded, so the first due scope is
    // folded. A pending commit skips the step, as create_scope_checkpoint would fail on it and
    // block the commit.
    if (!pending) BQ_TRY(create_scope_checkpoint(engine, now, context.state_store != nullptr));
    // Locked anew after the fold, so the base holds the head and checkpoint hashes that the fold
    // installed.
    auto state = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    CommitBase base;
    base.own_head = state->own_head;
    base.known_transaction_ids = {state->known_transaction_ids.begin(),
                                  state->known_transaction_ids.end()};
    base.known_checkpoint_hashes = {state->known_checkpoint_hashes.begin(),
                                    state->known_checkpoint_hashes.end()};
    base.records = state->records;
    return base;
  }
  return prepare_degraded_commit_base(context, now, std::move(copy), std::move(degraded_base));
}

namespace {

// A commit from a degraded load works against the own head as it is stored
// now, read in full, and the records that the degraded load did read.
Result<CommitBase> prepare_degraded_commit_base(const EngineContext& context, int64_t now,
                                                std::optional<CloudFileBackedV3KnownHead> copy,
                                                CommitBase base) {
  std::optional<CloudFileBackedV3KnownHead> current;
  // With compare-and-swap the writer's head is fetched directly. Otherwise its stored generations
  // are listed, starting from the copy, and the last one is taken.
  if (context.etag_compare_and_swap) {
    current = BQ_TRY(fetch_writer_head(context, context.writer_id));
  } else {
    std::map<std::string, CloudFileBackedV3KnownHead> seed;
    if (copy) seed.emplace(context.writer_id, *copy);
    std::vector<LoadProblem> problems;
    const auto heads =
        BQ_TRY(list_head_generations(context, seed, /*merge=*/false, context.writer_id, &problems));
    if (!problems.empty()) {
      return fail(problem_error(std::make_shared<const std::vector<LoadProblem>>(problems)));
    }
    if (!heads.empty()) current = heads.back();
  }
  // If the load saw generation 5 and storage now answers with 4 or nothing, the answer is out of
  // date. A commit built on it would drop what generation 5 added, so it is refused.
  if (copy && (!current || current->head.generation < copy->head.generation)) {
    return fail(log::referenced_object_missing(copy->metadata.path, true));
  }
  // Neither the load nor storage knows an own head, so the base carries none, just the records the
  // load did read.
  if (!current) return base;

  auto collected = BQ_TRY(collect_head_records(*context.provider, current->head, {}, {}));
  bool pending = false;
  if (context.state_store) {
    pending =
        BQ_TRY(context.state_store->load_frozen_commits(context.writer_id, context.writer_epoch))
            .has_value();
  }
  if (!pending) {
    for (const auto& [scope, entry] : current->head.scopes.entries) {
      // On this path a scope must be over the hard limit whether or not there is a store.
      if (!log::checkpoint_due(entry, now) || !over_hard_limit(entry)) continue;
      auto written = BQ_TRY(write_checkpoint(context, *current, collected.records, now, 1, scope));
      if (written) current = std::move(*written);
      // The loop walks the map inside current, which the line above may have replaced, so it must
      // not take another step.
      break;
    }
  }
  // The known transaction ids and checkpoint hashes stay empty on this path.
  append_records(base.records, std::move(collected.records));
  base.own_head = std::move(current);
  return base;
}

}  // namespace

}  // namespace bq::sync::engine
