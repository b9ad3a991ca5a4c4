// The library AI tools: named, versioned operations on book tags and book
// metadata that an AI feature may ask for, and the records one call of them
// goes in and comes out as. The dispatcher (library_tool_dispatch.h) runs
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/tool_schema.h"

namespace bq::ai::tools {

inline constexpr std::string_view kUpdateBooksTool = "metadata.update_books";
inline constexpr std::string_view kListBookTagsTool = "tags.list_book_tags";
inline constexpr std::string_view kFindBooksByTagTool = "tags.find_books_by_tag";
inline constexpr std::string_view kSetBookTagsTool = "tags.set_book_tags";

struct AiToolError {
  std::string code;
  std::string message;

  bool operator==(const AiToolError&) const = default;
};

struct AiToolCallResult {
  std::string id;
  std::string name;
  std::optional<AiToolError> error;
  std::optional<Json> output;
  bool failed = false;
};

// The four tools in catalogue order, built anew on each call.
std::vector<AiToolDefinition> list_ai_library_tools();
// Exact, case-sensitive name match.
std::optional<AiToolDefinition> find_ai_library_tool(std::string_view name);

}  // namespace bq::ai::tools
