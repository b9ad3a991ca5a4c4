/*
 * Runs one maintenance pass over a writer's own log: it folds due tails into a checkpoint, records
 * the anchors of older generations as debt, then works off a small batch of that debt. The own
 * head is handed from step to step, so a head written by the checkpoint step is installed and used
 * by the later ones. Retirement only adds to the debt and deletion only consumes it; the state
 * store between them holds it, and without that store both steps do nothing and report success.
 */
#include "core/sync/engine/maintenance.h"

#include <fmt/format.h>

#include <iterator>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/sync/engine/checkpoint_debts.h"
#include "core/sync/engine/checkpoint_writer.h"
#include "core/sync/engine/content_gc.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3KnownHead;

// Missing and invalid anchors are passed over; any other failure counts.
bool anchor_unusable(const Error& error) {
  // An error without a typed cause gives false, so callers pass it up instead of taking the anchor
  // for absent.
  const auto* cause = records::find_typed_error_cause(error);
  return cause && (std::holds_alternative<re::ReferencedObjectMissing>(*cause) ||
                   std::holds_alternative<re::InvalidRemoteObject>(*cause));
}

// Whether the anchor is the one the own known head was read from.
bool is_own_current_anchor(const CloudFileBackedV3KnownHead& own, int64_t generation,
                           const CloudFileBackedObjectMetadata& anchor) {
  if (generation != own.head.generation || !own.generation_metadata) return false;
  const CloudFileBackedObjectMetadata& mine = *own.generation_metadata;
  if (mine.path != anchor.path || mine.size_bytes != anchor.size_bytes) return false;
  // Etags decide only when both sides have one; otherwise the equal path and size checked above
  // are enough.
  return !mine.etag || !anchor.etag || *mine.etag == *anchor.etag;
}

// The generations other than the newest two, oldest first.
std::vector<GenerationMap::const_iterator> old_generations(const GenerationMap& generations) {
  // The result holds iterators into `generations`, so the map must outlive it.
  std::vector<GenerationMap::const_iterator> old;
  if (generations.size() <= 2) return old;
  // The size check above makes stepping back by two valid. With generations 0 to 8, `end` points
  // at 7 and the result is 0 to 6.
  auto end = std::prev(generations.end(), 2);
  for (auto it = generations.begin(); it != end; ++it) old.push_back(it);
  return old;
}

