// The orderings of the thoughts export and the commit filter of the sync
// commit engine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bq::domain {

struct ThoughtPosition {
  uint8_t kind = 0;
  std::vector<uint64_t> numbers;
};

struct ThoughtItemKey {
  int64_t first_time = 0;
  int64_t second_time = 0;
  std::optional<ThoughtPosition> position;
  std::string id;
};

enum class ThoughtItemMode { kNewestFirst, kOldestFirst, kByPosition };
enum class ThoughtTime { kFirst, kSecond };

// Negative, zero or positive, like a three-way comparison.
int thought_item_order(const ThoughtItemKey& a, const ThoughtItemKey& b, ThoughtItemMode mode,
                       ThoughtTime time);

struct NamedEntry {
  std::string id;
  std::string display;
};
int named_entry_order(const NamedEntry& a, const NamedEntry& b);

struct ThoughtGroupKey {
  bool has_owner = false;
  // The largest chosen time among the group's items; none for an empty group.
  std::optional<int64_t> recency;
  std::string key;
};
// Empty groups sort after groups with items among groups of equal ownership.
int thought_group_order(const ThoughtGroupKey& a, const ThoughtGroupKey& b);

struct CommitRecordKey {
  std::string kind;
  std::string first;
  std::string second;
  auto operator<=>(const CommitRecordKey&) const = default;
};

struct CommitRecord {
  CommitRecordKey key;
  int64_t counter = 0;
  std::optional<int64_t> second_counter;
  std::string content;

  int64_t stamp() const { return std::max(counter, second_counter.value_or(0)); }
};

// `forced` holds (first, second) key texts that always need a commit.
bool record_needs_commit(const std::set<std::pair<std::string, std::string>>& forced,
                         const std::vector<CommitRecord>& remote, const CommitRecord& local);

}  // namespace bq::domain
