// The six tools the organisation agent offers the model: five read-only
// looks at the library and the final proposal, with their JSON-schema
// parameters and descriptions in the prompt locale.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::library_organize {

// list_folders, list_tags, list_authors, list_books, get_book_details; strict.
std::vector<ai::clients::LlmToolDefinition> library_organize_read_tools(
    std::optional<std::string_view> locale);
// Not strict.
ai::clients::LlmToolDefinition library_organize_propose_tool(
    std::optional<std::string_view> locale);
ai::clients::Json library_organize_propose_schema();

}  // namespace bq::library_organize
