// The scope commit: records become one journalled commit on top of the
// writer's head, driven through its phases, then folded into the cached
// remote state; and the resume of a commit that an earlier run left in the
// journal.
#include "core/sync/engine/scope_commit.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/json/record.h"
#include "core/sync/engine/checkpoint_debts.h"
#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/commit_preparation.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/engine/remote_state_load.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/error_record.h"

namespace bq::sync::engine {

using records::CloudFileBackedV3TransactionRef;
using records::CloudSyncEntityKey;

// Both commit entry points follow one order: attach link changes, empty the targeted records,
// prepare a base, drop what it already shows, finish any journalled commit, then journal and drive
// the new one. Folding then reads from the published head what the base and the driven commits do
// not already account for, and updates the shared remote state under its lock. Remote reads and
// the snapshot save stay outside that lock. The plain entry point fails on an oversized record,
// while the checked one reports rejections and commits what remains.
Result<CollectedHeadRecords> collect_head_records(
    storage::FileBackedStorageProvider& provider, const records::CloudFileBackedV3WriterHead& head,
    const std::set<std::string>& known_transaction_ids,
    const std::set<std::string>& known_checkpoint_hashes) {
  // Checked before any read, because the loops below follow the references in the head as they
  // stand.
  BQ_CHECK(log::validate_writer_head(head, head.writer_id));
  CollectedHeadRecords collected;
  // Keyed by transaction id, so a transaction listed in the tails of several scopes is read once.
  // The pointers refer into head, and the reads run in id order, not in sequence order.
  std::map<std::string, const CloudFileBackedV3TransactionRef*> unknown;
  for (const auto& [scope, entry] : head.scopes.entries) {
    // A checkpoint whose hash is known was read before, so its records are not added a second
    // time.
    if (entry.checkpoint && !known_checkpoint_hashes.contains(entry.checkpoint->sha256)) {
      auto checkpoint = BQ_TRY(read_checkpoint_document(provider, *entry.checkpoint, head.writer_id,
                                                        head.writer_epoch, scope));
      append_records(collected.records, std::move(checkpoint.records));
      collected.checkpoint_hashes.push_back(entry.checkpoint->sha256);
    }
    for (const auto& ref : entry.tail) {
      if (!known_transaction_ids.contains(ref.transaction_id)) {
        unknown.emplace(ref.transaction_id, &ref);
      }
    }
  }
  for (const auto& [id, ref] : unknown) {
    auto transaction = BQ_TRY(read_transaction_document(provider, *ref, &head));
    // Copied, not moved, because the whole transaction is kept as well.
    collected.records.insert(collected.records.end(), transaction.records.begin(),
                             transaction.records.end());
    collected.transactions.push_back(std::move(transaction));
  }
  return collected;
}

// Moves the records and leaves the source empty. The two vectors must be different objects, since
// a vector cannot insert a range of its own elements.
void append_records(std::vector<records::CloudFileBackedChangeRecord>& target,
                    std::vector<records::CloudFileBackedChangeRecord>&& more) {
  target.insert(target.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  more.clear();
}

namespace {

using RelationSet = std::set<std::pair<CloudSyncEntityKey, records::CloudFileBackedRelationKind>>;

// A set, so the order of relations and repeated entries make no difference when two records are
// compared.
RelationSet live_relations(const CloudFileBackedChangeRecord& record) {
  RelationSet out;
  for (const auto& relation : records::entity_live_relations(record)) {
    out.emplace(relation.target, relation.kind);
  }
  return out;
}

}  // namespace

// Returns the entities whose live relations the commit alters. It works on a copy with link
// changes attached, so the caller still has to attach them to its own records.
std::set<CloudSyncEntityKey> merge_projection_changes(
    const std::vector<CloudFileBackedChangeRecord>& commit,
    const std::vector<CloudFileBackedChangeRecord>& authoritative) {
  std::vector<CloudFileBackedChangeRecord> linked = commit;
  records::attach_link_changes(linked, authoritative);
  records::EntityProjection projection = records::project_entity_relations(authoritative);
  std::set<CloudSyncEntityKey> changed;
  for (auto& record : linked) {
    const CloudSyncEntityKey key = record.key();
    // An entity not yet in the projection starts with no relations, so a new record without live
    // relations does not count as changed.
    RelationSet before;
    if (const auto it = projection.find(key); it != projection.end()) {
      before = live_relations(it->second);
    }
    if (before != live_relations(record)) changed.insert(key);
    // Later records of the same entity are compared with this one, not with the old state. If a
    // commit adds a link and then removes it, the key is still returned. The key was copied above
    // because the record is moved here.
    projection[key] = std::move(record);
  }
  return changed;
}

// Returns the newest change time, or 0 for an empty list.
int64_t commit_time_of(const std::vector<CloudFileBackedChangeRecord>& records) {
  int64_t time = 0;
  bool any = false;
  for (const auto& record : records) {
    const int64_t t = records::change_time(record);
    // The flag lets the first time replace the initial 0, so times of -5 and -3 give -3.
    if (!any || t > time) time = t;
    any = true;
  }
  return time;
}

// Removes records that would write what the base already ends with. The base must stay unchanged
// meanwhile, because the map points into it.
void drop_records_already_shown(std::vector<CloudFileBackedChangeRecord>& records,
                                const std::vector<CloudFileBackedChangeRecord>& base,
                                const std::set<CloudSyncEntityKey>& link_changed) {
  std::map<std::pair<CloudSyncScope, CloudSyncEntityKey>, const CloudFileBackedChangeRecord*> last;
  // Later records overwrite earlier ones, so the comparison is with the last record per scope and
  // entity. If the base holds P at time 100 and then Q at 105, an incoming P at 100 is kept.
  for (const auto& record : base) last[{record.scope, record.key()}] = &record;
  std::erase_if(records, [&](const CloudFileBackedChangeRecord& record) {
    const CloudSyncEntityKey key = record.key();
    // A record whose links changed is kept even when its time and payload match.
    if (link_changed.contains(key)) return false;
    const auto it = last.find({record.scope, key});
    if (it == last.end()) return false;
    // Both must match: the same payload with a newer change time is still committed.
    return records::change_time(*it->second) == records::change_time(record) &&
           it->second->payload.value == record.payload.value;
  });
}

namespace {

// The order counts: the same records in another order are not the same commit.
bool same_records(const std::vector<CloudFileBackedChangeRecord>& a,
                  const std::vector<CloudFileBackedChangeRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!json::equal(a[i], b[i])) return false;
  }
  return true;
}

// A plain cast of a value above the int64 maximum would come out negative, so such values are held
// at the maximum.
int64_t saturated(uint64_t value) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(value, kMax));
}

