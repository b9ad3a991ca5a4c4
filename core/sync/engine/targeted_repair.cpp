/*
 * Resolves a reference to the writer it belongs to and checks it against that writer's newest
 * head; a problem in the own head is answered by building a replacement head and publishing it.
 * Control runs from the store's entry point through the reference check into planning, the
 * generation step, the publish and the debt record. Planning works on a copy of the head and
 * writes nothing, so a refusal at that stage leaves the remote head as it was. The order matters:
 * the digest is refreshed after the last field change, and retired paths are recorded only once a
 * head without the target is known to be in place.
 */
#include "core/sync/engine/targeted_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/engine/remote_state.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {

namespace re = domain::reference_error;

namespace {

// The minimum is taken while the value is still unsigned, so anything above the int64_t maximum
// becomes that maximum instead of turning negative in the cast.
int64_t clamp_unix_secs(uint64_t secs) {
  return static_cast<int64_t>(std::min<uint64_t>(secs, std::numeric_limits<int64_t>::max()));
}

// These texts are the whole error message that callers receive, and the tests compare them
// literally, so changing one changes behaviour.
constexpr std::string_view kRequiresReference = "v3_targeted_repair_requires_reference";
constexpr std::string_view kReferenceNotOwned = "v3_targeted_repair_reference_not_owned";
constexpr std::string_view kOwnedHeadMissing = "v3_targeted_repair_owned_head_missing";
constexpr std::string_view kNoCoveringCheckpoint = "v3_targeted_repair_has_no_covering_checkpoint";
constexpr std::string_view kScopeMissing = "v3_targeted_repair_scope_missing";

// The segment of `path` after `prefix` + "/", up to the next slash.
std::optional<std::string_view> segment_after(std::string_view path, std::string_view prefix) {
  // The returned view points into `path`, so it lives no longer than the caller's string. It may
  // be empty, as for a path ending in the prefix and one slash; callers must test for that.
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  // A bare prefix match is not enough: with the prefix ".../transactions", the path
  // ".../transactionsX/w2/a" also starts with it and is turned away only here.
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  // Without a further slash, find gives npos and substr takes the whole rest, so a last segment is
  // returned too.
  return path.substr(0, path.find('/'));
}

bool contains_path(const std::vector<std::string>& paths, std::string_view target) {
  return std::find(paths.begin(), paths.end(), target) != paths.end();
}

void add_paths(std::set<std::string>& out, const std::vector<std::string>& paths) {
  out.insert(paths.begin(), paths.end());
}

TargetedRepairResult verified_result(CloudFileBackedV3KnownHead head, std::string target) {
  return TargetedRepairResult{std::move(head), std::move(target)};
}

// The known head of `writer`, or ReferencedObjectMissing for the target.
Result<CloudFileBackedV3KnownHead> require_latest_head(const EngineContext& context,
                                                       std::string_view writer,
                                                       std::string_view target) {
  // A failed load leaves through BQ_TRY with its own error; only a successful load that finds no
  // head becomes the missing-object error. Its flag tells whether the writer is the own one.
  auto known = BQ_TRY(load_latest_writer_head(context, writer));
  if (!known) return fail(log::referenced_object_missing(target, writer == context.writer_id));
  return std::move(*known);
}

// Republishes the own head without the target.
Result<CloudFileBackedV3KnownHead> repair_own_head(const EngineContext& context,
                                                   std::string_view reference, int64_t now) {
  // The same trimming and path building as in repair_target_reference, so both compare the same
  // normalised path with the head's references.
  const std::string target = BQ_TRY(records::build_cloud_path(trim_unicode_whitespace(reference)));
  // The newest own head, as the reference was looked up in. Without
  // compare-and-swap the head read by id passes over generations whose
  // history fails to verify, the very damage being repaired, and would
  // never refer to the target.
  auto own = BQ_TRY(load_latest_writer_head(context, context.writer_id));
  if (!own) return fail(std::string(kOwnedHeadMissing));
  // Checked before anything is planned: a head written under another epoch must not be continued
  // from this context.
  if (own->head.writer_epoch != context.writer_epoch) return fail("writer_epoch_conflict");

  // Empty when no checkpoint, tail entry or projection bucket of the own head has this path. There
  // is then nothing to drop, and the repair ends before any listing or write.
  const auto affected = repair_affected_scopes(own->head, target);
  if (affected.empty()) return fail(std::string(kReferenceNotOwned));
  auto plan = BQ_TRY(plan_own_head_repair(
      own->head, affected,
      [&](CloudSyncScope scope) { return list_scope_checkpoints(context, scope); }, target));
  // The plan holds its own copy of the head, so `own` still carries the previous generation and
  // digest that the new head must name as its parent.
  auto head = BQ_TRY(step_repaired_head(std::move(plan.head), own->head.generation,
                                        own->head.content_sha256, context.writer_id, now));
  const std::string bytes = records::writer_head_to_json(head);

  CloudFileBackedV3KnownHead verified;
  // A failed publish does not prove that the head was not written. The newest head is read again
  // to decide the outcome, and the publish error is kept for the case that the target is still
  // there.
  auto published = publish_writer_head(context, head, bytes, own->metadata);
  if (!published) {
    auto current = BQ_TRY(load_latest_writer_head(context, context.writer_id));
    // Only the absence of the target counts here, not whether the head equals the one just built.
    // If it is still referred to, the first error is returned rather than a new one.
    if (!current || log::collect_head_refs(current->head).contains(target)) {
      return fail(std::move(published).error());
    }
    verified = std::move(*current);
  } else {
    // The anchor follows only a head write that was acknowledged. The branch above publishes none
    // and returns the head as it was loaded.
    auto anchor = BQ_TRY(publish_head_anchor(context, head, now));
    verified = CloudFileBackedV3KnownHead{std::move(head), std::move(*published),
                                          std::move(anchor.receipt)};
  }
  // A context may come without a local store, and the debt is then not recorded. A publish that
  // left the target in the head has already returned, so its paths never get here.
  if (context.state_store) {
    const std::vector<std::string> retired(plan.retired_paths.begin(), plan.retired_paths.end());
    BQ_CHECK(context.state_store->record_gc_paths(context.writer_id, retired, now));
  }
  return verified;
}

}  // namespace

