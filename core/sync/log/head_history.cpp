/*
 * Carries a writer's head from one generation to the next and judges the heads listed for it. A
 * head reduced or merged by check_generation_frontier can be the observed head of rebase_head,
 * which tells a merge by its missing generation metadata and its several parents. What rebase_head
 * returns can then go to validate_frozen_commit, which ties head, commit and transactions together
 * again. compare_remote_frontier and check_remote_frontier rest on one comparison of two heads;
 * the first reports a verdict per known writer, the second stops at the first refusal. Nothing is
 * kept between calls.
 */
#include "core/sync/log/head_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/utils/sha256.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::sync::log {

using records::CloudFileBackedV3HeadScope;
using records::CloudFileBackedV3TransactionRef;

namespace {

// INT64_MAX stays as it is, because adding one to it would be signed overflow, which C++ leaves
// undefined. A head at that generation therefore gets no higher one.
int64_t saturating_increment(int64_t value) {
  return value == std::numeric_limits<int64_t>::max() ? value : value + 1;
}

// The id breaks ties between equal sequences, so a tail has one order however its references
// arrived: (2, ta) comes before (2, tb).
bool ref_less(const CloudFileBackedV3TransactionRef& a, const CloudFileBackedV3TransactionRef& b) {
  return std::tie(a.sequence, a.transaction_id) < std::tie(b.sequence, b.transaction_id);
}

}  // namespace

Result<CloudFileBackedV3WriterHead> rebase_head(const FrozenCommitView& commit,
                                                const CloudFileBackedV3KnownHead& observed) {
  const CloudFileBackedV3WriterHead& base = observed.head;
  BQ_CHECK(validate_writer_head(base, commit.writer_id));
  if (base.writer_epoch != commit.writer_epoch) return fail("writer_epoch_conflict");
  CloudFileBackedV3WriterHead head = base;
  // A merged head was never published: the commit placed on it descends
  // from every fork it merged.
  if (observed.generation_metadata || base.parent_generation_sha256s.size() <= 1) {
    // A head with no parent or one parent, or one that has generation metadata, becomes the single
    // parent. A head with parents d and c and no metadata skips this and hands both on.
    head.parent_generation_sha256s = {base.content_sha256};
  }
  for (const CloudFileBackedV3FrozenTransaction& frozen : commit.transactions) {
    const CloudFileBackedV3TransactionRef& ref = frozen.reference;
    for (CloudSyncScope scope : ref.scopes) {
      CloudFileBackedV3HeadScope& entry = head.scopes.entries[scope];
      // Only the transaction id is compared, so placing a commit again on a head that already took
      // it leaves the tail as it was.
      const bool present = std::any_of(entry.tail.begin(), entry.tail.end(), [&](const auto& mine) {
        return mine.transaction_id == ref.transaction_id;
      });
      if (!present) {
        entry.tail.push_back(ref);
        std::sort(entry.tail.begin(), entry.tail.end(), ref_less);
      }
      // Raised even when the reference was present, and never lowered: watermark 5 with sequence 3
      // stays 5.
      entry.watermark = std::max(entry.watermark, ref.sequence);
    }
    head.next_sequence = std::max(head.next_sequence, saturating_increment(ref.sequence));
  }
  head.last_commit_id = commit.commit_id;
  head.updated_at = std::max(base.updated_at, commit.updated_at);
  auto& parents = head.parent_generation_sha256s;
  parents.erase(
      std::remove_if(parents.begin(), parents.end(),
                     [](const std::string& p) { return trim_unicode_whitespace(p).empty(); }),
      parents.end());
  sort_unique(parents);
  // The head placed on generation 0 is generation 1 and names no parent; the empty list then
  // passes the check below.
  if (base.generation == 0) parents.clear();
  if (!std::all_of(parents.begin(), parents.end(),
                   [](const std::string& p) { return is_content_hash(p); })) {
    return fail("invalid v3 parent generation");
  }
  head.generation = saturating_increment(base.generation);
  // The digest must follow the last change to a field, since validate_writer_head refuses a head
  // whose content no longer matches it.
  records::refresh_writer_head_digest(head);
  BQ_CHECK(validate_writer_head(head, commit.writer_id));
  return head;
}

