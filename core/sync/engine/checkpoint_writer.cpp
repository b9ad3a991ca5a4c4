/*
 * Replaces the tails of due scopes with checkpoint documents and publishes a single successor head
 * that refers to them. The given head must first prove to be the tip of the writer's listed
 * generations; otherwise the call ends before any write. Checkpoints are uploaded before the head
 * that names them, and the head before its generation anchor. Claims in the state store cover the
 * time between upload and publication. Superseded paths are recorded as garbage only once the new
 * head is out.
 */
#include "core/sync/engine/checkpoint_writer.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/immutable_uploads.h"
#include "core/sync/engine/maintenance.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3Checkpoint;
using records::CloudFileBackedV3HeadScope;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;
using records::CloudSyncScope;

// The order decides which scopes go first when max_scopes is smaller than the number due: with a
// limit of 1 and both Structured and Notes due, Structured is folded and Notes stays due for a
// later call.
constexpr CloudSyncScope kScopeOrder[] = {CloudSyncScope::Account, CloudSyncScope::Catalog,
                                          CloudSyncScope::Structured, CloudSyncScope::Notes,
                                          CloudSyncScope::AskBook};

// Whether the own head is still the tip of the writer's published
// generations: the newest generation is the head's and every head listed
// for it, or for a forked older generation, is an ancestor of the head.
Result<bool> lineage_ends_at(const EngineContext& context, const CloudFileBackedV3KnownHead& own) {
  const GenerationMap generations = BQ_TRY(list_own_head_generations(context));
  // An empty listing gives no evidence that the head was published, so it counts as not being the
  // tip.
  if (generations.empty()) return false;
  const auto& [newest, newest_anchors] = *generations.rbegin();
  if (newest != own.head.generation || newest_anchors.empty()) return false;
  for (const auto& [generation, anchors] : generations) {
    // An older generation with one anchor shows no fork and is skipped without loading its head.
    // The newest generation is examined even when it has just one.
    if (generation != newest && anchors.size() == 1) continue;
    const std::vector<CloudFileBackedV3KnownHead> heads = BQ_TRY(load_generation_heads(
        context, context.writer_id, generation, anchors, &own, /*strict=*/false));
    // A different count means that some anchor has no loaded head to test, so ancestry cannot be
    // shown and the answer is no.
    if (heads.size() != anchors.size()) return false;
    for (const CloudFileBackedV3KnownHead& listed : heads) {
      const bool descends = BQ_TRY(
          head_descends_from(context, context.writer_id, own.head, listed.head, generations));
      if (!descends) return false;
    }
  }
  return true;
}

void add_paths(std::set<std::string>& into, const std::vector<std::string>& paths) {
  into.insert(paths.begin(), paths.end());
}

}  // namespace