// Splits by shape alone and does not check that the object or the writer exists. Transactions
// carry the writer right after the prefix, checkpoints carry a scope first and then the writer.
std::optional<std::string> reference_writer(std::string_view path) {
  if (auto writer = segment_after(path, log::kTransactionsPrefix)) {
    // What follows the writer segment. For ".../transactions/w2/a" it is "/a"; for
    // ".../transactions/w2" it is empty, so a path that names just the writer's directory is
    // refused.
    const std::string_view rest = path.substr(log::kTransactionsPrefix.size() + 1 + writer->size());
    if (writer->empty() || !rest.starts_with('/')) return std::nullopt;
    return std::string(*writer);
  }
  if (auto scope = segment_after(path, log::kCheckpointsPrefix)) {
    if (scope->empty()) return std::nullopt;
    const std::string_view after_scope =
        path.substr(log::kCheckpointsPrefix.size() + 1 + scope->size());
    if (!after_scope.starts_with('/')) return std::nullopt;
    // For "/w3/abc.json" the next slash is at 3, giving length 2 and "w3". For "/w3" find gives
    // npos, the length becomes huge and substr cuts it at the end, so "w3" comes out again; unlike
    // a transaction path, nothing has to follow the writer.
    const std::string_view writer = after_scope.substr(1, after_scope.find('/', 1) - 1);
    if (writer.empty()) return std::nullopt;
    return std::string(writer);
  }
  return std::nullopt;
}

