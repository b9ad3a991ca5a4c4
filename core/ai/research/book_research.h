// The read-only research agent behind deep-insight answers: over at most
// eight model rounds a model explores one book through the four research
// tools, and what it found becomes a research outcome (status, sources,
// limitations and a compact brief for the answer prompt). It never writes
// to the library and never answers the user itself.
#pragma once

#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/ai/research/research_records.h"
#include "core/ai/tool_schema.h"

namespace bq::ai::research {

inline constexpr std::string_view kResearchStopped = "book research stopped";

// Blocks the calling thread for the whole research. Fails with "book
// research stopped" after a stop, a model error that is no tool-argument
// error (after one retry), or a transcript that cannot be written. An index
// that is unavailable or empty is an outcome, not an error. A model that
// twice replies without the tool call asked for ends the research with what
// was found so far (nothing: the answer falls back to the given context).
Result<ResearchOutcome> run_book_research(const clients::LlmClientSet& clients,
                                          const domain::LlmConfig& config,
                                          const ResearchRequest& request, const ResearchBook& book,
                                          BookTextProvider& provider,
                                          const ResearchProgressSink& progress,
                                          const ResearchStopCheck& stop);

// Name and description unchanged, parameters in the provider form (an empty
// object schema when that fails), strict set.
std::vector<clients::LlmToolDefinition> provider_tool_definitions(
    const std::vector<AiToolDefinition>& definitions);

}  // namespace bq::ai::research
