/*
 * Turns the anchors stored for each writer into one current head per writer, and deals with forks
 * where several anchors compete. Listing groups paths by writer, epoch and generation, loads the
 * newest usable generation, then looks through older generations for tips that the candidate does
 * not descend from. A frontier of several heads is first checked for a single winner and, for the
 * context's own writer, may be merged into a newly published head. Recovery of a frozen commit
 * uses the same loading and ancestry walk, but returns its combined head without publishing it.
 * Merging and recovery give no result when conditional head replaces are available.
 */
#include "core/sync/engine/head_generations.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <variant>

#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/error_record.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

// Bounds both the tips that one merge takes in and the parent digests it may name.
constexpr size_t kMaxForkHeads = 32;

// Missing and damaged anchors may be passed over; anything else (a
// temporarily unavailable anchor, a provider failure) may not.
bool skippable_anchor_failure(const Error& error) {
  // An error without a typed cause, such as a plain provider failure, is not skippable, because it
  // says nothing about the anchor itself.
  const auto* cause = records::find_typed_error_cause(error);
  return cause != nullptr && (std::holds_alternative<re::ReferencedObjectMissing>(*cause) ||
                              std::holds_alternative<re::InvalidRemoteObject>(*cause));
}

// Only the last path component is searched, so a writer or epoch directory that happens to contain
// the marker does not count.
bool committed_file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.find("-committed-") != std::string_view::npos;
}

CloudFileBackedV3KnownHead head_from_anchor(StoredHeadAnchor stored) {
  CloudFileBackedV3KnownHead known;
  // The head path must be taken before the head is moved out on the next line.
  known.metadata = log::head_path(stored.anchor.head);
  known.head = std::move(stored.anchor.head);
  known.generation_metadata = std::move(stored.metadata);
  return known;
}

// Decides whether a head the caller already holds can stand in for reading the listed anchor
// again. Generation, path and size must agree, and the head must still validate for this writer.
bool reusable_known_head(const CloudFileBackedV3KnownHead& known, std::string_view writer_id,
                         int64_t generation, const CloudFileBackedObjectMetadata& entry) {
  if (known.head.generation != generation || !known.generation_metadata) return false;
  const CloudFileBackedObjectMetadata& seen = *known.generation_metadata;
  if (seen.path != entry.path || seen.size_bytes != entry.size_bytes) return false;
  // Etags are compared only when both sides have one; a provider that gives none must not force a
  // new read each time.
  if (seen.etag && entry.etag && *seen.etag != *entry.etag) return false;
  return static_cast<bool>(log::validate_writer_head(known.head, writer_id));
}

// The heads of one generation as the listing loads them; none when the
// writer was skipped because a load problem was recorded for it.
Result<std::optional<std::vector<CloudFileBackedV3KnownHead>>> load_generation_for_listing(
    const EngineContext& context, std::string_view writer_id, int64_t generation,
    const std::vector<CloudFileBackedObjectMetadata>& entries,
    const CloudFileBackedV3KnownHead* known, std::vector<LoadProblem>* problems) {
  using Heads = std::optional<std::vector<CloudFileBackedV3KnownHead>>;
  // Without a problem list, damaged or missing anchors are passed over. With one, loading is
  // strict, so the first such anchor is recorded and the whole writer is skipped instead of being
  // shown with an older head.
  if (problems == nullptr) {
    return Heads(BQ_TRY(load_generation_heads(context, writer_id, generation, entries, known,
                                              /*strict=*/false)));
  }
  auto heads = load_generation_heads(context, writer_id, generation, entries, known,
                                     /*strict=*/true);
  if (heads) return Heads(std::move(*heads));
  Error error = mark_foreign_reference_error(context, writer_id, std::move(heads).error());
  const auto* cause = records::find_typed_error_cause(error);
  // Only reference errors can be recorded as a problem; anything else ends the listing.
  if (cause == nullptr) return fail(std::move(error));
  problems->push_back(LoadProblem{*cause, std::string(writer_id), std::nullopt});
  // No value means that the writer was skipped. An empty vector is different: it means the
  // generation had no usable anchor and an older one may be tried.
  return Heads();
}

// One head for a frontier of several: the frontier check, else the merge
// where it is allowed, else the frontier's error.
Result<CloudFileBackedV3KnownHead> resolve_frontier(const EngineContext& context,
                                                    std::string_view writer_id,
                                                    std::vector<CloudFileBackedV3KnownHead> heads,
                                                    bool merge) {
  if (heads.size() == 1) return std::move(heads.front());
  auto resolved = log::check_generation_frontier(writer_id, heads);
  if (resolved) return resolved;
  // Another writer's fork is never merged here, since a merge head can be published only under the
  // context's own writer and epoch.
  if (!merge || writer_id != context.writer_id) return resolved;
  auto merged = BQ_TRY(merge_forked_generations(context, std::move(heads)));
  // When the merge declines, the caller gets the frontier's own error, which explains the fork.
  if (!merged) return resolved;
  return std::move(*merged);
}

