// The journal entry of a commit that the engine has begun to publish: what
// it carries, the transactions it was packed into and how many of them are
// already stored, the head it publishes and the head it expects to replace.
// An interrupted commit resumes from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The only phase the journal gives a meaning: the commit is done. Any other
// text is an unfinished phase.
inline constexpr std::string_view kCommitCompleted = "completed";

struct CloudFileBackedV3FrozenCommit {
  std::string commit_id;
  std::string writer_id;
  std::string writer_epoch;
  std::vector<records::CloudFileBackedChangeRecord> source_records;
  std::vector<records::CloudFileBackedV3FrozenTransaction> transactions;
  records::CloudFileBackedV3WriterHead head;
  std::optional<records::CloudFileBackedObjectMetadata> previous_head_metadata;
  uint64_t stored_transaction_count = 0;
  std::optional<uint64_t> inflight_transaction_index;
  std::string phase;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BQ_JSON_RECORD(CloudFileBackedV3FrozenCommit, "CloudFileBackedV3FrozenCommit",
               field("commit_id", &CloudFileBackedV3FrozenCommit::commit_id),
               field("writer_id", &CloudFileBackedV3FrozenCommit::writer_id),
               field("writer_epoch", &CloudFileBackedV3FrozenCommit::writer_epoch),
               field("source_records", &CloudFileBackedV3FrozenCommit::source_records),
               field("transactions", &CloudFileBackedV3FrozenCommit::transactions),
               field("head", &CloudFileBackedV3FrozenCommit::head),
               field("previous_head_metadata",
                     &CloudFileBackedV3FrozenCommit::previous_head_metadata, null_when_absent),
               field("stored_transaction_count",
                     &CloudFileBackedV3FrozenCommit::stored_transaction_count),
               field("inflight_transaction_index",
                     &CloudFileBackedV3FrozenCommit::inflight_transaction_index, null_when_absent),
               field("phase", &CloudFileBackedV3FrozenCommit::phase),
               field("created_at", &CloudFileBackedV3FrozenCommit::created_at),
               field("updated_at", &CloudFileBackedV3FrozenCommit::updated_at))

// Compact JSON, members in declaration order, absent values as null.
std::string frozen_commit_to_json(const CloudFileBackedV3FrozenCommit& commit);
// The object or array form; white space may surround it, nothing else.
Result<CloudFileBackedV3FrozenCommit> frozen_commit_from_json(std::string_view text);

}  // namespace bq::sync::engine