// The error carries a structured record beside its code and text, so callers can read the entity
// and both sizes without parsing the message.
Error payload_too_large(const records::CloudFileBackedV3OversizedRecord& rejected) {
  domain::CloudSyncEntityPayloadTooLarge failure{rejected.entity_key.entity_type,
                                                 rejected.entity_key.entity_uuid,
                                                 rejected.actual_bytes, rejected.max_bytes};
  Error error(std::string(kEntityPayloadTooLarge), failure.display());
  return with_error_record(std::move(error), std::move(failure));
}

// Deleted entities are left out. The checked commit passes this set to the preparation step, while
// the plain one passes null.
std::set<CloudSyncEntityKey> live_entity_index(
    const std::vector<CloudFileBackedChangeRecord>& authoritative) {
  std::set<CloudSyncEntityKey> live;
  for (const auto& [key, record] : records::project_entity_relations(authoritative)) {
    if (!record.deleted_at) live.insert(key);
  }
  return live;
}

// What the commits driven by one call leave to fold into the remote state.
struct DrivenCommits {
  // Receipts and records add up over several commits, but published keeps the last head added, so
  // commits must be added in the order they were driven.
  std::vector<CloudFileBackedV3TransactionRef> receipts;
  std::vector<CloudFileBackedChangeRecord> source_records;
  std::optional<CloudFileBackedV3KnownHead> published;

  void add(const FrozenCommitOutcome& outcome,
           const std::vector<CloudFileBackedChangeRecord>& records) {
    receipts.insert(receipts.end(), outcome.content_receipts.begin(),
                    outcome.content_receipts.end());
    source_records.insert(source_records.end(), records.begin(), records.end());
    published = outcome.head;
  }
};

