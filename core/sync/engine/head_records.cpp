/*
 * Turns heads into change records in two passes. Checkpoints are read while the heads are walked;
 * the tail transactions are only gathered then, in a map keyed by path, and read once all heads
 * have been seen. Read failures of both passes go through tolerate(), which either notes a load
 * problem and lets the loop go on, or returns the error and ends the call.
 */
#include "core/sync/engine/head_records.h"

#include <map>
#include <utility>

#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedV3TransactionRef;
using records::CloudFileBackedV3WriterHead;

// Points into the caller's heads, so an entry is usable only during the call that gathered it.
// scopes holds each scope whose tail listed the path.
struct PendingTransaction {
  const CloudFileBackedV3TransactionRef* reference = nullptr;
  const CloudFileBackedV3WriterHead* head = nullptr;
  std::set<CloudSyncScope> scopes;
};

// The load problem of `error` when it is a reference error; otherwise the
// error itself, which ends the loading.
Status tolerate(const Error& error, const std::string& writer_id,
                std::vector<CloudSyncScope> scopes, std::vector<LoadProblem>& problems) {
  const auto* reference_error = records::find_typed_error_cause(error);
  if (reference_error == nullptr) return fail(error);
  problems.push_back(LoadProblem{*reference_error, writer_id, std::move(scopes)});
  return {};
}

}  // namespace

Status load_head_records(storage::FileBackedStorageProvider& provider,
                         const std::vector<CloudFileBackedV3KnownHead>& heads,
                         const std::set<std::string>& known_transaction_ids,
                         const std::set<std::string>& known_checkpoint_hashes,
                         std::vector<CloudFileBackedChangeRecord>& output,
                         std::vector<LoadProblem>& problems) {
  // Gathered by path first, so that a transaction listed by several scopes
  // is read once.
  std::map<std::string, PendingTransaction> pending;
  for (const CloudFileBackedV3KnownHead& known : heads) {
    const CloudFileBackedV3WriterHead& head = known.head;
    for (const auto& [scope, entry] : head.scopes.entries) {
      if (!entry.checkpoint || known_checkpoint_hashes.count(entry.checkpoint->sha256)) continue;
      auto checkpoint = read_checkpoint_document(provider, *entry.checkpoint, head.writer_id,
                                                 head.writer_epoch, scope);
      if (!checkpoint) {
        BQ_CHECK(tolerate(checkpoint.error(), head.writer_id, {scope}, problems));
        continue;
      }
      for (auto& record : checkpoint->records) output.push_back(std::move(record));
    }
    for (const auto& [scope, entry] : head.scopes.entries) {
      for (const CloudFileBackedV3TransactionRef& reference : entry.tail) {
        if (known_transaction_ids.count(reference.transaction_id)) continue;
        auto [it, added] = pending.try_emplace(reference.path);
        // Only the first listing sets the reference and the head that the read uses; later
        // listings of the path just add their scope.
        if (added) {
          it->second.reference = &reference;
          it->second.head = &head;
        }
        it->second.scopes.insert(scope);
      }
    }
  }

  // std::map iterates by path, so the order of these records does not depend on the order of the
  // heads.
  for (const auto& [path, entry] : pending) {
    auto transaction = read_transaction_document(provider, *entry.reference, entry.head);
    if (!transaction) {
      BQ_CHECK(tolerate(transaction.error(), entry.head->writer_id,
                        std::vector<CloudSyncScope>(entry.scopes.begin(), entry.scopes.end()),
                        problems));
      continue;
    }
    for (auto& record : transaction->records) {
      // A transaction can carry records of scopes that did not list it; those are dropped. If only
      // Structured and Notes list it, an Account record in it is left out.
      if (entry.scopes.count(record.scope)) output.push_back(std::move(record));
    }
  }
  return {};
}

}  // namespace bq::sync::engine
