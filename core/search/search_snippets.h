// The text-shaped parts of a search hit: marked terms, the HTML snippet with
// <mark> highlighting, the search hint, the expanded context and the locator
// payload with its search evidence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/search/query_engine.h"

namespace bq::search {

std::string strip_markdown_markers(std::string_view text);
// Markers stripped, white space collapsed.
std::string collapse_search_text(std::string_view text);

std::string hit_snippet(const SearchCandidate& candidate, const PreparedQuery& query,
                        const std::vector<std::string>& marked_terms);
std::string plain_snippet(std::string_view snippet);

// The whole hit; without its locations, or only without its expanded
// context, as TextSearchRequest::with_locations and with_expanded_context
// say.
TextSearchHit build_text_search_hit(const SearchCandidate& candidate, const PreparedQuery& query,
                                    bool with_locations = true, bool with_expanded_context = true);

}  // namespace bq::search
