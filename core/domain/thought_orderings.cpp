/*
 * Three-way comparisons for thoughts, names and groups, and the test for whether a local record
 * must be committed. Each comparison is a chain in which the first difference decides and an id or
 * key breaks the tie, so the result does not depend on the input order while those are unique.
 */
#include "core/domain/thought_orderings.h"

#include <algorithm>

#include "core/utils/text.h"

namespace bq::domain {

namespace {
// Needs only operator<. Vectors compare element by element with a prefix first, so {1, 2} comes
// before {1, 2, 0}.
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
int position_order(const ThoughtPosition& a, const ThoughtPosition& b) {
  if (int c = three_way(a.kind, b.kind)) return c;
  return three_way(a.numbers, b.numbers);
}
}  // namespace

int thought_item_order(const ThoughtItemKey& a, const ThoughtItemKey& b, ThoughtItemMode mode,
                       ThoughtTime time) {
  auto chosen = [time](const ThoughtItemKey& k) {
    return time == ThoughtTime::kFirst ? k.first_time : k.second_time;
  };
  switch (mode) {
    case ThoughtItemMode::kNewestFirst:
      // Swapping the arguments puts later times first; the id tie-break stays ascending.
      if (int c = three_way(chosen(b), chosen(a))) return c;
      return three_way(a.id, b.id);
    case ThoughtItemMode::kOldestFirst:
      if (int c = three_way(chosen(a), chosen(b))) return c;
      return three_way(a.id, b.id);
    case ThoughtItemMode::kByPosition:
      break;
  }
  // Items with a position come first. Past this line both have one or neither does, so testing `a`
  // alone is enough.
  if (a.position.has_value() != b.position.has_value()) return a.position ? -1 : 1;
  if (a.position) {
    if (int c = position_order(*a.position, *b.position)) return c;
  }
  // Position mode breaks ties by the first time, whatever `time` says.
  if (int c = three_way(a.first_time, b.first_time)) return c;
  return three_way(a.id, b.id);
}

int named_entry_order(const NamedEntry& a, const NamedEntry& b) {
  // "Ann" and "ann" compare equal here and are told apart by id.
  if (int c = three_way(unicode_lowercase(a.display), unicode_lowercase(b.display))) return c;
  return three_way(a.id, b.id);
}

int thought_group_order(const ThoughtGroupKey& a, const ThoughtGroupKey& b) {
  if (a.has_owner != b.has_owner) return a.has_owner ? -1 : 1;
  if (a.recency && b.recency) {
    // Swapped, so the most recent group comes first; two groups without a recency fall through to
    // the key.
    if (int c = three_way(*b.recency, *a.recency)) return c;
  } else if (a.recency.has_value() != b.recency.has_value()) {
    return a.recency ? -1 : 1;
  }
  return three_way(a.key, b.key);
}

bool record_needs_commit(const std::set<std::pair<std::string, std::string>>& forced,
                         const std::vector<CommitRecord>& remote, const CommitRecord& local) {
  // The kind is not part of a forced entry, so one entry forces records of any kind with these two
  // texts.
  if (forced.count({local.key.first, local.key.second})) return true;
  auto it = std::find_if(remote.begin(), remote.end(),
                         [&](const CommitRecord& r) { return r.key == local.key; });
  if (it == remote.end()) return true;
  // Stamps differ in either direction count. Counters 3 and 5 give the same stamp as a lone 5, and
  // then the content decides.
  if (it->stamp() != local.stamp()) return true;
  return it->content != local.content;
}

}  // namespace bq::domain