// The head a new commit builds on after an unfinished journalled commit
// was driven to its end: the head it published, or, where heads are
// published through anchors, this writer's newest listed generation.
Result<std::optional<CloudFileBackedV3KnownHead>> head_after_recovery(
    const EngineContext& context, const FrozenCommitOutcome& outcome) {
  // With compare-and-swap, the head just published is the one to build on. Otherwise the
  // generations are listed again, seeded with that head, and the lookup fails if this writer has
  // none, so a success holds a head.
  if (context.etag_compare_and_swap) return std::optional(outcome.head);
  std::map<std::string, CloudFileBackedV3KnownHead> seed{{context.writer_id, outcome.head}};
  const auto heads = BQ_TRY(list_head_generations(context, seed, /*merge=*/false,
                                                  std::string_view(context.writer_id), nullptr));
  for (const auto& known : heads) {
    if (known.head.writer_id == context.writer_id) return std::optional(known);
  }
  return fail("v3 authoritative frontier missing after journal recovery");
}

}  // namespace

// Folds the published head and what the driven commits carried into the
// remote state. The remote commit stands whatever happens here: when the
// snapshot save fails, the updated in-memory state is kept (a reload would
// only read the same head again) and the save error is returned.
static Status fold_into_remote_state(FileBackedV3Store& engine, const EngineContext& context,
                                     const CommitBase& base, const DrivenCommits& driven) {
  // The callers make sure that published is set before they fold.
  const CloudFileBackedV3KnownHead& published = *driven.published;
  std::set<std::string> known = base.known_transaction_ids;
  // The records of the driven commits are already in memory as source records. Marking their ids
  // as known keeps them from being read back and added twice.
  for (const auto& receipt : driven.receipts) known.insert(receipt.transaction_id);
  // Runs before the lock is taken, so that provider reads do not hold up other users of the state.
  auto collected = BQ_TRY(
      collect_head_records(*context.provider, published.head, known, base.known_checkpoint_hashes));
  FileBackedV3RemoteState saved;
  {
    auto guard = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
    FileBackedV3RemoteState& state = *guard;
    // A degraded load takes the new records and the new head, and then returns without saving a
    // snapshot.
    if (state.degraded) {
      DegradedLoad& degraded = *state.degraded;
      append_records(degraded.records, std::move(collected.records));
      degraded.records.insert(degraded.records.end(), driven.source_records.begin(),
                              driven.source_records.end());
      // The old head of this writer goes first, so that the list does not hold two heads for it.
      std::erase_if(degraded.heads, [&](const CloudFileBackedV3KnownHead& head) {
        return head.head.writer_id == engine.writer_id();
      });
      degraded.heads.push_back(published);
      return {};
    }
    // Going through a set removes duplicates and leaves the saved list sorted.
    std::set<std::string> ids(state.known_transaction_ids.begin(),
                              state.known_transaction_ids.end());
    // The collected transactions do not include the driven ones, which were skipped as known, so
    // their ids are added here.
    for (const auto& receipt : driven.receipts) ids.insert(receipt.transaction_id);
    for (const auto& transaction : collected.transactions) ids.insert(transaction.transaction_id);
    state.known_transaction_ids.assign(ids.begin(), ids.end());
    std::set<std::string> hashes(state.known_checkpoint_hashes.begin(),
                                 state.known_checkpoint_hashes.end());
    hashes.insert(collected.checkpoint_hashes.begin(), collected.checkpoint_hashes.end());
    state.known_checkpoint_hashes.assign(hashes.begin(), hashes.end());
    append_records(state.records, std::move(collected.records));
    state.records.insert(state.records.end(), driven.source_records.begin(),
                         driven.source_records.end());
    // The overview predates the records just added, so it is dropped.
    state.overview.reset();
    state.known_heads[engine.writer_id()] = published;
    state.own_head = published;
    // The count of the heads the saved view holds, this writer's first
    // head included: a count left at the other writers' made the saved view
    // unreadable, so the next run started from no view and could not tell
    // a log put back to a copy from before this writer's first commit.
    state.remote_head_count = state.known_heads.size();
    // Must follow the appends above, since the projection has to take in the new records.
    log::rebuild_entity_projection(state);
    // A copy of the saved part, so that the save runs without the lock.
    if (engine.state_store()) static_cast<log::CloudFileBackedV3RemoteSnapshot&>(saved) = state;
  }
  return save_snapshot_without_cursor(engine.state_store().get(), saved);
}