// A test of the name only: the sequence is neither converted nor compared with the head, and its
// width is free, so "9-abc_D.json" passes just as a zero-padded name does.
bool parse_transaction_path(std::string_view path, const CloudFileBackedV3WriterHead& head) {
  const std::string prefix = fmt::format("{}/{}/", log::kTransactionsPrefix, head.writer_id);
  if (!path.starts_with(prefix)) return false;
  std::string_view name = path.substr(prefix.size());
  if (name.find('/') != std::string_view::npos || !name.ends_with(".json")) return false;
  name.remove_suffix(5);
  // The first dash separates sequence and id, so a dash inside the id stays part of it. Position 0
  // would mean an empty sequence, which all_of below would accept.
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  const std::string_view digits = name.substr(0, dash);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return log::is_identifier(name.substr(dash + 1));
}

std::map<CloudSyncScope, int64_t> repair_affected_scopes(const CloudFileBackedV3WriterHead& head,
                                                         std::string_view target) {
  std::map<CloudSyncScope, int64_t> affected;
  // One scope can match more than once, for instance through its checkpoint and a tail entry that
  // share a bucket. The highest sequence must win, since the replacement checkpoint has to cover
  // every match.
  auto raise = [&](CloudSyncScope scope, int64_t sequence) {
    auto [it, inserted] = affected.emplace(scope, sequence);
    if (!inserted) it->second = std::max(it->second, sequence);
  };
  for (const auto& [scope, entry] : head.scopes.entries) {
    if (entry.checkpoint && contains_path(log::checkpoint_ref_paths(*entry.checkpoint), target)) {
      // Losing a checkpoint loses everything folded into it, so a replacement has to reach at
      // least as far as the old one did.
      raise(scope, entry.checkpoint->through_sequence);
    }
    for (const auto& ref : entry.tail) {
      if (contains_path(log::transaction_ref_paths(ref), target)) raise(scope, ref.sequence);
    }
  }
  return affected;
}

std::optional<CloudFileBackedV3CheckpointRef> covering_checkpoint(
    const std::vector<CloudFileBackedV3CheckpointRef>& listed, int64_t from_sequence,
    int64_t watermark, std::string_view target) {
  std::optional<CloudFileBackedV3CheckpointRef> chosen;
  for (const auto& ref : listed) {
    // Below from_sequence a checkpoint would not cover the target; above the watermark it would
    // claim more than the head has recorded. Both ends are inclusive: with from 3 and watermark 4,
    // checkpoints through 2 and through 9 are skipped and one through 3 is kept.
    if (ref.through_sequence < from_sequence || ref.through_sequence > watermark) continue;
    // Without this the scope could be moved onto the very checkpoint being repaired, or onto one
    // that shares the damaged bucket.
    if (contains_path(log::checkpoint_ref_paths(ref), target)) continue;
    if (!chosen || checkpoint_ref_less(*chosen, ref)) chosen = ref;
  }
  return chosen;
}