Status validate_frozen_commit(const FrozenCommitView& commit,
                              const CloudFileBackedV3WriterHead& head,
                              uint64_t stored_transaction_count,
                              std::optional<uint64_t> inflight_transaction_index,
                              std::string_view writer_id, std::string_view writer_epoch) {
  BQ_CHECK(validate_writer_head(head, writer_id));
  if (records::writer_head_to_json(head).size() > static_cast<size_t>(kMaxHeadBytes)) {
    return fail("v3 writer head exceeds size limit");
  }
  const size_t count = commit.transactions.size();
  // The commit, the head and the caller must agree on writer and epoch. The stored count may equal
  // the number of transactions, but the index in flight must point at one: with one transaction,
  // count 1 and index 0 pass and index 1 fails.
  const bool ok = commit.writer_id == writer_id && commit.writer_epoch == writer_epoch &&
                  head.writer_id == writer_id && head.writer_epoch == writer_epoch &&
                  head.last_commit_id == commit.commit_id && stored_transaction_count <= count &&
                  (!inflight_transaction_index || *inflight_transaction_index < count);
  if (!ok) return fail("invalid frozen v3 commit");
  for (const CloudFileBackedV3FrozenTransaction& frozen : commit.transactions) {
    const auto& t = frozen.transaction;
    const auto& r = frozen.reference;
    const std::string bytes = records::encode_transaction(t);
    // The path, hash and size are worked out anew from the transaction, so a changed field,
    // reference or encoding shows up as a mismatch. A commit without transactions has nothing to
    // check here.
    const bool t_ok = t.commit_id == commit.commit_id && t.writer_id == writer_id &&
                      t.writer_epoch == writer_epoch && r.commit_id == commit.commit_id &&
                      r.transaction_id == t.transaction_id && r.sequence == t.sequence &&
                      r.path == transaction_path(writer_id, t.sequence, t.transaction_id) &&
                      r.sha256 == sha256_hex(bytes) &&
                      r.size_bytes == static_cast<int64_t>(bytes.size());
    if (!t_ok) return fail("invalid frozen v3 transaction");
  }
  return {};
}

// Checks the anchor's own fields, then its place, then the head inside. sha256 is held against its
// form and the path, not against the anchor's bytes, so hashing those bytes is not part of this
// call.
Status validate_head_anchor(const CloudFileBackedV3HeadAnchor& anchor, std::string_view path,
                            std::string_view sha256, std::string_view writer_id,
                            std::string_view writer_epoch) {
  const bool ok = anchor.format == records::kHeadAnchorFormat &&
                  anchor.schema_version == records::kSchemaVersion &&
                  anchor.writer_id == writer_id && anchor.writer_epoch == writer_epoch &&
                  anchor.created_at >= 0 && anchor.kind == kAnchorKindCommitted &&
                  is_content_hash(sha256);
  if (!ok) return fail("invalid v3 head anchor");
  if (path != head_generation_path(writer_id, writer_epoch, anchor.head.generation,
                                   kAnchorKindCommitted, sha256)) {
    return fail("invalid v3 head anchor");
  }
  BQ_CHECK(validate_writer_head(anchor.head, writer_id));
  if (anchor.head.writer_epoch != writer_epoch) return fail("invalid v3 head anchor epoch");
  return {};
}

