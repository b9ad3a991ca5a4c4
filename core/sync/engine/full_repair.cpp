/*
 * Rebuilds a writer's head from what is still stored of its log and publishes it.
 * repair_writer_history reads the current head, then lists the writer's transactions, checkpoints
 * and head generations into one inventory. From these it picks a basis head, checks that nothing
 * the basis refers to is lost, and builds a new head whose generation follows the newest one
 * known. Objects that are cut short, unreadable or stored under the wrong path are left out of the
 * inventory, while a failed request ends the repair. verify_repaired_head then reads the head
 * again before it issues a receipt.
 */
#include "core/sync/engine/full_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/json/record.h"
#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/commit_preparation.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::engine {

namespace re = domain::reference_error;

namespace {

// Both the checkpoint listing and the rebuild walk this list, so a scope that is not in it would
// vanish from a repaired head.
constexpr CloudSyncScope kScopes[] = {CloudSyncScope::Account, CloudSyncScope::Catalog,
                                      CloudSyncScope::Structured, CloudSyncScope::Notes,
                                      CloudSyncScope::AskBook};

Error repair_unrecoverable(std::string_view head_path, domain::RepairUnrecoverableReason reason) {
  return domain::to_error(re::RepairUnrecoverable{std::string(head_path), reason});
}

// True when the read object is the listed one in full: its size within the
// limit and equal to both the listed size and the bytes received.
bool read_matches_listing(const storage::StoredObject& object, int64_t listed_size, int64_t limit) {
  // The listing, the metadata of the read and the bytes received must agree on the size. If 500
  // bytes are listed and 480 arrive, the object is treated as cut short and skipped.
  const auto received = static_cast<int64_t>(object.bytes.size());
  return object.metadata.size_bytes <= limit && object.metadata.size_bytes == listed_size &&
         received == listed_size;
}

bool in_listed_range(const CloudFileBackedObjectMetadata& entry, int64_t limit) {
  // Applied to the listing, so that empty and oversized objects are dropped before they are
  // downloaded.
  return entry.size_bytes >= 1 && entry.size_bytes <= limit;
}

using KeptIndex = std::multimap<std::string_view, const CloudFileBackedV3TransactionRef*>;

KeptIndex index_kept_transactions(const RepairInventory& inventory) {
  // The keys are views and the values pointers into the inventory, so its transactions must
  // neither move nor change while the index is in use. A multimap keeps several documents that
  // share a transaction id.
  KeptIndex index;
  for (const auto& t : inventory.transactions) {
    index.emplace(t.reference.transaction_id, &t.reference);
  }
  return index;
}

bool has_kept_transaction(const KeptIndex& kept, const CloudFileBackedV3TransactionRef& ref) {
  auto [first, last] = kept.equal_range(ref.transaction_id);
  // The id alone is not enough: the whole reference must match, so a kept document with the same
  // id but another digest does not back the head.
  return std::any_of(first, last,
                     [&](const auto& entry) { return json::equal(*entry.second, ref); });
}

bool has_listed_checkpoint(const RepairInventory& inventory, CloudSyncScope scope,
                           const CloudFileBackedV3CheckpointRef& ref) {
  auto it = inventory.all_checkpoints.find(scope);
  if (it == inventory.all_checkpoints.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const CloudFileBackedV3CheckpointRef& c) { return json::equal(c, ref); });
}

bool head_is_backed(const RepairInventory& inventory, const KeptIndex& kept,
                    const CloudFileBackedV3WriterHead& head) {
  // Each checkpoint and each tail reference of every scope must be found in the inventory. A head
  // without scopes refers to nothing and so counts as backed.
  for (const auto& [scope, entry] : head.scopes.entries) {
    if (entry.checkpoint && !has_listed_checkpoint(inventory, scope, *entry.checkpoint)) {
      return false;
    }
    for (const auto& ref : entry.tail) {
      if (!has_kept_transaction(kept, ref)) return false;
    }
  }
  return true;
}

// Every sequence from 1 to `through` is the sequence of a kept transaction.
bool sequences_complete(const std::set<int64_t>& kept, int64_t through) {
  // Counting works because the set holds each sequence once. With {1, 2, 4} kept and `through` 3,
  // the range holds two entries and the answer is false. `through` must be at least 1, since the
  // range would otherwise run backwards; the caller checks that.
  auto first = kept.lower_bound(1);
  auto last = kept.upper_bound(through);
  return static_cast<int64_t>(std::distance(first, last)) == through;
}

}  // namespace

