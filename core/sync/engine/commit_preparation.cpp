/*
 * Turns a list of change records into a frozen commit that is ready to be journalled and driven.
 * prepare_v3_commit takes the known head or a new one as its base, packs the records into
 * transactions numbered from the base's next sequence, and extends a copy of that head with their
 * references. The head's digest is computed last, once its contents are final.
 */
#include "core/sync/engine/commit_preparation.h"

#include <limits>

#include "core/sync/engine/commit_phases.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/uuid.h"

namespace bq::sync::engine {

namespace {

using records::CloudFileBackedV3WriterHead;

// The limit is tested before adding, since signed overflow is undefined: the maximum less 1, plus
// 5, gives the maximum.
int64_t saturating_add(int64_t value, uint64_t more) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (value >= 0 && more > static_cast<uint64_t>(kMax - value)) return kMax;
  return value + static_cast<int64_t>(more);
}

// The parents of the next head. Without compare-and-swap, a base whose own
// generation was never confirmed as an anchor and that lists several
// parents is an unpublished merge: the next head continues it.
std::vector<std::string> next_parents(const EngineContext& context,
                                      const records::CloudFileBackedV3KnownHead& known) {
  const CloudFileBackedV3WriterHead& base = known.head;
  if (!context.etag_compare_and_swap && !known.generation_metadata &&
      base.parent_generation_sha256s.size() >= 2) {
    return base.parent_generation_sha256s;
  }
  // A published base is the sole parent, named by its digest. A base of generation 0 was never
  // published and gives none.
  if (base.generation >= 1) return {base.content_sha256};
  return {};
}

}  // namespace

CloudFileBackedV3WriterHead new_writer_head(std::string_view writer_id,
                                            std::string_view writer_epoch, int64_t updated_at) {
  CloudFileBackedV3WriterHead head;
  head.format = std::string(records::kWriterHeadFormat);
  head.schema_version = records::kSchemaVersion;
  head.writer_id = std::string(writer_id);
  head.writer_epoch = std::string(writer_epoch);
  head.generation = 0;
  head.updated_at = updated_at;
  head.next_sequence = 1;
  // Comes after the assignments so that the digest covers the final fields.
  records::refresh_writer_head_digest(head);
  return head;
}

Result<PreparedCommit> prepare_v3_commit(
    const EngineContext& context, const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::set<records::CloudSyncEntityKey>* live_keys,
    const std::optional<records::CloudFileBackedV3KnownHead>& known_head, int64_t commit_time) {
  CloudFileBackedV3WriterHead base;
  std::vector<std::string> parents;
  if (known_head) {
    BQ_CHECK(log::validate_writer_head(known_head->head, context.writer_id));
    if (known_head->head.writer_epoch != context.writer_epoch) {
      return fail("writer_epoch_conflict");
    }
    base = known_head->head;
    parents = next_parents(context, *known_head);
  } else {
    base = new_writer_head(context.writer_id, context.writer_epoch, commit_time);
  }
  // A new id on every call: preparing the same records twice gives two different commits.
  const std::string commit_id = new_uuid_string();

  records::PackingInput input{
      records,    live_keys, commit_id, context.writer_id, context.writer_epoch, base.next_sequence,
      commit_time};
  auto packed = BQ_TRY(records::pack_v3_transactions(input, log::seal_v3_transaction));
  PreparedCommit prepared;
  prepared.rejected = std::move(packed.oversized_records);
  // Rejected records are still reported, but no head is built, so the generation does not advance
  // for nothing.
  if (packed.transactions.empty()) return prepared;

  CloudFileBackedV3WriterHead head = base;
  // From next_sequence 5, three transactions move it to 8.
  head.next_sequence = saturating_add(base.next_sequence, packed.transactions.size());
  for (const auto& frozen : packed.transactions) {
    // A transaction that touches several scopes joins the tail of each, and a scope new to the
    // head gets its entry here. The maximum keeps a watermark from going back.
    for (const CloudSyncScope scope : frozen.reference.scopes) {
      auto& entry = head.scopes.entries[scope];
      entry.tail.push_back(frozen.reference);
      entry.watermark = std::max(entry.watermark, frozen.reference.sequence);
    }
  }
  head.updated_at = commit_time;
  head.last_commit_id = commit_id;
  // Generation and parents are settled here, from the base's generation with a negative one taken
  // as 0, so the digest has to follow.
  BQ_CHECK(records::check_generation_transition(
      head, static_cast<uint64_t>(std::max<int64_t>(base.generation, 0)), std::move(parents)));
  records::refresh_writer_head_digest(head);

  CloudFileBackedV3FrozenCommit commit;
  commit.commit_id = commit_id;
  commit.writer_id = context.writer_id;
  commit.writer_epoch = context.writer_epoch;
  // Copied before the transactions are moved below. Rejected records are not among them.
  for (const auto& frozen : packed.transactions) {
    commit.source_records.insert(commit.source_records.end(), frozen.transaction.records.begin(),
                                 frozen.transaction.records.end());
  }
  commit.transactions = std::move(packed.transactions);
  commit.head = std::move(head);
  // Stays empty for a first commit, which has no stored head to replace.
  if (known_head) commit.previous_head_metadata = known_head->metadata;
  commit.stored_transaction_count = 0;
  commit.phase = std::string(kPhasePrepared);
  commit.created_at = commit_time;
  commit.updated_at = commit_time;
  prepared.commit = std::move(commit);
  return prepared;
}

}  // namespace bq::sync::engine