Result<CloudFileBackedV3KnownHead> check_generation_frontier(
    std::string_view writer_id, std::vector<CloudFileBackedV3KnownHead> candidates) {
  // unique below drops only neighbours, so equal digests must be brought together first. The
  // stable sort keeps equal heads in the order given, and the first of them survives with its own
  // path and metadata.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(a.head.generation, a.head.content_sha256) <
           std::tie(b.head.generation, b.head.content_sha256);
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const auto& a, const auto& b) {
                                 return a.head.content_sha256 == b.head.content_sha256;
                               }),
                   candidates.end());
  for (const auto& candidate : candidates)
    BQ_CHECK(validate_writer_head(candidate.head, writer_id));
  if (candidates.empty()) return fail("v3 generation frontier is empty");
  if (candidates.size() == 1) return std::move(candidates.front());
  const std::string& epoch = candidates.front().head.writer_epoch;
  for (const auto& candidate : candidates) {
    if (candidate.head.writer_epoch != epoch) {
      return fail(fmt::format("v3 immutable generation owner conflict for writer {}", writer_id));
    }
  }
  for (auto& candidate : candidates) {
    // Tried from the lowest generation up, and each candidate is also held against itself. A
    // parent and its child reduce to the child; two forks with different references leave no
    // winner and go on to the merge.
    const bool covers_all = std::all_of(
        candidates.begin(), candidates.end(),
        [&](const auto& other) { return writer_head_covers(candidate.head, other.head); });
    if (covers_all) return std::move(candidate);
  }

  CloudFileBackedV3WriterHead merged = candidates.back().head;
  std::set<CloudSyncScope> scopes;
  for (const auto& candidate : candidates) {
    for (const auto& [scope, entry] : candidate.head.scopes.entries) scopes.insert(scope);
  }
  merged.scopes.entries.clear();
  for (CloudSyncScope scope : scopes) {
    std::vector<CloudFileBackedV3HeadScope> entries;
    for (const auto& candidate : candidates) {
      auto it = candidate.head.scopes.entries.find(scope);
      // A candidate without the scope counts as an empty entry, so a checkpoint the others hold
      // there still makes the comparison below fail.
      entries.push_back(it == candidate.head.scopes.entries.end() ? CloudFileBackedV3HeadScope{}
                                                                  : it->second);
    }
    const auto& checkpoint = entries.front().checkpoint;
    for (const auto& entry : entries) {
      const bool same = checkpoint ? entry.checkpoint && json::equal(*entry.checkpoint, *checkpoint)
                                   : !entry.checkpoint;
      if (!same) {
        return fail(fmt::format(
            "v3 generation frontier requires checkpoint merge repair for writer {}", writer_id));
      }
    }
    std::map<std::string, CloudFileBackedV3TransactionRef> by_id;
    int64_t watermark = 0;
    for (const auto& entry : entries) {
      watermark = std::max(watermark, entry.watermark);
      for (const auto& ref : entry.tail) {
        auto [it, inserted] = by_id.emplace(ref.transaction_id, ref);
        // Forks may share a transaction, which is kept once, but the same id must then mean the
        // same reference.
        if (!inserted && !json::equal(it->second, ref)) {
          return fail("inconsistent v3 forked transaction reference");
        }
      }
    }
    std::vector<CloudFileBackedV3TransactionRef> tail;
    for (auto& [id, ref] : by_id) tail.push_back(std::move(ref));
    std::sort(tail.begin(), tail.end(), ref_less);
    if (checkpoint || !tail.empty() || watermark > 0) {
      merged.scopes.entries[scope] = {checkpoint, std::move(tail), watermark};
    }
  }
  merged.parent_generation_sha256s.clear();
  merged.last_commit_id.reset();
  for (const auto& candidate : candidates) {
    const auto& head = candidate.head;
    // The highest generation is taken without adding one, as rebase_head adds it: forks at
    // generation 1 merge to 1, and a commit placed on the merge gets 2.
    merged.generation = std::max(merged.generation, head.generation);
    merged.updated_at = std::max(merged.updated_at, head.updated_at);
    merged.next_sequence = std::max(merged.next_sequence, head.next_sequence);
    merged.parent_generation_sha256s.push_back(head.content_sha256);
    if (head.last_commit_id &&
        (!merged.last_commit_id || *merged.last_commit_id < *head.last_commit_id)) {
      merged.last_commit_id = head.last_commit_id;
    }
  }
  sort_unique(merged.parent_generation_sha256s);
  records::refresh_writer_head_digest(merged);
  BQ_CHECK(validate_writer_head(merged, writer_id));
  // No metadata, together with more than one parent, is what lets rebase_head keep these parents
  // instead of naming the merge itself.
  CloudFileBackedV3KnownHead known{merged, log::head_path(merged), std::nullopt};
  return known;
}