bool checkpoint_ref_less(const CloudFileBackedV3CheckpointRef& a,
                         const CloudFileBackedV3CheckpointRef& b) {
  // The checkpoint that reaches furthest wins, then the later one; the digest settles what
  // remains, so that the choice does not depend on the listing order.
  return std::tie(a.through_sequence, a.created_at, a.sha256) <
         std::tie(b.through_sequence, b.created_at, b.sha256);
}

void sort_repair_transactions(std::vector<RepairTransaction>& transactions) {
  // Later steps rely on this order: check_repair_recoverable takes the front as the oldest
  // transaction, and rebuild_writer_head takes the back as the newest and fills the tails in
  // ascending sequence.
  std::stable_sort(transactions.begin(), transactions.end(),
                   [](const RepairTransaction& a, const RepairTransaction& b) {
                     return std::tie(a.document.sequence, a.document.transaction_id) <
                            std::tie(b.document.sequence, b.document.transaction_id);
                   });
}

void add_scope_checkpoints(RepairInventory& inventory, CloudSyncScope scope,
                           std::vector<CloudFileBackedV3CheckpointRef> checkpoints) {
  for (const auto& ref : checkpoints) {
    auto best = inventory.best_checkpoints.find(scope);
    if (best == inventory.best_checkpoints.end()) {
      inventory.best_checkpoints.emplace(scope, ref);
    } else if (checkpoint_ref_less(best->second, ref)) {
      best->second = ref;
    }
  }
  inventory.all_checkpoints[scope] = std::move(checkpoints);
}

std::optional<CloudFileBackedV3WriterHead> backed_generation_head(
    const RepairInventory& inventory) {
  const KeptIndex kept = index_kept_transactions(inventory);
  // Goes from the last listed generation backwards and takes the first one that is fully backed,
  // so a newer generation with lost objects gives way to an older complete one.
  for (auto it = inventory.generations.rbegin(); it != inventory.generations.rend(); ++it) {
    if (head_is_backed(inventory, kept, *it)) return *it;
  }
  return std::nullopt;
}

std::optional<CloudFileBackedV3WriterHead> repair_basis_head(const RepairCurrentHead& current,
                                                             const RepairInventory& inventory,
                                                             std::string_view writer_id,
                                                             std::string_view writer_epoch) {
  // A valid current head of this epoch is taken even when objects it refers to are gone.
  // check_repair_recoverable then reports the loss, instead of the repair quietly falling back to
  // an older generation.
  if (current.head && current.head->writer_epoch == writer_epoch &&
      log::validate_writer_head(*current.head, writer_id)) {
    return current.head;
  }
  return backed_generation_head(inventory);
}

Status check_repair_recoverable(const std::optional<CloudFileBackedV3WriterHead>& basis,
                                bool head_object_exists, const RepairInventory& inventory,
                                std::string_view head_path) {
  const bool no_checkpoint = inventory.best_checkpoints.empty();
  if (!basis) {
    // A head or a generation shows that the writer had a history, but neither a transaction nor a
    // checkpoint is left to rebuild it from. A writer with no trace at all passes and gets a fresh
    // head.
    if ((head_object_exists || !inventory.generations.empty()) && inventory.transactions.empty() &&
        no_checkpoint) {
      return fail(
          repair_unrecoverable(head_path, domain::RepairUnrecoverableReason::EmptyInventory));
    }
    // Without a checkpoint the transactions must reach back to the start. If the oldest one kept
    // has sequence 4, then 1 to 3 are lost and nothing covers them.
    if (no_checkpoint && !inventory.transactions.empty() &&
        inventory.transactions.front().document.sequence != 1) {
      return fail(
          repair_unrecoverable(head_path, domain::RepairUnrecoverableReason::TruncatedHistory));
    }
    return {};
  }
  std::set<int64_t> kept_sequences;
  std::set<std::string> kept_ids;
  for (const auto& t : inventory.transactions) {
    kept_sequences.insert(t.document.sequence);
    kept_ids.insert(t.document.transaction_id);
  }
  for (const auto& [scope, entry] : basis->scopes.entries) {
    auto best = inventory.best_checkpoints.find(scope);
    const bool has_best = best != inventory.best_checkpoints.end();
    // A lost checkpoint can be replaced by one that reaches at least as far, or by the complete
    // run of transactions. If the basis names a checkpoint through 5 and the best one left ends at
    // 3, each of the sequences 1 to 5 must still be kept.
    if (entry.checkpoint && entry.checkpoint->through_sequence > 0) {
      const int64_t through = entry.checkpoint->through_sequence;
      if ((!has_best || best->second.through_sequence < through) &&
          !sequences_complete(kept_sequences, through)) {
        return fail(
            repair_unrecoverable(head_path, domain::RepairUnrecoverableReason::MissingCheckpoint));
      }
    }
    for (const auto& ref : entry.tail) {
      // A tail transaction may be missing only when the best checkpoint of the scope already
      // covers it. For sequence 6, a checkpoint through 7 is enough and one through 5 is not.
      if (kept_ids.contains(ref.transaction_id)) continue;
      if (has_best && best->second.through_sequence >= ref.sequence) continue;
      return fail(
          repair_unrecoverable(head_path, domain::RepairUnrecoverableReason::MissingTransaction));
    }
  }
  return {};
}