Result<OwnHeadRepairPlan> plan_own_head_repair(const CloudFileBackedV3WriterHead& head,
                                               const std::map<CloudSyncScope, int64_t>& affected,
                                               const ScopeCheckpointLister& list_checkpoints,
                                               std::string_view target) {
  // The plan edits this copy, so a failure in a later scope leaves the caller's head untouched
  // even if earlier scopes were already moved.
  OwnHeadRepairPlan plan{head, {}};
  for (const auto& [scope, from_sequence] : affected) {
    auto entry_it = plan.head.scopes.entries.find(scope);
    // A scope the head lacks gets watermark 0, so a checkpoint through 3 is out of range and the
    // plan fails for want of a covering checkpoint.
    const int64_t watermark =
        entry_it == plan.head.scopes.entries.end() ? 0 : entry_it->second.watermark;
    const auto listed = BQ_TRY(list_checkpoints(scope));
    auto chosen = covering_checkpoint(listed, from_sequence, watermark, target);
    if (!chosen) return fail(std::string(kNoCoveringCheckpoint));
    // Must stay ahead of the dereference below. It is reached without an entry only if the lister
    // offered a checkpoint within the fallback watermark of 0.
    if (entry_it == plan.head.scopes.entries.end()) return fail(std::string(kScopeMissing));
    auto& entry = entry_it->second;
    if (entry.checkpoint && entry.checkpoint->path != chosen->path) {
      add_paths(plan.retired_paths, log::checkpoint_ref_paths(*entry.checkpoint));
    }
    // Taken out before the next line moves `chosen` away; the tail filter still needs it.
    const int64_t through = chosen->through_sequence;
    entry.checkpoint = std::move(*chosen);
    // Drops what the new checkpoint covers and collects the paths on the way. With a checkpoint
    // through 3, a tail of 2, 3 and 4 keeps only 4. The scope's watermark is left alone.
    std::erase_if(entry.tail, [&](const CloudFileBackedV3TransactionRef& ref) {
      if (ref.sequence > through) return false;
      add_paths(plan.retired_paths, log::transaction_ref_paths(ref));
      return true;
    });
  }
  // A transaction of several scopes may stay in the tail of a scope that was
  // not moved; what the head still refers to is no garbage.
  const auto still_referred = log::collect_head_refs(plan.head);
  // Has to run after the last scope has moved, because a path dropped by one scope may be dropped
  // by another later in the loop.
  std::erase_if(plan.retired_paths,
                [&](const std::string& path) { return still_referred.contains(path); });
  return plan;
}

Result<CloudFileBackedV3WriterHead> step_repaired_head(CloudFileBackedV3WriterHead head,
                                                       int64_t previous_generation,
                                                       std::string_view parent_sha256,
                                                       std::string_view writer_id, int64_t now) {
  head.updated_at = now;
  // The head must arrive with its old generation, since the transition check below does the
  // stepping. Refusing negative values also keeps the cast to uint64_t from wrapping.
  if (previous_generation < 0 || previous_generation != head.generation) {
    return fail("invalid v3 head generation transition");
  }
  std::vector<std::string> parents;
  // A blank digest adds no parent, and the transition check then refuses a head that needs one.
  if (!trim_unicode_whitespace(parent_sha256).empty()) parents.emplace_back(parent_sha256);
  BQ_CHECK(records::check_generation_transition(head, static_cast<uint64_t>(previous_generation),
                                                std::move(parents)));
  // The digest has to follow the new time, generation and parents and precede the validation; a
  // field changed after this point would no longer match it.
  records::refresh_writer_head_digest(head);
  BQ_CHECK(log::validate_writer_head(head, writer_id));
  // Measured on the serialised form, which is what repair_own_head publishes, and only after all
  // fields have their final values.
  if (static_cast<int64_t>(records::writer_head_to_json(head).size()) > log::kMaxHeadBytes) {
    return fail("v3 writer head exceeds size limit");
  }
  return head;
}