// The reference error of `error` with `full_inventory` cleared, wherever in
// the chain it sits; the texts stay as they were.
Error clear_full_inventory(const Error& error) {
  // The walk goes down the cause chain and stops at the first reference error. Records and causes
  // are shared and constant, so a changed copy replaces them and other holders of the original
  // error see no difference.
  Error copy = error;
  using Record = TypedErrorRecord<domain::CloudFileBackedV3ReferenceError>;
  if (const auto* typed = dynamic_cast<const Record*>(error.record.get())) {
    domain::CloudFileBackedV3ReferenceError cleared = typed->value;
    std::visit(
        [](auto& variant) {
          // Kinds of reference error that have no such flag are left as they are.
          if constexpr (requires { variant.full_inventory; }) variant.full_inventory = false;
        },
        cleared);
    copy.record = std::make_shared<const Record>(std::move(cleared));
    return copy;
  }
  if (error.cause) copy.cause = std::make_shared<const Error>(clear_full_inventory(*error.cause));
  return copy;
}

}  // namespace

Error mark_foreign_reference_error(const EngineContext& context, std::string_view writer_id,
                                   Error error) {
  // Errors about the own writer keep their flag, and errors without a reference cause have nothing
  // to clear.
  if (writer_id == context.writer_id || records::find_typed_error_cause(error) == nullptr) {
    return error;
  }
  return clear_full_inventory(error);
}

Result<std::vector<CloudFileBackedV3KnownHead>> load_generation_heads(
    const EngineContext& context, std::string_view writer_id, int64_t generation,
    const std::vector<CloudFileBackedObjectMetadata>& entries,
    const CloudFileBackedV3KnownHead* known, bool strict) {
  std::vector<CloudFileBackedV3KnownHead> heads;
  for (const CloudFileBackedObjectMetadata& entry : entries) {
    // The known head may replace a read only when the generation has a single anchor. With several
    // anchors each one is read, so that a fork is seen in full.
    if (entries.size() == 1 && known != nullptr &&
        reusable_known_head(*known, writer_id, generation, entry)) {
      heads.push_back(*known);
      continue;
    }
    auto stored = read_head_anchor(context, writer_id, entry.path, std::nullopt);
    if (!stored) {
      // Skipping can leave the result empty, which callers must take as "nothing usable in this
      // generation" and not as a failure.
      if (!strict && skippable_anchor_failure(stored.error())) continue;
      return fail(std::move(stored).error());
    }
    heads.push_back(head_from_anchor(std::move(*stored)));
  }
  return heads;
}

Result<GenerationMap> list_own_head_generations(const EngineContext& context) {
  // The prefix has no closing slash, so as text the one for epoch "e" also begins paths of epoch
  // "e2". The parsed writer and epoch are therefore compared below.
  const std::string prefix =
      fmt::format("{}/{}/{}", log::kHeadGenerationsPrefix, context.writer_id, context.writer_epoch);
  auto listing = BQ_TRY(records::list_all_remote_paths(*context.provider, prefix));
  GenerationMap generations;
  for (CloudFileBackedObjectMetadata& entry : listing) {
    const auto writer = log::parse_head_generation_path(entry.path);
    const auto epoch = log::parse_head_generation_epoch(entry.path);
    const auto generation = log::parse_generation_number(entry.path);
    if (!writer || *writer != context.writer_id || !epoch || *epoch != context.writer_epoch ||
        !generation) {
      continue;
    }
    generations[*generation].push_back(std::move(entry));
  }
  return generations;
}