Result<CloudFileBackedV3WriterHead> rebuild_writer_head(
    const std::optional<CloudFileBackedV3WriterHead>& basis, const RepairInventory& inventory,
    std::string_view writer_id, std::string_view writer_epoch, int64_t now) {
  // The new head starts blank and takes its scopes from the inventory alone; the basis contributes
  // only its generation and its digest.
  CloudFileBackedV3WriterHead head = new_writer_head(writer_id, writer_epoch, now);
  int64_t highest_watermark = 0;
  for (CloudSyncScope scope : kScopes) {
    records::CloudFileBackedV3HeadScope entry;
    auto best = inventory.best_checkpoints.find(scope);
    if (best != inventory.best_checkpoints.end()) entry.checkpoint = best->second;
    const int64_t covered = entry.checkpoint ? entry.checkpoint->through_sequence : 0;
    for (const auto& t : inventory.transactions) {
      const auto& scopes = t.reference.scopes;
      // The tail holds just what the checkpoint does not cover. With a checkpoint through 5 and
      // transactions 4 to 7 that all touch the scope, the tail is 6 and 7 and the watermark
      // becomes 7.
      if (t.reference.sequence > covered &&
          std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) {
        entry.tail.push_back(t.reference);
      }
    }
    // A scope with neither checkpoint nor tail gets no entry, which differs from an entry with
    // empty contents.
    if (!entry.checkpoint && entry.tail.empty()) continue;
    entry.watermark = covered;
    for (const auto& ref : entry.tail) entry.watermark = std::max(entry.watermark, ref.sequence);
    highest_watermark = std::max(highest_watermark, entry.watermark);
    head.scopes.entries[scope] = std::move(entry);
  }
  if (!inventory.transactions.empty()) {
    head.last_commit_id = inventory.transactions.back().document.commit_id;
  }
  // The next sequence follows the highest watermark of all scopes: 8 after 7, and 1 for an empty
  // log. At the largest value the addition would overflow, so the value is kept as it is.
  head.next_sequence = highest_watermark == std::numeric_limits<int64_t>::max()
                           ? highest_watermark
                           : std::max<int64_t>(highest_watermark + 1, 1);

  int64_t previous = basis ? basis->generation : 0;
  std::vector<std::string> parents;
  if (basis) parents.push_back(basis->content_sha256);
  // The rebuilt head comes after every generation the writer has listed:
  // readers of the generations take the newest one, and peers that know it
  // would see an older generation as the writer going back.
  int64_t newest = previous;
  for (const auto& g : inventory.generations) newest = std::max(newest, g.generation);
  // With a basis of generation 4 and listed generations up to 6, the transition starts from 6. The
  // parents are then the digest of the basis and that of every listed head of generation 6, as
  // several may share the number.
  if (newest > previous) {
    previous = newest;
    for (const auto& g : inventory.generations) {
      if (g.generation == newest) parents.push_back(g.content_sha256);
    }
  }
  head.generation = previous;
  // Checked before the cast below, which would turn a negative generation into a huge positive
  // one.
  if (previous < 0) return fail("invalid v3 head generation transition");
  BQ_CHECK(records::check_generation_transition(head, static_cast<uint64_t>(previous),
                                                std::move(parents)));
  // The digest is refreshed once the fields are final, and the validation and the size check after
  // it see the head exactly as it will be written.
  records::refresh_writer_head_digest(head);
  BQ_CHECK(log::validate_writer_head(head, writer_id));
  if (static_cast<int64_t>(records::writer_head_to_json(head).size()) > log::kMaxHeadBytes) {
    return fail("v3 writer head exceeds size limit");
  }
  return head;
}