// Drives a journalled commit to its end. Without a state store, or with nothing pending for this
// writer and epoch, it succeeds and does nothing.
Status FileBackedV3Store::resume_pending_commit() {
  const EngineContext context = BQ_TRY(build_engine_context());
  if (!context.state_store) return {};
  auto pending =
      BQ_TRY(context.state_store->load_frozen_commits(context.writer_id, context.writer_epoch));
  if (!pending) return {};
  BQ_CHECK(validate_frozen_commit_for(context, *pending));
  // Just a bool is taken out of the guarded state, so the lock is not held while the commit is
  // driven.
  const bool own_head_known =
      BQ_TRY(records::lock_v3_database_state(database_state()))->own_head.has_value();
  BQ_TRY(drive_frozen_commit(context, std::move(*pending), /*resume=*/true, own_head_known));
  // There is no commit base here to fold onto, so the cached state is invalidated instead of
  // updated.
  return invalidate_remote_state();
}

namespace {

Status empty_targeted_records(FileBackedV3Store& engine) {
  // Declared before the guard, so it is destroyed after it: the lock covers the swap, and the old
  // entries are freed once it is released.
  std::map<std::string, BookRecords> dropped;
  auto guard = BQ_TRY(records::lock_v3_targeted_records(engine.targeted_records()));
  dropped.swap(*guard);
  return {};
}

}  // namespace

// Commits all the records or returns an error. An empty call returns at once and does not resume a
// pending commit either.
Status FileBackedV3Store::commit_scope_records(std::vector<CloudFileBackedChangeRecord> records) {
  if (records.empty()) return {};
  const auto authoritative = BQ_TRY(authoritative_records());
  // Compared with the authoritative records before the base is prepared, so the later drop can
  // tell which entities must stay for their links.
  const auto link_changed = merge_projection_changes(records, authoritative);
  records::attach_link_changes(records, authoritative);
  // Emptied before the commit writes anything, so a commit that fails midway does not leave the
  // earlier entries behind.
  BQ_CHECK(empty_targeted_records(*this));
  // Taken before any record is dropped, so it reflects the newest change among all the records
  // handed in.
  const int64_t commit_time = commit_time_of(records);
  const EngineContext context = BQ_TRY(build_engine_context());
  const CommitBase base = BQ_TRY(prepare_commit_base(*this, context, commit_time));
  drop_records_already_shown(records, base.records, link_changed);
  // With nothing new to write, a commit left in the journal is still finished.
  if (records.empty()) return resume_pending_commit();

  std::optional<CloudFileBackedV3KnownHead> head = base.own_head;
  DrivenCommits driven;
  if (context.state_store) {
    auto pending =
        BQ_TRY(context.state_store->load_frozen_commits(context.writer_id, context.writer_epoch));
    if (pending) {
      BQ_CHECK(validate_frozen_commit_for(context, *pending));
      // The comparison and the copy below must come before pending is moved into the drive.
      const bool same = same_records(pending->source_records, records);
      std::vector<CloudFileBackedChangeRecord> carried = pending->source_records;
      const auto outcome = BQ_TRY(drive_frozen_commit(context, std::move(*pending), /*resume=*/true,
                                                      base.own_head.has_value()));
      // The caller has repeated the interrupted commit, so finishing it was the whole job.
      // Preparing the records again would write them twice.
      if (same) {
        driven.add(outcome, carried);
        return fold_into_remote_state(*this, context, base, driven);
      }
      // The new commit goes on top of the recovered one. The recovered commit is not added to
      // driven, so its transactions are read back from the head during the fold.
      head = BQ_TRY(head_after_recovery(context, outcome));
    }
  }

  auto prepared = BQ_TRY(prepare_v3_commit(context, records, nullptr, head, commit_time));
  // One oversized record stops the call before the new commit is journalled or published. A
  // pending commit driven above stays published.
  if (!prepared.rejected.empty()) return fail(payload_too_large(prepared.rejected.front()));
  if (!prepared.commit) return fail("v3 commit requires at least one record");
  // Saved before the first phase runs, so that an interrupted commit can be found and resumed by a
  // later call.
  if (context.state_store) BQ_CHECK(context.state_store->save_frozen_commit(*prepared.commit));
  // Copied because the commit is moved into the drive, while the fold still needs its records.
  std::vector<CloudFileBackedChangeRecord> carried = prepared.commit->source_records;
  const auto outcome = BQ_TRY(drive_frozen_commit(context, std::move(*prepared.commit),
                                                  /*resume=*/false, base.own_head.has_value()));
  driven.add(outcome, carried);
  return fold_into_remote_state(*this, context, base, driven);
}

