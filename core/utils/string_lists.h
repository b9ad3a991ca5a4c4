// Lists of texts without repeats: sorted by bytes (and trimmed, for the
// normalized lists), or kept in the order their values first came.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bq {

// Trims Unicode white space from every element, drops empty ones, sorts by
// bytes and keeps each value once.
void normalize_string_list(std::vector<std::string>& values);

// Adds `from` to `into` and leaves `into` normalized as above: the same list
// as normalizing both together, in time linear in the longer one, so that
// growing a long list a few values at a time stays cheap.
void merge_string_lists(std::vector<std::string>& into, std::vector<std::string> from);

// Sorts by bytes and keeps each value once, trimming nothing.
void sort_unique(std::vector<std::string>& values);
// Adds `more` to a list of that form, keeping the form.
void append_sorted_unique(std::vector<std::string>& values, const std::vector<std::string>& more);
// Appends `value` unless listed already (first-seen order).
void append_once(std::vector<std::string>& values, std::string_view value);

}  // namespace bq
