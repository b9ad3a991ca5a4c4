// What a library restore changed in one table: two snapshots of the table's
// rows, taken before and after the merge, compared by key and by owner.
// Pure functions; the snapshots are left unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace bq::services::data_export {

struct SnapshotBlob {
  std::vector<uint8_t> bytes;
  bool operator==(const SnapshotBlob&) const = default;
};

// One SQLite value: null, integer, real, text or blob. Values of different
// kinds are never equal (the integer 1 is not the real 1.0).
using SnapshotValue = std::variant<std::monostate, int64_t, double, std::string, SnapshotBlob>;

struct SnapshotRow {
  // The row's owner (the record it belongs to), when the table has one.
  std::optional<std::string> owner;
  std::vector<SnapshotValue> values;

  bool operator==(const SnapshotRow&) const = default;
};

// Rows by key text, ordered by the keys' bytes.
using RowSnapshot = std::map<std::string, SnapshotRow>;

// Keys added, removed or changed between the two snapshots.
std::set<std::string> changed_snapshot_keys(const RowSnapshot& a, const RowSnapshot& b);
// The owners of the key's row on either side (none, one, or two when the
// owner changed).
std::set<std::string> snapshot_row_owners(const RowSnapshot& a, const RowSnapshot& b,
                                          const std::string& key);
// The owners, on either side, of every changed row.
std::set<std::string> changed_snapshot_owners(const RowSnapshot& a, const RowSnapshot& b);

}  // namespace bq::services::data_export