// Whether each of the newest two generations lists exactly one anchor.
bool newest_two_resolved(const GenerationMap& generations) {
  // With fewer than two generations only those present are checked, so an empty map counts as
  // resolved.
  int seen = 0;
  for (auto it = generations.rbegin(); it != generations.rend() && seen < 2; ++it, ++seen) {
    if (it->second.size() != 1) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<CloudFileBackedV3KnownHead>> read_generation_if_present(
    const EngineContext& context, std::string_view writer_id,
    const CloudFileBackedObjectMetadata& anchor) {
  using Outcome = std::optional<CloudFileBackedV3KnownHead>;
  auto read = read_head_anchor(context, writer_id, anchor.path, std::nullopt);
  if (!read) {
    if (anchor_unusable(read.error())) return Outcome();
    return fail(std::move(read).error());
  }
  const auto& head = read->anchor.head;
  // The metadata of the anchor just read goes into the last field, the one `is_own_current_anchor`
  // compares; the head path is derived from the head itself.
  return Outcome(CloudFileBackedV3KnownHead{head, log::head_path(head), read->metadata});
}

Status retire_old_generations(const EngineContext& context,
                              const std::optional<CloudFileBackedV3KnownHead>& own, int64_t now) {
  if (!context.state_store) return {};
  const GenerationMap generations = BQ_TRY(list_own_head_generations(context));
  const auto old = old_generations(generations);
  // An unresolved fork among the kept generations is never pruned.
  if (!newest_two_resolved(generations)) return {};
  bool forked = false;
  for (const auto& it : old) forked = forked || it->second.size() != 1;
  // Without an old fork no anchor has to be read. With one, every anchor of every old generation
  // must prove to be an ancestor of the own head, which cannot be tested when there is none.
  if (forked) {
    if (!own) return {};
    for (const auto& it : old) {
      for (const CloudFileBackedObjectMetadata& anchor : it->second) {
        auto read = read_head_anchor(context, context.writer_id, anchor.path, std::nullopt);
        if (!read) {
          // An unreadable anchor cannot be shown to be an ancestor, so the whole retirement is put
          // off, with success as the result.
          if (anchor_unusable(read.error())) return {};
          return fail(std::move(read).error());
        }
        const bool descends = BQ_TRY(head_descends_from(context, context.writer_id, own->head,
                                                        read->anchor.head, generations));
        // One anchor off the own line holds back all old generations, the unforked ones included.
        if (!descends) return {};
      }
    }
  }
  std::vector<std::string> paths;
  for (const auto& it : old) {
    for (const CloudFileBackedObjectMetadata& anchor : it->second) paths.push_back(anchor.path);
  }
  return context.state_store->record_gc_paths(context.writer_id, paths, now);
}

Status delete_gc_debt_paths(const EngineContext& context,
                            const std::optional<CloudFileBackedV3KnownHead>& own, int64_t now) {
  if (!context.state_store) return {};
  FileBackedV3StateStore& store = *context.state_store;
  // Peeking comes first, so an empty debt costs no remote request. The paths stay recorded until
  // `remove_gc_path` below.
  const std::vector<std::string> peeked =
      BQ_TRY(store.list_gc_paths(context.writer_id, kGcDeletionLimit));
  if (peeked.empty()) return {};

  std::optional<CloudFileBackedV3KnownHead> head = own;
  if (!head) head = BQ_TRY(fetch_writer_head(context, context.writer_id));
  // What the own head names or a publication claims is wanted again and
  // leaves the debt. What only the anchors of the newest two generations
  // name is still garbage: it stays in the debt until those generations
  // are retired, so that a folded transaction is not forgotten while the
  // generation before its checkpoint is still among the newest two.
  std::set<std::string> wanted;
  if (head) wanted = log::collect_head_refs(head->head);
  std::set<std::string> recent;

  const GenerationMap generations = BQ_TRY(list_own_head_generations(context));
  // Retirement quietly stops at such a fork, but here it is an error, raised before anything is
  // deleted.
  if (!newest_two_resolved(generations)) {
    return fail(
        fmt::format("v3 immutable generation fork detected for writer {}", context.writer_id));
  }
  int kept = 0;
  for (auto it = generations.rbegin(); it != generations.rend() && kept < 2; ++it, ++kept) {
    for (const CloudFileBackedObjectMetadata& anchor : it->second) {
      std::optional<CloudFileBackedV3KnownHead> anchored;
      // The head already in hand is reused for its own anchor, which saves reading it again.
      if (head && is_own_current_anchor(*head, it->first, anchor)) {
        anchored = head;
      } else {
        anchored = BQ_TRY(read_generation_if_present(context, context.writer_id, anchor));
      }
      if (!anchored) continue;
      recent.insert(anchor.path);
      const std::set<std::string> refs = log::collect_head_refs(anchored->head);
      recent.insert(refs.begin(), refs.end());
    }
  }
  // Claims are read after the remote requests above, so one added meanwhile still counts.
  for (std::string& path : BQ_TRY(store.list_claimed_paths(context.writer_id))) {
    wanted.insert(std::move(path));
  }

  for (const std::string& path : peeked) {
    // `wanted` is tested before `recent`: what the current head names is usually in both sets, and
    // it has to leave the debt rather than wait in it.
    if (!wanted.contains(path)) {
      if (recent.contains(path)) continue;
      auto deleted = context.provider->delete_object(path);
      if (!deleted) {
        // The failed path and those after it remain recorded, and another run is scheduled before
        // the error is returned.
        BQ_CHECK(store.schedule_gc_maintenance(context.writer_id, now));
        return fail(std::move(deleted).error().context("delete v3 maintenance garbage"));
      }
    }
    // The row goes only after the delete succeeded, so an interruption between the two leaves the
    // path to be tried again.
    BQ_CHECK(store.remove_gc_path(context.writer_id, path, now));
  }
  return store.schedule_gc_maintenance(context.writer_id, now);
}

Status FileBackedV3Store::run_v3_maintenance() {
  const int64_t now = static_cast<int64_t>(unix_now_secs());
  BQ_CHECK(ensure_remote_state_loaded());
  std::optional<CloudFileBackedV3KnownHead> own;
  std::vector<records::CloudFileBackedChangeRecord> records;
  {
    // Head and records are copied inside this block, so the lock is released before the checkpoint
    // and deletion requests start.
    auto state = BQ_TRY(records::lock_v3_database_state(*database_state_));
    own = state->own_head;
    records = state->records;
  }
  const EngineContext context = BQ_TRY(build_engine_context());
  if (own) {
    auto written =
        BQ_TRY(write_checkpoint(context, *own, records, now, kEveryDueScope, std::nullopt));
    if (written) {
      own = std::move(written);
      // Installed before the cleanup, so the engine keeps the new head even if a later step fails.
      BQ_CHECK(install_own_head(*this, *own));
    }
  }
  // Retirement precedes deletion so that anchors recorded here can already be deleted in the same
  // run.
  BQ_CHECK(retire_old_generations(context, own, now));
  BQ_CHECK(delete_gc_debt_paths(context, own, now));
  if (context.state_store) BQ_CHECK(review_content_gc_candidates(*this, context, now));
  return {};
}

}  // namespace bq::sync::engine
