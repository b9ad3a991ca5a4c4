// The texts the organisation agent shows the model: the tool descriptions,
// the system prompt, the JSON-only retry instruction, the tool results
// message, the finish instruction and the budget-exhausted instruction, each
// in the text set of the run's prompt locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::library_organize {

using Json = ai::clients::Json;

inline constexpr std::string_view kListFoldersTool = "library.list_folders";
inline constexpr std::string_view kListTagsTool = "library.list_tags";
inline constexpr std::string_view kListAuthorsTool = "library.list_authors";
inline constexpr std::string_view kListBooksTool = "library.list_books";
inline constexpr std::string_view kGetBookDetailsTool = "library.get_book_details";
inline constexpr std::string_view kProposeChangesTool = "library.propose_changes";

// The budgets of a run.
inline constexpr size_t kMaxUpdates = 200;
inline constexpr size_t kMaxToolResultsPerCall = 80;
inline constexpr size_t kMaxToolCallsPerRun = 6;
inline constexpr size_t kMaxListedBooksPerRun = 160;
inline constexpr size_t kMaxDetailBooksPerRun = 80;
inline constexpr unsigned kMaxTurns = 8;
inline constexpr size_t kMaxPromptChars = 2000;

// The text set of a prompt locale: "en" (also for none and any unlisted
// locale), "zh-Hans", "zh-TW" (for zh-TW and zh-HK), "ja", "ko", "de", "fr",
// "es", "it", "pt", "ru".
std::string_view library_organize_text_set(std::optional<std::string_view> locale);

std::string library_organize_tool_description(std::optional<std::string_view> locale,
                                              std::string_view tool_name);
std::string library_organize_system_prompt(std::optional<std::string_view> locale,
                                           bool text_tool_protocol);
std::string library_organize_json_retry_instruction(std::optional<std::string_view> locale,
                                                    std::string_view parse_error);
Json library_organize_tool_results_message(std::optional<std::string_view> locale,
                                           const std::vector<Json>& tool_results, bool only_final);
std::string library_organize_finish_instruction(std::optional<std::string_view> locale);
std::string_view library_budget_exhausted_instruction(std::optional<std::string_view> locale);

}  // namespace bq::library_organize