Result<TargetedRepairResult> repair_target_reference(const EngineContext& context,
                                                     std::optional<std::string_view> reference,
                                                     int64_t now) {
  // An absent reference and one of nothing but whitespace end the same way. The view points into
  // the caller's string, which must outlive this call.
  const std::string_view trimmed = reference ? trim_unicode_whitespace(*reference) : "";
  if (trimmed.empty()) return fail(std::string(kRequiresReference));
  std::string target = BQ_TRY(records::build_cloud_path(trimmed));

  // Head and head-generation references: the writer's newest head stands
  // for them.
  std::optional<std::string> head_writer = log::parse_head_path(target);
  if (!head_writer) head_writer = log::parse_head_generation_path(target);
  if (head_writer) {
    auto known = BQ_TRY(require_latest_head(context, *head_writer, target));
    // A plain head path has no epoch and skips this check. A generation reference must be of the
    // head's epoch and no newer than it: with the newest head at generation 2, a reference to 3 is
    // reported missing, while 1 and 2 are answered by the newest head.
    if (auto epoch = log::parse_head_generation_epoch(target)) {
      const auto generation = log::parse_generation_number(target);
      if (*epoch != known.head.writer_epoch || !generation || *generation > known.head.generation) {
        return fail(log::referenced_object_missing(target, *head_writer == context.writer_id));
      }
    }
    return verified_result(std::move(known), std::move(target));
  }

  const std::optional<std::string> writer = reference_writer(target);
  // A path without a writer shape, such as a projection bucket, skips this block and goes straight
  // to the own head, which is searched for it there.
  if (writer) {
    const bool own = *writer == context.writer_id;
    auto known = BQ_TRY(require_latest_head(context, *writer, target));
    // Three states: unset means that the head does not name the target as a checkpoint or tail
    // document, a good status that it was read and verified, an error that reading it failed.
    std::optional<Status> check;
    for (const auto& [scope, entry] : known.head.scopes.entries) {
      if (entry.checkpoint && entry.checkpoint->path == target) {
        auto read = read_checkpoint_document(*context.provider, *entry.checkpoint, *writer,
                                             known.head.writer_epoch, scope);
        check = read ? Status{} : Status{tl::unexpected(std::move(read).error())};
        // One read settles the question, so a transaction that sits in the tails of several scopes
        // is not read again for each.
        break;
      }
      auto ref =
          std::find_if(entry.tail.begin(), entry.tail.end(),
                       [&](const CloudFileBackedV3TransactionRef& r) { return r.path == target; });
      if (ref != entry.tail.end()) {
        auto read = read_transaction_document(*context.provider, *ref, &known.head);
        check = read ? Status{} : Status{tl::unexpected(std::move(read).error())};
        break;
      }
    }
    if (check) {
      if (*check) return verified_result(std::move(known), std::move(target));
      // Only a typed error on an own reference goes on to the repair. An untyped failure is handed
      // back, so it never causes the own head to be rewritten; neither does an error on another
      // writer's reference.
      if (!own || !records::find_typed_error_cause(check->error())) {
        return fail(std::move(*check).error());
      }
    } else if (parse_transaction_path(target, known.head)) {
      // The name fits but no tail holds it, as happens once a checkpoint has folded the
      // transaction in. No single document can then answer for it, so the head's whole history is
      // verified instead.
      BQ_CHECK(verify_head_history(*context.provider, known.head));
      return verified_result(std::move(known), std::move(target));
    } else if (!own) {
      // An own path that is not found goes on to the repair instead, which also searches the
      // bucket paths that the loop above does not compare.
      return fail(std::string(kReferenceNotOwned));
    }
  }

  auto repaired = BQ_TRY(repair_own_head(context, trimmed, now));
  return verified_result(std::move(repaired), std::move(target));
}

Result<CloudSyncRecoveryReceipt> FileBackedV3Store::targeted_repair(
    std::optional<std::string> reference, bool full_inventory) {
  // Read once, so the head, the anchor, the debt record and the receipt of one run share the same
  // time.
  const int64_t now = clamp_unix_secs(unix_now_secs());
  const EngineContext context = BQ_TRY(build_engine_context());
  if (full_inventory) {
    auto verified = BQ_TRY(repair_writer_history(context, now));
    // The stored snapshot goes first and the in-memory state second, so that the reload below
    // cannot pick up either of the old ones.
    if (context.state_store) BQ_CHECK(context.state_store->delete_remote_snapshot());
    {
      // The inner block ends the lock's life before load_remote_state is called.
      auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
      *state = empty_remote_state();
    }
    BQ_CHECK(load_remote_state());
    // The reference plays no part in this mode, so the receipt carries no target.
    return verify_repaired_head(context, verified, CloudSyncRecoveryKind::FullInventory,
                                std::nullopt, now);
  }
  auto repaired = BQ_TRY(repair_target_reference(context, reference, now));
  // Done even when the reference verified without a write, and before the final check, so a
  // failing check still leaves the remembered remote state invalidated.
  BQ_CHECK(invalidate_remote_state());
  return verify_repaired_head(context, repaired.verified, CloudSyncRecoveryKind::TargetedReference,
                              std::move(repaired.target_path), now);
}

}  // namespace bq::sync::engine