// Reports oversized records to the caller instead of failing the call, and commits the ones that
// were accepted.
Result<std::vector<CloudSyncPushRejection>> FileBackedV3Store::commit_scope_records_checked(
    std::vector<CloudFileBackedChangeRecord> records) {
  std::vector<CloudSyncPushRejection> rejections;
  if (records.empty()) return rejections;
  std::set<CloudSyncEntityKey> requested;
  // Taken before link changes are attached, so rejections can be matched later against the
  // entities the caller passed in.
  for (const auto& record : records) requested.insert(record.key());
  const auto authoritative = BQ_TRY(authoritative_records());
  const auto live = live_entity_index(authoritative);
  const auto link_changed = merge_projection_changes(records, authoritative);
  records::attach_link_changes(records, authoritative);
  BQ_CHECK(empty_targeted_records(*this));
  const int64_t commit_time = commit_time_of(records);
  const EngineContext context = BQ_TRY(build_engine_context());
  const CommitBase base = BQ_TRY(prepare_commit_base(*this, context, commit_time));
  drop_records_already_shown(records, base.records, link_changed);
  if (records.empty()) {
    BQ_CHECK(resume_pending_commit());
    return rejections;
  }
  // Sorted after the drop, so just the records that will be written are put in dependency order
  // before preparation.
  records = log::order_records_by_dependency(records);

  std::optional<CloudFileBackedV3KnownHead> head = base.own_head;
  DrivenCommits driven;
  if (context.state_store) {
    auto pending =
        BQ_TRY(context.state_store->load_frozen_commits(context.writer_id, context.writer_epoch));
    if (pending) {
      BQ_CHECK(validate_frozen_commit_for(context, *pending));
      std::vector<CloudFileBackedChangeRecord> carried = pending->source_records;
      const auto outcome = BQ_TRY(drive_frozen_commit(context, std::move(*pending), /*resume=*/true,
                                                      base.own_head.has_value()));
      head = BQ_TRY(head_after_recovery(context, outcome));
      // The recovered commit is added even when its records differ from the request, so the fold
      // takes its records from memory.
      driven.add(outcome, carried);
      // Where heads are published through anchors, the listed head can differ from the one the
      // drive returned, so the listed one is folded.
      driven.published = head;
      // Records are matched one by one here, not as whole lists: with A and B pending, a request
      // for B and C leaves C to commit.
      std::erase_if(records, [&](const CloudFileBackedChangeRecord& record) {
        return std::any_of(carried.begin(), carried.end(),
                           [&](const auto& c) { return json::equal(c, record); });
      });
      // The recovered commit carried everything that was asked for, so it is folded and no new
      // commit is prepared.
      if (records.empty()) {
        BQ_CHECK(fold_into_remote_state(*this, context, base, driven));
        return rejections;
      }
    }
  }

  auto prepared = BQ_TRY(prepare_v3_commit(context, records, &live, head, commit_time));
  // There may be no commit, for instance when all the records were rejected. Any recovered commit
  // must then still be folded.
  if (prepared.commit) {
    if (context.state_store) BQ_CHECK(context.state_store->save_frozen_commit(*prepared.commit));
    std::vector<CloudFileBackedChangeRecord> carried = prepared.commit->source_records;
    const auto outcome = BQ_TRY(drive_frozen_commit(context, std::move(*prepared.commit),
                                                    /*resume=*/false, base.own_head.has_value()));
    driven.add(outcome, carried);
  } else if (!driven.published) {
    // Nothing was driven, so the base head is used. It may be empty for a writer without a head,
    // and the fold is then skipped.
    driven.published = head;
  }
  if (driven.published) BQ_CHECK(fold_into_remote_state(*this, context, base, driven));

  for (const auto& rejected : prepared.rejected) {
    // Rejections of entities outside the caller's own list are left out of the answer.
    if (!requested.contains(rejected.entity_key)) continue;
    // A record refused because of its parent gets the dependency code, and one refused for its own
    // size gets the entity code.
    rejections.push_back({rejected.entity_key.entity_type, rejected.entity_key.entity_uuid,
                          std::string(rejected.rejected_parent ? kDependencyPayloadTooLarge
                                                               : kEntityPayloadTooLarge),
                          saturated(rejected.actual_bytes), saturated(rejected.max_bytes)});
  }
  return rejections;
}

}  // namespace bq::sync::engine
