/*
 * Checks which transaction documents a writer's head still refers to against the provider's
 * listing, and puts the gone or resized ones back from the journal. The store method picks the
 * head under the state lock, then hands it to the free function, which lists the folder once and
 * works through the references one by one. A journalled document is written back only if its
 * encoding matches the reference, so what a path holds cannot drift from the head.
 */
#include "core/sync/engine/transaction_restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/immutable_uploads.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3TransactionRef;

std::vector<CloudFileBackedV3TransactionRef> missing_or_damaged_transactions(
    const records::CloudFileBackedV3WriterHead& head,
    const std::vector<CloudFileBackedObjectMetadata>& stored) {
  std::map<std::string, int64_t> sizes;
  for (const CloudFileBackedObjectMetadata& object : stored) sizes[object.path] = object.size_bytes;
  std::set<std::string> seen;
  std::vector<CloudFileBackedV3TransactionRef> out;
  for (const auto& [scope, entry] : head.scopes.entries) {
    for (const CloudFileBackedV3TransactionRef& ref : entry.tail) {
      // Scopes may share a transaction, so the path decides: the first reference is checked and
      // later ones are skipped, which keeps a document from being restored twice.
      if (!seen.insert(ref.path).second) continue;
      const auto it = sizes.find(ref.path);
      if (it == sizes.end() || it->second != ref.size_bytes) out.push_back(ref);
    }
  }
  return out;
}

std::optional<std::string> journalled_transaction_bytes(
    const std::optional<records::CloudFileBackedV3FrozenTransaction>& journalled,
    const CloudFileBackedV3TransactionRef& reference) {
  if (!journalled) return std::nullopt;
  std::string bytes = records::encode_transaction(journalled->transaction);
  // The journal holds the transaction as a record, so its encoding must give the same bytes as at
  // commit time. The cheap size test runs first and spares the hash when it fails.
  if (static_cast<int64_t>(bytes.size()) != reference.size_bytes ||
      sha256_hex(bytes) != reference.sha256) {
    return std::nullopt;
  }
  return bytes;
}

Result<OwnTransactionRestore> restore_own_transactions(
    const EngineContext& context, const records::CloudFileBackedV3WriterHead& head) {
  OwnTransactionRestore outcome;
  // Folder and journal lookups below both use the context's writer id, so a head of another writer
  // yields an empty outcome, not an error.
  if (head.writer_id != context.writer_id || !context.state_store) return outcome;
  bool any = false;
  for (const auto& [scope, entry] : head.scopes.entries) any = any || !entry.tail.empty();
  // With no tail references there is nothing to compare, and the provider is not called.
  if (!any) return outcome;
  const std::string folder = fmt::format("{}/{}", log::kTransactionsPrefix, context.writer_id);
  const auto stored = BQ_TRY(context.provider->list_children(folder));
  for (const CloudFileBackedV3TransactionRef& ref : missing_or_damaged_transactions(head, stored)) {
    const auto journalled = BQ_TRY(
        context.state_store->load_journalled_transaction(context.writer_id, ref.transaction_id));
    const auto bytes = journalled_transaction_bytes(journalled, ref);
    if (!bytes) {
      // Skipping here, before the delete below, leaves a cut document in place when the journal
      // cannot replace it.
      outcome.unrestorable.push_back(ref.path);
      continue;
    }
    const bool present = std::any_of(stored.begin(), stored.end(),
                                     [&](const auto& object) { return object.path == ref.path; });
    // The path is written as immutable, so the damaged document has to go first. If the write then
    // fails, the head still names the path and a later call finds it gone.
    if (present) BQ_CHECK(context.provider->delete_object(ref.path));
    BQ_TRY(put_immutable_with_parents(*context.provider, ref.path, *bytes));
    outcome.restored.push_back(ref.path);
  }
  return outcome;
}

Result<OwnTransactionRestore> FileBackedV3Store::restore_own_transactions() {
  std::optional<records::CloudFileBackedV3WriterHead> own;
  {
    // The head is copied out and the lock ends with this block, before any provider call is made.
    auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
    if (state->own_head) own = state->own_head->head;
    if (state->degraded) {
      for (const auto& known : state->degraded->heads) {
        // While the state is degraded, this writer's head among the known ones replaces the one
        // taken above.
        if (known.head.writer_id == writer_id_) own = known.head;
      }
    }
  }
  if (!own) return OwnTransactionRestore{};
  const EngineContext context = BQ_TRY(build_engine_context());
  return engine::restore_own_transactions(context, *own);
}

}  // namespace bq::sync::engine