Result<std::optional<CloudFileBackedV3KnownHead>> write_checkpoint(
    const EngineContext& context, const CloudFileBackedV3KnownHead& own,
    const std::vector<CloudFileBackedChangeRecord>& records, int64_t now, size_t max_scopes,
    std::optional<CloudSyncScope> scope_filter) {
  using Outcome = std::optional<CloudFileBackedV3KnownHead>;
  BQ_CHECK(log::validate_writer_head(own.head, context.writer_id));
  // An epoch mismatch is an error, while a head that is no longer the tip gives an empty outcome,
  // so the caller can tell the two apart.
  if (own.head.writer_epoch != context.writer_epoch) return fail("writer_epoch_conflict");
  if (!BQ_TRY(lineage_ends_at(context, own))) return Outcome();

  CloudFileBackedV3WriterHead next = own.head;
  std::vector<std::string> parents = own.head.parent_generation_sha256s;
  // The new generation normally names the own head as its sole parent. The own head's parents are
  // passed on only when all three hold: no compare-and-swap, no generation metadata and at least
  // two parents. A head with parents {a, b} and an anchor receipt still gives just its own digest.
  if (context.etag_compare_and_swap || own.generation_metadata ||
      own.head.parent_generation_sha256s.size() < 2) {
    parents = {own.head.content_sha256};
  }

  std::vector<CloudSyncScope> chosen;
  for (CloudSyncScope scope : kScopeOrder) {
    if (chosen.size() >= max_scopes) break;
    if (scope_filter && *scope_filter != scope) continue;
    const auto it = next.scopes.entries.find(scope);
    if (it == next.scopes.entries.end() || !log::checkpoint_due(it->second, now)) continue;
    chosen.push_back(scope);
  }
  // Still ahead of any claim or upload, so a call with nothing due, or with max_scopes 0, leaves
  // no trace.
  if (chosen.empty()) return Outcome();

  std::set<std::string> superseded;
  std::vector<std::string> publication_ids;
  for (CloudSyncScope scope : chosen) {
    CloudFileBackedV3HeadScope& entry = next.scopes.entries[scope];
    // The paths of the old checkpoint and tail have to be collected now, because both are
    // overwritten at the end of this pass.
    if (entry.checkpoint) add_paths(superseded, log::checkpoint_ref_paths(*entry.checkpoint));
    int64_t through_sequence = entry.watermark;
    // With a non-empty tail the maximum starts from 0, so it is the tail's own highest sequence
    // and not the watermark. Watermark 12 with tail sequences 9 and 11 gives 11.
    if (!entry.tail.empty()) through_sequence = 0;
    for (const auto& ref : entry.tail) {
      add_paths(superseded, log::transaction_ref_paths(ref));
      through_sequence = std::max(through_sequence, ref.sequence);
    }

    CloudFileBackedV3Checkpoint checkpoint;
    checkpoint.format = records::kCheckpointFormat;
    checkpoint.schema_version = records::kSchemaVersion;
    checkpoint.writer_id = context.writer_id;
    checkpoint.writer_epoch = context.writer_epoch;
    checkpoint.scope = scope;
    checkpoint.through_sequence = through_sequence;
    checkpoint.created_at = now;
    // The content comes from the caller's records alone. Neither the old checkpoint nor the tail's
    // documents are read here, so a record missing from them is missing from the checkpoint too.
    checkpoint.records = log::scope_checkpoint_records(records, scope);

    std::string bytes;
    const log::DocumentDigest digest =
        BQ_TRY(log::write_checkpoint(checkpoint, [&bytes](std::string_view piece) -> Status {
          bytes.append(piece);
          return {};
        }));
    const log::DescribedCheckpoint described = BQ_TRY(log::describe_checkpoint(checkpoint, digest));
    const records::CloudFileBackedV3CheckpointRef& ref = described.reference;

    // The claim precedes the upload, so the store already lists the paths by the time the object
    // can exist remotely.
    if (context.state_store) {
      BQ_CHECK(context.state_store->add_publication_claim(context.writer_id, ref.sha256,
                                                          log::checkpoint_ref_paths(ref), now));
      publication_ids.push_back(ref.sha256);
    }
    // Called only for its failure: a path it rejects ends the call before the upload.
    BQ_TRY(records::build_cloud_path(ref.path));
    const CloudFileBackedObjectMetadata receipt =
        BQ_TRY(put_immutable_with_parents(*context.provider, ref.path, bytes));
    if (receipt.path != ref.path || receipt.size_bytes != digest.size_bytes) {
      return fail("invalid v3 immutable checkpoint receipt");
    }
    BQ_TRY(verify_book_projection_receipt(context, ref.book_projection, "checkpoint", ref.sha256,
                                          digest.size_bytes, now, checkpoint.records));

    std::vector<records::CloudFileBackedV3TransactionRef> remaining;
    for (auto& tail_ref : entry.tail) {
      // through_sequence is already the tail's maximum, so the tail ends up empty: sequences 3, 4
      // and 7 give 7, and none lies above it.
      if (tail_ref.sequence > through_sequence) remaining.push_back(std::move(tail_ref));
    }
    entry.tail = std::move(remaining);
    entry.checkpoint = ref;
    // The watermark never moves back: 12 stays 12 when the tail only reached 11.
    entry.watermark = std::max(entry.watermark, through_sequence);
  }

  next.updated_at = now;
  BQ_CHECK(records::check_generation_transition(next, static_cast<uint64_t>(own.head.generation),
                                                parents));
  // The digest is refreshed after the last change to the head and before it is serialised, so the
  // published bytes carry the matching digest.
  records::refresh_writer_head_digest(next);
  const std::string head_bytes = records::writer_head_to_json(next);
  if (static_cast<int64_t>(head_bytes.size()) > log::kMaxHeadBytes) {
    return fail("v3 writer head exceeds size limit");
  }

  const std::string head_path = log::head_path(context.writer_id);
  const CloudFileBackedObjectMetadata head_receipt =
      BQ_TRY(publish_writer_head(context, next, head_bytes, own.metadata));
  BQ_CHECK(log::check_owned_head_receipt(head_receipt, head_path,
                                         static_cast<int64_t>(head_bytes.size())));
  const PublishedHeadAnchor anchor = BQ_TRY(publish_head_anchor(context, next, now));
  // The anchor's receipt becomes the head's generation metadata, which makes a later checkpoint
  // name this head as its only parent.
  CloudFileBackedV3KnownHead published{next, head_receipt, anchor.receipt};

  // Claims go only after head and anchor are both published; a failure before this point returns
  // with them still in place.
  for (const std::string& id : publication_ids) {
    BQ_CHECK(context.state_store->remove_publication_claims(context.writer_id, id));
  }
  if (!scope_filter) BQ_CHECK(retire_old_generations(context, published, now));

  const std::set<std::string> referenced = log::collect_head_refs(next);
  std::vector<std::string> garbage;
  for (const std::string& path : superseded) {
    // A transaction can be listed in the tails of several scopes, so a path superseded in one may
    // still be needed by another. Only paths that the new head no longer names count as garbage.
    if (!referenced.contains(path)) garbage.push_back(path);
  }
  if (context.state_store) {
    BQ_CHECK(context.state_store->record_gc_paths(context.writer_id, garbage, now));
  }
  return Outcome(std::move(published));
}

}  // namespace bq::sync::engine