Result<std::vector<CloudFileBackedV3CheckpointRef>> list_scope_checkpoints(
    const EngineContext& context, CloudSyncScope scope) {
  std::string prefix =
      fmt::format("{}/{}/{}/", log::kCheckpointsPrefix, log::scope_name(scope), context.writer_id);
  while (prefix.ends_with('/')) prefix.pop_back();
  auto& provider = *context.provider;
  const auto listed = BQ_TRY(records::list_all_remote_paths(provider, prefix));
  std::vector<CloudFileBackedV3CheckpointRef> kept;
  for (const auto& entry : listed) {
    if (!in_listed_range(entry, log::kMaxCheckpointBytes)) continue;
    // A failed request ends the whole repair, whereas an object that is gone or does not match its
    // listing is skipped. Otherwise a short outage would look like lost history.
    auto object = BQ_TRY(provider.get(entry.path));
    if (!object || !read_matches_listing(*object, entry.size_bytes, log::kMaxCheckpointBytes)) {
      continue;
    }
    auto checkpoint = records::checkpoint_from_json(object->bytes);
    // The document itself must name this writer, epoch and scope; its place under the prefix is
    // not taken as proof.
    if (!checkpoint || checkpoint->writer_id != context.writer_id ||
        checkpoint->writer_epoch != context.writer_epoch || checkpoint->scope != scope) {
      continue;
    }
    auto described = BQ_TRY(log::describe_checkpoint(*checkpoint, log::digest_of(object->bytes)));
    // The path is derived again from the contents and the digest of the bytes, so a document lying
    // under another name is not used.
    if (described.reference.path != entry.path) continue;
    if (!log::validate_checkpoint(*checkpoint, described.reference, context.writer_id,
                                  context.writer_epoch, scope)) {
      continue;
    }
    kept.push_back(std::move(described.reference));
  }
  return kept;
}

Result<std::vector<RepairTransaction>> list_repair_transactions(const EngineContext& context) {
  const std::string prefix = fmt::format("{}/{}", log::kTransactionsPrefix, context.writer_id);
  auto& provider = *context.provider;
  const auto listed = BQ_TRY(records::list_all_remote_paths(provider, prefix));
  std::vector<RepairTransaction> kept;
  for (const auto& entry : listed) {
    if (!in_listed_range(entry, log::kMaxTransactionBytes)) continue;
    auto object = BQ_TRY(provider.get(entry.path));
    if (!object || !read_matches_listing(*object, entry.size_bytes, log::kMaxTransactionBytes)) {
      continue;
    }
    auto transaction = records::transaction_from_json(object->bytes);
    // Transactions of an earlier epoch of the same writer lie under the same prefix and must not
    // enter this epoch's history.
    if (!transaction || transaction->writer_id != context.writer_id ||
        transaction->writer_epoch != context.writer_epoch) {
      continue;
    }
    auto described = BQ_TRY(log::describe_transaction(*transaction, log::digest_of(object->bytes)));
    if (described.reference.path != entry.path) continue;
    if (!log::validate_transaction(*transaction, described.reference)) continue;
    kept.push_back({std::move(*transaction), std::move(described.reference)});
  }
  // Sorted here because the order of the listing need not follow the sequences.
  sort_repair_transactions(kept);
  return kept;
}

Result<RepairCurrentHead> read_repair_current_head(const EngineContext& context) {
  RepairCurrentHead current;
  auto object = BQ_TRY(context.provider->get(log::head_path(context.writer_id)));
  if (!object) return current;
  current.exists = true;
  current.metadata = object->metadata;
  // A head that is too large or cannot be parsed leaves `head` empty while `exists` and the
  // metadata stay set. The repair then looks for another basis but still knows which object it
  // replaces.
  if (static_cast<int64_t>(object->bytes.size()) <= log::kMaxHeadBytes) {
    auto head = records::writer_head_from_json(object->bytes);
    if (head) current.head = std::move(*head);
  }
  // Another epoch under the same writer id means that the head belongs to a different run of this
  // writer, so the repair stops before it could overwrite it. A head naming another writer is left
  // to the validation in repair_basis_head.
  if (current.head && current.head->writer_id == context.writer_id &&
      current.head->writer_epoch != context.writer_epoch) {
    return fail("writer_epoch_conflict");
  }
  return current;
}