namespace {

// How `now` stands to `old`, and whether a head that extends it still
// needs a full refresh: a forward step that does not cover the old head,
// judged by its generation, sequence and watermarks alone.
std::pair<FrontierChange, bool> compare_writer_head(const CloudFileBackedV3WriterHead& old,
                                                    const CloudFileBackedV3WriterHead* now,
                                                    bool accepted_absent) {
  if (now == nullptr) {
    return accepted_absent ? std::pair{FrontierChange::kExtends, true}
                           : std::pair{FrontierChange::kGone, false};
  }
  if (writer_head_covers(*now, old)) return {FrontierChange::kExtends, false};
  // The next sequence may stay equal, but the generation must rise. Known at generation 1 with
  // watermark 1, a head at generation 2 with watermark 2 counts as advanced even without the old
  // reference; a lost scope or a lower watermark undoes that.
  bool advanced = now->writer_epoch == old.writer_epoch && now->generation > old.generation &&
                  now->next_sequence >= old.next_sequence;
  for (const auto& [scope, entry] : old.scopes.entries) {
    auto mine = now->scopes.entries.find(scope);
    if (mine == now->scopes.entries.end() || mine->second.watermark < entry.watermark) {
      advanced = false;
    }
  }
  if (advanced) return {FrontierChange::kExtends, true};
  // The same test with the roles swapped, reached only after the forward checks, so an equal head
  // has already been taken as extending.
  if (now->writer_epoch == old.writer_epoch && writer_head_covers(old, *now)) {
    return {FrontierChange::kOlder, false};
  }
  return {FrontierChange::kConflicted, false};
}

std::map<std::string, const CloudFileBackedV3KnownHead*> index_by_writer(
    const std::vector<CloudFileBackedV3KnownHead>& listed) {
  std::map<std::string, const CloudFileBackedV3KnownHead*> index;
  // The pointers lead into `listed`, which must outlive the index unchanged. If a writer is listed
  // twice, the later entry wins.
  for (const auto& entry : listed) index[entry.head.writer_id] = &entry;
  return index;
}

}  // namespace

std::vector<WriterFrontierChange> compare_remote_frontier(
    const std::map<std::string, CloudFileBackedV3KnownHead>& known,
    const std::vector<CloudFileBackedV3KnownHead>& listed,
    const std::set<std::string>& accepted_absent) {
  const auto index = index_by_writer(listed);
  std::vector<WriterFrontierChange> changes;
  for (const auto& [writer, old_known] : known) {
    const auto it = index.find(writer);
    const auto [change, refresh] =
        compare_writer_head(old_known.head, it == index.end() ? nullptr : &it->second->head,
                            accepted_absent.count(writer) > 0);
    changes.push_back({writer, change});
  }
  return changes;
}

Result<bool> check_remote_frontier(const std::map<std::string, CloudFileBackedV3KnownHead>& known,
                                   const std::vector<CloudFileBackedV3KnownHead>& listed,
                                   const std::set<std::string>& accepted_absent,
                                   std::string_view proven_writer, const DescentProof& prove) {
  const auto index = index_by_writer(listed);
  bool refresh = false;
  for (const auto& [writer, old_known] : known) {
    const auto it = index.find(writer);
    const CloudFileBackedV3WriterHead* now = it == index.end() ? nullptr : &it->second->head;
    const auto [change, needs_refresh] =
        compare_writer_head(old_known.head, now, accepted_absent.count(writer) > 0);
    if (change == FrontierChange::kGone) {
      return fail(fmt::format("v3 remote frontier is incomplete for writer {}", writer));
    }
    if (change != FrontierChange::kExtends) {
      return fail(fmt::format("v3 remote frontier regressed or conflicted for writer {}", writer));
    }
    // An accepted absence also needs a refresh but has no head to trace, hence the null check. An
    // empty `prove` skips the trace.
    if (needs_refresh && now != nullptr && prove && writer == proven_writer) {
      if (!BQ_TRY(prove(*now, old_known.head))) {
        return fail(fmt::format("v3 remote frontier is another history for writer {}", writer));
      }
    }
    // Gathered without returning early, because a later writer may still be refused.
    refresh = refresh || needs_refresh;
  }
  return refresh;
}

std::chrono::milliseconds publish_retry_jitter(std::string_view commit_id, uint32_t attempt) {
  Sha256 digest;
  digest.update(fmt::format("{}:{}", commit_id, attempt));
  const auto bytes = digest.finish();
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[static_cast<size_t>(i)];
  const uint64_t cap = attempt == 0 ? 100 : attempt == 1 ? 400 : 1200;
  // Adding one makes the cap itself reachable: attempt 0 waits 0 to 100 ms, attempt 1 up to 400,
  // later ones up to 1200. The same commit and attempt give the same delay.
  return std::chrono::milliseconds(value % (cap + 1));
}

}  // namespace bq::sync::log
