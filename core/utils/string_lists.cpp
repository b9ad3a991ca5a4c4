/*
 * Keeps lists of strings free of repeats, either in byte order or in first-seen order. The sorted
 * forms rely on equal values ending up side by side, where std::unique can drop them. Merging
 * normalizes both sides first, because std::inplace_merge needs two sorted halves.
 */
#include "core/utils/string_lists.h"

#include <algorithm>
#include <iterator>

#include "core/utils/text.h"

namespace bq {

namespace {

// True when `values` is already trimmed, without empty values, sorted and
// without repeats.
bool is_normalized_string_list(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    if (value.empty() || trim_unicode_whitespace(value).size() != value.size()) return false;
    // Strictly less rejects equal neighbours as well as disorder, so one pass checks both.
    if (i > 0 && !(values[i - 1] < value)) return false;
  }
  return true;
}

}  // namespace

void normalize_string_list(std::vector<std::string>& values) {
  if (is_normalized_string_list(values)) return;
  std::vector<std::string> kept;
  kept.reserve(values.size());
  for (const std::string& value : values) {
    std::string_view trimmed = trim_unicode_whitespace(value);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  // Sorting must follow trimming: " b" sorts before "a", but its trimmed form "b" belongs after
  // it.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  values = std::move(kept);
}

void merge_string_lists(std::vector<std::string>& into, std::vector<std::string> from) {
  normalize_string_list(into);
  normalize_string_list(from);
  // An index, because the insert may reallocate and invalidate iterators. Merging {a, c, e} with
  // {b, c, d} gives middle 3, then a b c c d e, and the erase drops the second c.
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
  std::inplace_merge(into.begin(), into.begin() + middle, into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

void sort_unique(std::vector<std::string>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

void append_sorted_unique(std::vector<std::string>& values, const std::vector<std::string>& more) {
  values.insert(values.end(), more.begin(), more.end());
  sort_unique(values);
}

void append_once(std::vector<std::string>& values, std::string_view value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.emplace_back(value);
}

}  // namespace bq