Result<std::vector<CloudFileBackedV3KnownHead>> list_head_generations(
    const EngineContext& context, const std::map<std::string, CloudFileBackedV3KnownHead>& known,
    bool merge, std::optional<std::string_view> writer_filter, std::vector<LoadProblem>* problems) {
  const std::string prefix = writer_filter
                                 ? fmt::format("{}/{}", log::kHeadGenerationsPrefix, *writer_filter)
                                 : std::string(log::kHeadGenerationsPrefix);
  auto listing = BQ_TRY(records::list_all_remote_paths(*context.provider, prefix));

  // Writer, then epoch, then generation. The maps are ordered, so walking the generations
  // backwards goes from newest to oldest.
  std::map<std::string, std::map<std::string, GenerationMap>> writers;
  for (CloudFileBackedObjectMetadata& entry : listing) {
    auto writer = log::parse_head_generation_path(entry.path);
    if (!writer || (writer_filter && *writer != *writer_filter)) continue;
    auto epoch = log::parse_head_generation_epoch(entry.path);
    const auto generation = log::parse_generation_number(entry.path);
    if (!epoch || !committed_file_name(entry.path) || !generation) continue;
    writers[std::move(*writer)][std::move(*epoch)][*generation].push_back(std::move(entry));
  }

  std::vector<CloudFileBackedV3KnownHead> heads;
  for (const auto& [writer_id, epochs] : writers) {
    // Generations of different epochs are not ranked against each other: a writer with anchors in
    // two epochs makes the whole listing fail, even when a problem list was given.
    if (epochs.size() > 1) {
      return fail(fmt::format("v3 immutable generation fork detected for writer {}", writer_id));
    }
    const GenerationMap& generations = epochs.begin()->second;
    const auto known_it = known.find(writer_id);
    const CloudFileBackedV3KnownHead* known_head =
        known_it == known.end() ? nullptr : &known_it->second;

    std::optional<CloudFileBackedV3KnownHead> candidate;
    bool skipped = false;
    // Finds the newest generation with a usable head. With generations 5, 6 and 7 and only a
    // damaged anchor in 7, a lenient listing passes over 7 and takes the candidate from 6.
    for (auto it = generations.rbegin(); it != generations.rend(); ++it) {
      auto loaded = BQ_TRY(load_generation_for_listing(context, writer_id, it->first, it->second,
                                                       known_head, problems));
      if (!loaded) {
        skipped = true;
        break;
      }
      if (loaded->empty()) continue;
      candidate = BQ_TRY(resolve_frontier(context, writer_id, std::move(*loaded), merge));
      break;
    }
    if (skipped || !candidate) continue;

    // Older generations with several anchors may hold a fork that the
    // newest head never took in.
    for (auto it = generations.rbegin(); it != generations.rend() && !skipped; ++it) {
      // The limit is read from the candidate on each turn, because a merge may have replaced it. A
      // generation with one anchor holds no competing tip of its own and is left alone.
      if (it->first >= candidate->head.generation || it->second.size() < 2) continue;
      auto loaded = BQ_TRY(load_generation_for_listing(context, writer_id, it->first, it->second,
                                                       nullptr, problems));
      if (!loaded) {
        skipped = true;
        break;
      }
      std::vector<CloudFileBackedV3KnownHead> frontier;
      for (CloudFileBackedV3KnownHead& older : *loaded) {
        // A tip that the candidate descends from is already accounted for; only unrelated tips
        // join the frontier.
        const bool descends = BQ_TRY(
            head_descends_from(context, writer_id, candidate->head, older.head, generations));
        if (!descends) frontier.push_back(std::move(older));
      }
      if (frontier.empty()) continue;
      // The candidate is moved into the frontier and set again by the next statement. If that
      // fails the function returns, so the emptied candidate is never used.
      frontier.insert(frontier.begin(), std::move(*candidate));
      candidate = BQ_TRY(resolve_frontier(context, writer_id, std::move(frontier), merge));
    }
    if (skipped) continue;
    heads.push_back(std::move(*candidate));
  }
  std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) {
    return a.head.writer_id < b.head.writer_id;
  });
  return heads;
}

