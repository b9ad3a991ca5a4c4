// The history of a writer's heads: placing a journalled commit on the head
// it observed, checking a journalled commit before it resumes, checking the
// immutable anchor of a published head, reducing the heads found for one
// writer to one (merging forks), comparing a new listing of heads with the
// heads known before, and the delay before a publication is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::log {

using records::CloudFileBackedV3FrozenTransaction;
using records::CloudFileBackedV3HeadAnchor;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

inline constexpr std::string_view kAnchorKindCommitted = "committed";

// The members of a journalled commit that the head rules read; the journal
// record owns them.
struct FrozenCommitView {
  const std::string& commit_id;
  const std::string& writer_id;
  const std::string& writer_epoch;
  const std::vector<CloudFileBackedV3FrozenTransaction>& transactions;
  int64_t updated_at = 0;
};

// The head the commit publishes when placed on `observed`: its references
// added to their scopes, the next sequence past them, one generation more,
// the observed head as parent (or a merged head's parents), a fresh digest.
Result<CloudFileBackedV3WriterHead> rebase_head(const FrozenCommitView& commit,
                                                const CloudFileBackedV3KnownHead& observed);

// Checks a journalled commit before it resumes: its head, and that every
// transaction re-encodes to the bytes its reference names.
Status validate_frozen_commit(const FrozenCommitView& commit,
                              const CloudFileBackedV3WriterHead& head,
                              uint64_t stored_transaction_count,
                              std::optional<uint64_t> inflight_transaction_index,
                              std::string_view writer_id, std::string_view writer_epoch);

Status validate_head_anchor(const CloudFileBackedV3HeadAnchor& anchor, std::string_view path,
                            std::string_view sha256, std::string_view writer_id,
                            std::string_view writer_epoch);

// One known head standing for all `candidates` of the writer: the first
// that covers all of them, or their merge (never published as it is).
Result<CloudFileBackedV3KnownHead> check_generation_frontier(
    std::string_view writer_id, std::vector<CloudFileBackedV3KnownHead> candidates);

// How the head listed now for a writer stands to the head known before.
enum class FrontierChange {
  // The same head, or one that carries it forward.
  kExtends,
  // No head, and its absence was not accepted: the writer's history is gone.
  kGone,
  // An earlier head of the known history: the log was put back to an older
  // copy.
  kOlder,
  // Neither: a history the known head is not part of.
  kConflicted,
};

struct WriterFrontierChange {
  std::string writer_id;
  FrontierChange change = FrontierChange::kExtends;
};

// The error code of a load whose known writers are gone, older or
// conflicted: the account's history on the server is not the one this
// device read.
inline constexpr std::string_view kRemoteHistoryReplaced = "remote_history_replaced";

// Every known writer, in id order, with how its listed head stands to the
// known one.
std::vector<WriterFrontierChange> compare_remote_frontier(
    const std::map<std::string, CloudFileBackedV3KnownHead>& known,
    const std::vector<CloudFileBackedV3KnownHead>& listed,
    const std::set<std::string>& accepted_absent);

// Whether `listed`, a later head of the writer that neither names `known`
// as its parent nor keeps its references, descends from it all the same
// (a forward step past a folded tail, traced through the stored anchors).
using DescentProof = std::function<Result<bool>(const CloudFileBackedV3WriterHead& listed,
                                                const CloudFileBackedV3WriterHead& known)>;

// Whether the caller must refresh its view in full; fails when a known
// writer regressed or vanished without being accepted as absent. A later
// head of `proven_writer` that does not carry its known head by parent or
// references stands only when `prove` traces it back to it: only this
// device writes its own history, so its own head put back from a copy of
// another history (a folder emptied, refilled and then put back to a copy
// taken before the emptying) is no step forward, however far the copy's
// generations and sequences reach.
Result<bool> check_remote_frontier(const std::map<std::string, CloudFileBackedV3KnownHead>& known,
                                   const std::vector<CloudFileBackedV3KnownHead>& listed,
                                   const std::set<std::string>& accepted_absent,
                                   std::string_view proven_writer = {},
                                   const DescentProof& prove = {});

std::chrono::milliseconds publish_retry_jitter(std::string_view commit_id, uint32_t attempt);

}  // namespace bq::sync::log
