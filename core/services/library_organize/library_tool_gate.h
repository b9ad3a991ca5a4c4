// What announces and enforces a run's budgets: the run context the model
// reads first, the gate every read call passes through (counting, duplicate
// refusal, progress events), the preview's read counts, and the trace switch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/library_organize/library_organize_run.h"
#include "core/services/library_organize/library_read_tools.h"

namespace bq::library_organize {

inline constexpr std::string_view kTraceVariable = "BRINDLEQUAY_LIBRARY_ORGANIZE_TRACE";

std::string library_organize_run_context(std::string_view prompt,
                                         const LibraryOrganizeSnapshot& snapshot);

// The call's answer, or the read tool's error. Every call records a running
// event and then one tool_done or tool_failed event.
Result<Json> execute_library_tool_call(const LibraryOrganizeSnapshot& snapshot,
                                       const LibraryToolCall& call, LibraryOrganizeRunState& state,
                                       const std::optional<std::string>& run_id,
                                       std::optional<std::string_view> locale,
                                       const LibraryOrganizeProgressSink& sink,
                                       std::vector<LibraryOrganizeProgress>& progress);

// "{} total", else "{} books", else none.
std::optional<std::string> summarize_library_tool_result(const Json& answer);

void finalize_library_organize_counts(LibraryOrganizePreview& preview,
                                      const LibraryOrganizeSnapshot& snapshot,
                                      const LibraryOrganizeRunState& state);

// Exactly "1" or "true" in any case, read at each call.
bool library_organize_trace_enabled();

}  // namespace bq::library_organize
