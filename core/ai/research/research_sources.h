// What a finished research run leaves for the answer: at most ten sources
// within an estimated 8,000 tokens, which the stored answer shows, and a
// compact brief of the grounded findings for the answer prompt.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/research/research_tools.h"

namespace bq::ai::research {

struct ResearchSourceSet {
  std::vector<ResearchSource> sources;
  // The passage ids of the candidates that became sources.
  std::set<std::string> passage_ids;
};

ResearchSourceSet build_research_sources(const BookResearchScope& scope);
// None when no finding is grounded in a read source.
std::optional<std::string> build_research_brief(const BookResearchScope& scope,
                                                const std::set<std::string>& source_passage_ids);

}  // namespace bq::ai::research
