// Lists of texts kept trimmed, sorted by bytes and without repeats.
#pragma once

#include <string>
#include <vector>

namespace bq {

// Trims Unicode white space from every element, drops empty ones, sorts by
// bytes and keeps each value once.
void normalize_string_list(std::vector<std::string>& values);

// Adds `from` to `into` and leaves `into` normalized as above: the same list
// as normalizing both together, in time linear in the longer one, so that
// growing a long list a few values at a time stays cheap.
void merge_string_lists(std::vector<std::string>& into, std::vector<std::string> from);

}  // namespace bq