Result<bool> head_descends_from(const EngineContext& context, std::string_view writer_id,
                                const CloudFileBackedV3WriterHead& descendant,
                                const CloudFileBackedV3WriterHead& ancestor,
                                const GenerationMap& generations) {
  // Answers from the two heads alone where possible. Only when neither coverage nor the direct
  // parent list settles it are stored anchors read.
  if (log::writer_head_covers(descendant, ancestor)) return true;
  if (descendant.writer_id != ancestor.writer_id ||
      descendant.writer_epoch != ancestor.writer_epoch ||
      descendant.generation < ancestor.generation) {
    return false;
  }
  // Holds digests known to be ancestors of the descendant whose anchors have not been met yet. The
  // walk below replaces a found digest with its parents.
  std::set<std::string> open(descendant.parent_generation_sha256s.begin(),
                             descendant.parent_generation_sha256s.end());
  if (open.contains(ancestor.content_sha256)) return true;
  std::set<std::string> visited;
  // Starts at the highest generation not above the descendant's. With generations 3, 5 and 8 and a
  // descendant at 5, upper_bound points to 8 and the reverse iterator begins at 5.
  auto first = generations.upper_bound(descendant.generation);
  for (auto it = std::make_reverse_iterator(first); it != generations.rend(); ++it) {
    if (it->first < ancestor.generation) break;
    for (const CloudFileBackedObjectMetadata& entry : it->second) {
      auto stored = read_head_anchor(context, writer_id, entry.path, std::nullopt);
      if (!stored) {
        // An unreadable anchor breaks the chain at that point: its parents stay unknown, so the
        // answer is false unless another route leads to the ancestor.
        if (skippable_anchor_failure(stored.error())) continue;
        return fail(std::move(stored).error());
      }
      const CloudFileBackedV3WriterHead& head = stored->anchor.head;
      // An anchor that no visited head names as a parent belongs to another branch and must not
      // open its own parents.
      if (open.erase(head.content_sha256) == 0) continue;
      if (!visited.insert(head.content_sha256).second) continue;
      if (log::writer_head_covers(head, ancestor)) return true;
      // A head this old that does not cover the ancestor cannot lead to it, so its parents are not
      // followed.
      if (head.generation <= ancestor.generation) continue;
      for (const std::string& parent : head.parent_generation_sha256s) {
        if (parent == ancestor.content_sha256) return true;
        if (!visited.contains(parent)) open.insert(parent);
      }
    }
  }
  return false;
}

Result<std::optional<CloudFileBackedV3KnownHead>> merge_forked_generations(
    const EngineContext& context, std::vector<CloudFileBackedV3KnownHead> heads) {
  using Merged = std::optional<CloudFileBackedV3KnownHead>;
  // A result without a value means that no merge was made and the fork stays; it is not an error.
  // One head is no fork, and 33 heads are over the limit.
  if (context.etag_compare_and_swap || heads.size() < 2 || heads.size() > kMaxForkHeads) {
    return Merged();
  }
  std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) {
    return a.head.content_sha256 < b.head.content_sha256;
  });
  // Duplicates are neighbours after the sort by digest. Two copies of one head could otherwise
  // pass as a fork.
  heads.erase(std::unique(heads.begin(), heads.end(),
                          [](const auto& a, const auto& b) {
                            return a.head.content_sha256 == b.head.content_sha256;
                          }),
              heads.end());
  if (heads.size() < 2) return Merged();
  for (const auto& known : heads) {
    if (known.head.writer_id != context.writer_id ||
        known.head.writer_epoch != context.writer_epoch) {
      return Merged();
    }
  }
  // Picks the tip to copy by generation, then update time, then digest. Of two tips at generation
  // 7 updated at 50 and 60, the one at 60 wins; the digest settles a full tie, so the order of the
  // listing does not matter.
  const auto best = std::max_element(heads.begin(), heads.end(), [](const auto& a, const auto& b) {
    return std::tie(a.head.generation, a.head.updated_at, a.head.content_sha256) <
           std::tie(b.head.generation, b.head.updated_at, b.head.content_sha256);
  });
  // The best tip's history is verified before its content is copied into a new head.
  BQ_CHECK(verify_head_history(*context.provider, best->head));
  // The merge head is a copy of the best tip, so whatever another tip names
  // that the best one neither names nor has folded into its checkpoints
  // would no longer be reachable from the log. While any such object is
  // stored the fork is left for a repair, which rebuilds the head from
  // everything stored, instead of being merged away.
  const std::set<std::string> kept = log::collect_head_refs(best->head);
  for (const auto& known : heads) {
    for (const std::string& path : log::collect_head_refs(known.head)) {
      if (kept.count(path) != 0 || log::transaction_folded_into_checkpoints(path, best->head)) {
        continue;
      }
      // A referenced object that is no longer stored cannot be lost by the merge, so it does not
      // block it.
      if (BQ_TRY(context.provider->stat(path))) return Merged();
    }
  }

  std::vector<std::string> parents;
  for (const auto& known : heads) {
    // A head without generation metadata but with several parents is a combined head like the one
    // recover_commit_frontier returns. No anchor was published for its digest, so the tips it
    // combines are named as parents instead.
    if (!known.generation_metadata && known.head.parent_generation_sha256s.size() > 1) {
      parents.insert(parents.end(), known.head.parent_generation_sha256s.begin(),
                     known.head.parent_generation_sha256s.end());
    } else {
      parents.push_back(known.head.content_sha256);
    }
  }
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  // The limit is checked again because combined heads can add several parents each: two heads with
  // 20 distinct parents each would give 40.
  if (parents.empty() || parents.size() > kMaxForkHeads) return Merged();

  CloudFileBackedV3WriterHead merged = best->head;
  // The generation of the best head is the highest of the fork.
  BQ_CHECK(records::check_generation_transition(merged, static_cast<uint64_t>(merged.generation),
                                                std::move(parents)));
  // The digest is refreshed on the finished head, before validation and publishing, since later
  // heads name this one by it.
  records::refresh_writer_head_digest(merged);
  BQ_CHECK(log::validate_writer_head(merged, context.writer_id));
  // A merge head over the size limit is not published; the fork then stays as it was.
  if (static_cast<int64_t>(records::writer_head_to_json(merged).size()) > log::kMaxHeadBytes) {
    return Merged();
  }
  // The head's own update time serves as creation time instead of a clock. Repeating the merge
  // over the same tips then gives the same bytes and path, not one more competing anchor.
  PublishedHeadAnchor published = BQ_TRY(publish_head_anchor(context, merged, merged.updated_at));
  CloudFileBackedV3KnownHead out{merged, log::head_path(merged), std::move(published.receipt)};
  return Merged(std::move(out));
}

