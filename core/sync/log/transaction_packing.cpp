/*
 * Orders a commit's records by a depth-first walk over their required parents, and seals a
 * transaction by encoding it once and taking both the size check and the digest from those bytes.
 * The two functions share no state.
 */
#include "core/sync/log/transaction_packing.h"

#include <map>
#include <set>

#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"

namespace bq::sync::log {

using records::CloudFileBackedChangeRecord;

std::vector<CloudFileBackedChangeRecord> order_records_by_dependency(
    const std::vector<CloudFileBackedChangeRecord>& records) {
  std::map<records::CloudSyncEntityKey, size_t> index;
  // With a repeated key the last position wins, so children are placed after the latest version of
  // their parent.
  for (size_t i = 0; i < records.size(); ++i) index[records[i].key()] = i;
  std::set<size_t> done;
  std::set<size_t> in_progress;
  std::vector<CloudFileBackedChangeRecord> out;
  out.reserve(records.size());
  auto visit = [&](auto& self, size_t i) -> void {
    // Meeting a record that is still in progress means a cycle; returning here ends the recursion.
    if (done.count(i) || !in_progress.insert(i).second) return;
    for (const records::EntityRelation& relation : records::entity_parent_relation(records[i])) {
      if (relation.kind != records::CloudFileBackedRelationKind::RequiredParent) continue;
      // Parents that aren't in the list are passed over.
      if (auto it = index.find(relation.target); it != index.end()) self(self, it->second);
    }
    in_progress.erase(i);
    if (done.insert(i).second) out.push_back(records[i]);
  };
  for (size_t i = 0; i < records.size(); ++i) visit(visit, i);
  return out;
}

Result<records::CloudFileBackedV3FrozenTransaction> seal_v3_transaction(
    records::CloudFileBackedV3Transaction transaction) {
  std::string bytes;
  bytes.reserve(128);
  records::append_transaction(bytes, transaction);
  // Exactly the limit still passes.
  if (bytes.size() > static_cast<size_t>(kMaxTransactionBytes)) {
    return fail("v3_transaction_payload_too_large");
  }
  auto described = BQ_TRY(describe_transaction(transaction, digest_of(bytes)));
  return records::CloudFileBackedV3FrozenTransaction{std::move(transaction),
                                                     std::move(described.reference)};
}

}  // namespace bq::sync::log
