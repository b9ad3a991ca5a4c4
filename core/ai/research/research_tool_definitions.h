// The four tools of the book research agent exactly as the model is offered
// them and as their calls and results are checked: book.get_outline,
// book.search_text, book.read_passage and book.finish_research.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/ai/tool_schema.h"

namespace bq::ai::research {

inline constexpr std::string_view kGetOutlineTool = "book.get_outline";
inline constexpr std::string_view kSearchTextTool = "book.search_text";
inline constexpr std::string_view kReadPassageTool = "book.read_passage";
inline constexpr std::string_view kFinishResearchTool = "book.finish_research";

// In the order outline, search, read, finish; descriptions in the locale
// (English for none and for a locale without its own texts).
std::vector<AiToolDefinition> build_book_research_tool_definitions(
    std::optional<std::string_view> locale);
AiToolDefinition build_finish_research_tool_definition(std::optional<std::string_view> locale);

}  // namespace bq::ai::research
