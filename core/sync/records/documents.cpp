/*
 * Builds, encodes, decodes and packs the stored documents of the sync log. The drift checks encode
 * a decoded document again and compare the result with the stored bytes. Packing takes a commit's
 * records in the given order, fills one transaction at a time up to the byte limit and passes it
 * to a finisher supplied by the caller. Nothing is kept between calls; the running state of a
 * packing lives in local variables.
 */
#include "core/sync/records/documents.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "core/sync/records/entity_projection.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"

namespace bq::sync::records {

CloudFileBackedV3Transaction new_transaction_v3_document(std::string commit_id,
                                                         std::string writer_id,
                                                         std::string writer_epoch, int64_t sequence,
                                                         int64_t created_at) {
  CloudFileBackedV3Transaction t;
  t.format = kTransactionFormat;
  t.schema_version = kSchemaVersion;
  t.transaction_id = new_uuid_string();
  t.commit_id = std::move(commit_id);
  t.writer_id = std::move(writer_id);
  t.writer_epoch = std::move(writer_epoch);
  t.sequence = sequence;
  t.created_at = created_at;
  return t;
}

std::string encode_transaction(const CloudFileBackedV3Transaction& transaction) {
  return json::write(transaction);
}

void append_transaction(std::string& out, const CloudFileBackedV3Transaction& transaction) {
  json::Codec<CloudFileBackedV3Transaction>::write(out, transaction);
}

std::string encode_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint) {
  return json::write(checkpoint);
}

// Checks the shape, not the meaning: a document with another format string still decodes, so a
// caller that cares has to compare format and schema_version itself.
Result<CloudFileBackedV3Transaction> transaction_from_json(std::string_view bytes) {
  return json::read_text<CloudFileBackedV3Transaction>(bytes);
}

Result<CloudFileBackedV3Checkpoint> checkpoint_from_json(std::string_view bytes) {
  return json::read_text<CloudFileBackedV3Checkpoint>(bytes);
}

Result<CloudFileBackedV3FrozenTransaction> frozen_transaction_from_json(std::string_view text) {
  return json::read_text<CloudFileBackedV3FrozenTransaction>(text);
}

std::optional<std::string> canonical_drift_line(std::string_view referenced_path,
                                                std::string_view canonical,
                                                std::string_view stored) {
  if (canonical == stored) return std::nullopt;
  return fmt::format("cloud_sync v3 canonical_encoding_drift reference_hash={}",
                     sha256_hex(referenced_path));
}

namespace {
void report_drift(std::string_view referenced_path, std::string_view canonical,
                  std::string_view stored) {
  if (auto line = canonical_drift_line(referenced_path, canonical, stored)) {
    bq::log::write_verbatim(*line);
  }
}
}  // namespace

void check_transaction_drift(std::string_view referenced_path,
                             const CloudFileBackedV3Transaction& transaction,
                             std::string_view stored) {
  // The transaction has to be the one decoded from these stored bytes, or the line would say
  // nothing about the encoding.
  report_drift(referenced_path, encode_transaction(transaction), stored);
}

void check_checkpoint_drift(std::string_view referenced_path,
                            const CloudFileBackedV3Checkpoint& checkpoint,
                            std::string_view stored) {
  report_drift(referenced_path, encode_checkpoint(checkpoint), stored);
}

std::vector<EntityRelation> entity_parent_relation(const CloudFileBackedChangeRecord& record) {
  return entity_live_relations(record);
}

namespace {

// Stays at the largest value instead of adding one, because signed overflow is undefined
// behaviour.
int64_t next_sequence(int64_t sequence) {
  return sequence == std::numeric_limits<int64_t>::max() ? sequence : sequence + 1;
}

}  // namespace

// Greedy: a closed transaction is not reopened, so a small record does not fill an earlier gap. A
// finisher error ends the packing, and transactions finished before it are not returned.
Result<CloudFileBackedV3PackedTransactions> pack_v3_transactions(
    const PackingInput& input, const TransactionFinisher& finish) {
  CloudFileBackedV3PackedTransactions result;
  std::set<CloudSyncEntityKey> rejected;
  auto fresh = [&](int64_t sequence) {
    return new_transaction_v3_document(input.commit_id, input.writer_id, input.writer_epoch,
                                       sequence, input.created_at);
  };
  CloudFileBackedV3Transaction current = fresh(input.first_sequence);
  // Length with an empty records array, brackets included. From here the length is kept by
  // addition, so the growing transaction is not encoded again for every record.
  uint64_t current_length = encode_transaction(current).size();
  std::string scratch;
  scratch.reserve(128);

  for (const CloudFileBackedChangeRecord& record : input.records) {
    const CloudSyncEntityKey key = record.key();
    if (input.present_keys) {
      bool held_back = false;
      for (const EntityRelation& relation : entity_parent_relation(record)) {
        if (relation.kind != CloudFileBackedRelationKind::RequiredParent) continue;
        // Holds the record back when its parent was rejected earlier in this run and is not among
        // present_keys. A child that comes before its parent has been placed by then, so input
        // order matters.
        if (!rejected.count(relation.target) || input.present_keys->count(relation.target)) {
          continue;
        }
        CloudFileBackedV3OversizedRecord entry{key, relation.target, 0, 0};
        // Takes over the sizes of the parent's entry. Held-back records have entries and count as
        // rejected too, so a grandchild ends up with the sizes of the record that was really too
        // large.
        for (const CloudFileBackedV3OversizedRecord& earlier : result.oversized_records) {
          if (earlier.entity_key == relation.target) {
            entry.actual_bytes = earlier.actual_bytes;
            entry.max_bytes = earlier.max_bytes;
            break;
          }
        }
        result.oversized_records.push_back(std::move(entry));
        rejected.insert(key);
        held_back = true;
        break;
      }
      if (held_back) continue;
    }

    scratch.clear();
    append_change_record(scratch, record);
    const uint64_t record_length = scratch.size();
    // The extra byte is the comma, needed from the second record on.
    uint64_t new_length = current_length + record_length + (current.records.empty() ? 0 : 1);
    if (new_length <= kMaxTransactionBytes) {
      current.records.push_back(record);
      current_length = new_length;
      continue;
    }
    if (!current.records.empty()) {
      // Taken before current is moved into the finisher; after that, current must not be read
      // until it is assigned anew.
      const int64_t sequence = next_sequence(current.sequence);
      auto finished = finish(std::move(current));
      if (!finished) return tl::unexpected(finished.error());
      result.transactions.push_back(std::move(*finished));
      current = fresh(sequence);
      // Measured again because the header can grow with the sequence: going from 9 to 10 adds one
      // byte.
      current_length = encode_transaction(current).size();
      new_length = current_length + record_length;
      if (new_length <= kMaxTransactionBytes) {
        current.records.push_back(record);
        current_length = new_length;
        continue;
      }
    }
    // current is empty on both ways here, so new_length is what the record would need in a
    // transaction of its own. The empty transaction stays open for the next record, and its
    // sequence number is not lost.
    result.oversized_records.push_back({key, std::nullopt, new_length, kMaxTransactionBytes});
    rejected.insert(key);
  }
  // A transaction left empty is dropped without calling the finisher.
  if (!current.records.empty()) {
    auto finished = finish(std::move(current));
    if (!finished) return tl::unexpected(finished.error());
    result.transactions.push_back(std::move(*finished));
  }
  return result;
}

Error commit_conflict_deferred() {
  return Error(error_code::kCloudCommitConflictDeferred,
               "another writer committed first; the changes wait for the next run");
}

}  // namespace bq::sync::records
