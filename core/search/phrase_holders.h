// The passages that hold a query's character pairs one after another, found
// from their stored text: the pair field keeps no positions, since writing
// them cost a fifth of the index build, and the text it was made from says
// the same. Only the index code includes this header.
#pragma once

#include <xapian.h>

#include <string>
#include <string_view>
#include <vector>

namespace bq::search {

// Whether the pairs of neighbouring index characters of `content`, ASCII
// letters lowered (the pair field's terms, in order), hold `pairs` at
// consecutive places: what a phrase of the pair terms over their positions
// finds. False for no pairs.
bool holds_pair_run(std::string_view content, const std::vector<std::string>& pairs);

// A boolean query of the documents holding every one of `terms` (the pairs'
// terms) whose stored content holds `pairs` in a run (holds_pair_run): a
// phrase of the pair terms, without their positions. It weighs nothing.
Xapian::Query pair_run_query(std::vector<std::string> pairs, std::vector<std::string> terms);

}  // namespace bq::search
