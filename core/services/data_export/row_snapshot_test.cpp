/*
 * Checks the snapshot comparison against small hand-built tables whose rows come from row(). The
 * first test runs a list of before and after pairs through the changed keys and the changed
 * owners, in both directions; the second asks for the owners of single keys, including a key that
 * neither side has. The tests share no state.
 */
#include "core/services/data_export/row_snapshot.h"

#include <gtest/gtest.h>

namespace bq::services::data_export {
namespace {

using Keys = std::set<std::string>;

SnapshotRow row(std::optional<std::string> owner, std::vector<SnapshotValue> values) {
  return {std::move(owner), std::move(values)};
}

TEST(RowSnapshot, ChangedKeysAndOwners) {
  // The same two letters as the text "ab", so in the text to blob case only the kind of the value
  // differs.
  const SnapshotBlob bytes{{'a', 'b'}};
  struct Case {
    std::string name;
    RowSnapshot before, after;
    Keys keys, owners;
  };
  const std::vector<Case> cases = {
      {"both empty", {}, {}, {}, {}},
      {"equal rows",
       {{"k", row("o", {int64_t{1}, std::string("t"), 2.5, bytes})}},
       {{"k", row("o", {int64_t{1}, std::string("t"), 2.5, bytes})}},
       {},
       {}},
      {"integer to real", {{"k", row("o", {int64_t{1}})}}, {{"k", row("o", {1.0})}}, {"k"}, {"o"}},
      {"text to blob",
       {{"k", row("o", {std::string("ab")})}},
       {{"k", row("o", {bytes})}},
       {"k"},
       {"o"}},
      {"null to text",
       {{"k", row(std::nullopt, {std::monostate{}})}},
       {{"k", row(std::nullopt, {std::string()})}},
       {"k"},
       {}},
      {"owner moves",
       {{"k", row("old", {int64_t{1}})}},
       {{"k", row("new", {int64_t{1}})}},
       {"k"},
       {"new", "old"}},
      {"added and removed",
       {{"gone", row("a", {})}},
       {{"new", row("b", {})}},
       {"gone", "new"},
       {"a", "b"}},
      {"two rows of one owner",
       {{"x", row("o", {int64_t{1}})}, {"y", row("o", {int64_t{1}})}},
       {{"x", row("o", {int64_t{2}})}, {"y", row("o", {int64_t{2}})}},
       {"x", "y"},
       {"o"}},
      {"shorter value list",
       {{"k", row("o", {int64_t{1}, int64_t{2}})}},
       {{"k", row("o", {int64_t{1}})}},
       {"k"},
       {"o"}},
  };
  for (const auto& c : cases) {
    // Each pair is also compared with its sides swapped: a key that was added then counts as
    // removed, and the expected sets stay the same.
    EXPECT_EQ(changed_snapshot_keys(c.before, c.after), c.keys) << c.name;
    EXPECT_EQ(changed_snapshot_keys(c.after, c.before), c.keys) << c.name;
    EXPECT_EQ(changed_snapshot_owners(c.before, c.after), c.owners) << c.name;
    EXPECT_EQ(changed_snapshot_owners(c.after, c.before), c.owners) << c.name;
  }
}

TEST(RowSnapshot, OwnersOfOneKey) {
  // The row of "plain" has no owner, because row({}, {}) leaves the optional empty; it must give
  // the same empty set as a key found on neither side.
  const RowSnapshot a = {{"k", row("old", {})}, {"left", row("l", {})}, {"plain", row({}, {})}};
  const RowSnapshot b = {{"k", row("new", {})}, {"right", row("r", {})}};
  EXPECT_EQ(snapshot_row_owners(a, b, "k"), (Keys{"new", "old"}));
  EXPECT_EQ(snapshot_row_owners(a, b, "left"), (Keys{"l"}));
  EXPECT_EQ(snapshot_row_owners(a, b, "right"), (Keys{"r"}));
  EXPECT_EQ(snapshot_row_owners(a, b, "plain"), Keys{});
  EXPECT_EQ(snapshot_row_owners(a, b, "nowhere"), Keys{});
}

}  // namespace
}  // namespace bq::services::data_export