Result<std::optional<CloudFileBackedV3KnownHead>> recover_commit_frontier(
    const EngineContext& context, const CloudFileBackedV3FrozenCommit& commit) {
  using Recovered = std::optional<CloudFileBackedV3KnownHead>;
  // Looks for a frozen commit whose head is already stored in the newest generation beside other
  // tips, and gives one head that names all those tips as parents. An empty result means that this
  // situation was not found.
  if (context.etag_compare_and_swap) return Recovered();
  BQ_CHECK(validate_frozen_commit_for(context, commit));
  const GenerationMap generations = BQ_TRY(list_own_head_generations(context));
  std::map<int64_t, std::vector<CloudFileBackedV3KnownHead>> kept;
  for (const auto& [generation, entries] : generations) {
    auto heads = BQ_TRY(load_generation_heads(context, context.writer_id, generation, entries,
                                              nullptr, /*strict=*/false));
    for (CloudFileBackedV3KnownHead& known : heads) {
      // The listing matched the epoch in the path; this matches the epoch inside the head.
      if (known.head.writer_epoch == context.writer_epoch) {
        kept[generation].push_back(std::move(known));
      }
    }
  }
  // The commit must belong to the newest usable generation. If it is at 6 and a usable anchor
  // exists at 7, there is nothing to recover here.
  if (kept.empty() || kept.rbegin()->first != commit.head.generation) return Recovered();
  const std::vector<CloudFileBackedV3KnownHead>& newest = kept.rbegin()->second;
  const bool on_newest = std::any_of(newest.begin(), newest.end(), [&](const auto& known) {
    return known.head.content_sha256 == commit.head.content_sha256;
  });
  if (!on_newest) return Recovered();
  for (const auto& known : newest) BQ_CHECK(verify_head_history(*context.provider, known.head));
  auto resolved = log::check_generation_frontier(context.writer_id, newest);
  // Tips without a single winner give an empty result here, whereas a failed history check above
  // is returned as an error.
  if (!resolved) return Recovered();

  for (const std::string& parent : commit.head.parent_generation_sha256s) {
    // Each parent of the commit must be stored and be an ancestor of the winning tip, or that tip
    // would not continue what the commit was built on. The pointer stays valid because the map is
    // not changed any more.
    const CloudFileBackedV3KnownHead* ancestor = nullptr;
    for (const auto& [generation, heads] : kept) {
      for (const auto& known : heads) {
        if (known.head.content_sha256 == parent) ancestor = &known;
      }
    }
    if (ancestor == nullptr) return Recovered();
    const bool descends = BQ_TRY(head_descends_from(context, context.writer_id, resolved->head,
                                                    ancestor->head, generations));
    if (!descends) return Recovered();
  }

  std::vector<std::string> parents;
  for (const auto& known : newest) parents.push_back(known.head.content_sha256);
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  // With one distinct tip there is no fork, so no combined head is needed.
  if (parents.size() < 2) return Recovered();
  // The head keeps the winner's content and generation and changes only its parents, so the digest
  // must be renewed afterwards.
  CloudFileBackedV3WriterHead head = std::move(resolved->head);
  head.parent_generation_sha256s = std::move(parents);
  records::refresh_writer_head_digest(head);
  BQ_CHECK(log::validate_writer_head(head, context.writer_id));
  // The generation metadata stays empty because nothing was uploaded. merge_forked_generations
  // relies on that to tell such a head from an anchored one.
  CloudFileBackedV3KnownHead out{head, log::head_path(head), std::nullopt};
  return Recovered(std::move(out));
}

}  // namespace bq::sync::engine