Result<CloudFileBackedV3KnownHead> repair_writer_history(const EngineContext& context,
                                                         int64_t now) {
  const RepairCurrentHead current = BQ_TRY(read_repair_current_head(context));
  RepairInventory inventory;
  inventory.transactions = BQ_TRY(list_repair_transactions(context));
  for (CloudSyncScope scope : kScopes) {
    add_scope_checkpoints(inventory, scope, BQ_TRY(list_scope_checkpoints(context, scope)));
  }
  const auto anchors = BQ_TRY(list_head_anchors(context, context.writer_id,
                                                std::optional<std::string>(context.writer_epoch)));
  for (const auto& anchor : anchors) inventory.generations.push_back(anchor.head);

  const auto basis = repair_basis_head(current, inventory, context.writer_id, context.writer_epoch);
  // The check comes before the first write, so an unrecoverable history leaves the remote log as
  // it was.
  BQ_CHECK(check_repair_recoverable(basis, current.exists, inventory,
                                    log::head_path(context.writer_id)));
  auto head =
      BQ_TRY(rebuild_writer_head(basis, inventory, context.writer_id, context.writer_epoch, now));
  const std::string bytes = records::writer_head_to_json(head);
  // Passes on the metadata of the head read at the start as the one expected to be replaced, or
  // none when there was no head object.
  const std::optional<CloudFileBackedObjectMetadata> expected =
      current.exists ? current.metadata : std::nullopt;
  auto metadata = BQ_TRY(publish_writer_head(context, head, bytes, expected));
  // The anchor is published after the head, and its receipt is returned with it. If this step
  // fails, the call fails although the head was already published.
  auto anchor = BQ_TRY(publish_head_anchor(context, head, now));
  return CloudFileBackedV3KnownHead{std::move(head), std::move(metadata),
                                    std::move(anchor.receipt)};
}

Result<CloudSyncRecoveryReceipt> verify_repaired_head(const EngineContext& context,
                                                      const CloudFileBackedV3KnownHead& verified,
                                                      CloudSyncRecoveryKind kind,
                                                      std::optional<std::string> target_reference,
                                                      int64_t now) {
  // Reads the head anew from the storage instead of trusting the result of the publish.
  auto again = BQ_TRY(load_latest_writer_head(context, verified.head.writer_id));
  if (!again) return fail("v3_repair_verified_head_missing");
  // Path, epoch and content digest must all be those of the repaired head; a commit made in
  // between changes the digest and no receipt is given. The etag is not compared, and the receipt
  // carries the one from this second read.
  if (again->metadata.path != verified.metadata.path ||
      again->head.writer_epoch != verified.head.writer_epoch ||
      again->head.content_sha256 != verified.head.content_sha256) {
    return fail("v3_repair_head_changed_before_verification");
  }
  CloudSyncRecoveryReceipt receipt;
  receipt.kind = kind;
  receipt.target_reference = std::move(target_reference);
  receipt.writer_id = again->head.writer_id;
  receipt.writer_epoch = again->head.writer_epoch;
  receipt.verified_head_path = again->metadata.path;
  receipt.verified_head_etag = again->metadata.etag;
  receipt.verified_head_sha256 = again->head.content_sha256;
  receipt.verified_at = now;
  return receipt;
}

Result<std::optional<CloudFileBackedV3KnownHead>> load_latest_writer_head(
    const EngineContext& context, std::string_view writer_id) {
  // With conditional writes the single head object is read. Without them the head is taken from
  // the listed generations, where the last entry counts as the latest, and an empty list means
  // that the writer has no head.
  if (context.etag_compare_and_swap) return fetch_writer_head(context, writer_id);
  auto heads = BQ_TRY(list_head_generations(context, {}, false, writer_id, nullptr));
  if (heads.empty()) return std::optional<CloudFileBackedV3KnownHead>();
  return std::optional<CloudFileBackedV3KnownHead>(std::move(heads.back()));
}

}  // namespace bq::sync::engine
