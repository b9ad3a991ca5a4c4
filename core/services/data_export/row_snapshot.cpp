/*
 * Compares two row snapshots by key and reports the keys that differ and the owners of those rows,
 * looking up each key on both sides.
 */
#include "core/services/data_export/row_snapshot.h"

namespace bq::services::data_export {

namespace {

void add_owner(const RowSnapshot& snapshot, const std::string& key, std::set<std::string>& out) {
  auto found = snapshot.find(key);
  if (found != snapshot.end() && found->second.owner) out.insert(*found->second.owner);
}

// Equal rows: the same owner first, then the same values of the same kinds
// position by position (reals compared as numbers).
bool rows_equal(const SnapshotRow& a, const SnapshotRow& b) { return a == b; }

}  // namespace

std::set<std::string> changed_snapshot_keys(const RowSnapshot& a, const RowSnapshot& b) {
  std::set<std::string> changed;
  const auto visit = [&](const RowSnapshot& side) {
    for (const auto& [key, row] : side) {
      auto in_a = a.find(key);
      auto in_b = b.find(key);
      // A key held by one side only counts as changed, and the checks for a missing key must
      // precede the comparison. Keys found in both visits are merged by the set.
      if (in_a == a.end() || in_b == b.end() || !rows_equal(in_a->second, in_b->second)) {
        changed.insert(key);
      }
    }
  };
  visit(a);
  visit(b);
  return changed;
}

std::set<std::string> snapshot_row_owners(const RowSnapshot& a, const RowSnapshot& b,
                                          const std::string& key) {
  std::set<std::string> owners;
  add_owner(a, key, owners);
  add_owner(b, key, owners);
  return owners;
}

std::set<std::string> changed_snapshot_owners(const RowSnapshot& a, const RowSnapshot& b) {
  std::set<std::string> owners;
  for (const auto& key : changed_snapshot_keys(a, b)) {
    // Both sides are asked: a row that moved from one owner to another reports both, and a row
    // without an owner adds none.
    add_owner(a, key, owners);
    add_owner(b, key, owners);
  }
  return owners;
}

}  // namespace bq::services::data_export
