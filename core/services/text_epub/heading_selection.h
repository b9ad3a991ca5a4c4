// Scores heading candidates by their surroundings and form, adds evidence
// from numbering sequences, and keeps the convincing ones.
#pragma once

#include <string_view>
#include <vector>

#include "core/services/text_epub/heading_candidates.h"

namespace bq::text_epub {

// Accepted candidates with their final scores, in line order.
std::vector<TextHeadingCandidate> select_heading_candidates(
    std::vector<TextHeadingCandidate> candidates, const std::vector<std::string_view>& lines);

}  // namespace bq::text_epub
