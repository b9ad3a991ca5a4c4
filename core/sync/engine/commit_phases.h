// The driver of a journalled commit: the frozen commit is driven through
// its phases (transactions, head, generation anchor), and the journal row
// is rewritten after every step, so that a commit interrupted at any point
// resumes from its last journalled step without writing anything twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The phases a journalled commit goes through, as the journal stores them.
inline constexpr std::string_view kPhasePrepared = "prepared";
inline constexpr std::string_view kPhaseTransactionUploading = "transaction_uploading";
inline constexpr std::string_view kPhaseTransactionsStored = "transactions_stored";
inline constexpr std::string_view kPhaseHeadPublishing = "head_publishing";
inline constexpr std::string_view kPhaseGenerationPublishing = "generation_publishing";
inline constexpr std::string_view kPhaseConflictDeferred = "conflict_deferred";

// A scope with this many tail references or more is a long tail.
inline constexpr size_t kLongTailReferences = 128;

struct FrozenCommitOutcome {
  // The frozen head (or the stored head that was adopted) with the head
  // object's receipt and the anchor's receipt.
  records::CloudFileBackedV3KnownHead head;
  std::string commit_id;
  // Every frozen transaction's reference, in list order.
  std::vector<records::CloudFileBackedV3TransactionRef> content_receipts;
  // Storage requests made by this call (saturating).
  int64_t remote_request_count = 0;
  bool long_tail = false;
};

// Drives `commit` to completion. `resume` is true for a commit loaded from
// the journal: a transaction whose upload had started is read back first,
// and a head or anchor that may already be published is looked for before
// it is written again. Fails with the code "cloud_commit_conflict_deferred" when
// another publication kept winning; the commit then stays journalled.
// `own_head_known` is whether the view of the log this device holds names
// its own head: when that head is gone from the server, the history the
// view read was replaced, and the commit fails with the code
// "remote_history_replaced" (staying journalled) rather than starting the
// log anew; without such a view it goes on as the writer's first commit.
Result<FrozenCommitOutcome> drive_frozen_commit(const EngineContext& context,
                                                CloudFileBackedV3FrozenCommit commit, bool resume,
                                                bool own_head_known = false);

// With conditional replaces: replaces the writer's head document while it
// still carries `expected` (or creates it when there is none). Without:
// writes nothing and returns the head's synthetic metadata.
Result<records::CloudFileBackedObjectMetadata> publish_writer_head(
    const EngineContext& context, const records::CloudFileBackedV3WriterHead& head,
    std::string_view bytes, const std::optional<records::CloudFileBackedObjectMetadata>& expected);

// Builds the book projection of a stored source, checks it against the
// reference's and uploads its buckets; returns the number uploaded.
Result<uint64_t> verify_book_projection_receipt(
    const EngineContext& context,
    const std::optional<records::CloudFileBackedV3BookProjectionRef>& expected,
    std::string_view source_kind, std::string_view source_sha256, int64_t source_bytes,
    int64_t created_at, const std::vector<records::CloudFileBackedChangeRecord>& records);

// The journalled commit checked against the context's writer and epoch.
Status validate_frozen_commit_for(const EngineContext& context,
                                  const CloudFileBackedV3FrozenCommit& commit);

}  // namespace bq::sync::engine
