// The agent behind the preview command: a conversation of at most eight
// turns in which the model reads the library through the read tools and
// submits its proposal through library.propose_changes, which the proposal
// merge turns into a preview. It works on its own snapshot, holds no lock
// and never writes to the library.
#pragma once

#include "core/ai/clients/llm_records.h"
#include "core/services/library_organize/library_organize_run.h"

namespace bq::library_organize {

inline constexpr std::string_view kNoFinalProposal =
    "library organize tool loop ended without a final proposal";
inline constexpr std::string_view kToolCallRequired =
    "a tool call is required to query the library or submit a preview";
inline constexpr std::string_view kNoValidPreview = "Could not generate a valid library preview.";
// The code of a run ended because the model answered twice without the tool
// call asked for (in prose, or with a call that could not be read).
inline constexpr std::string_view kModelSkippedTools = "organize_model_skipped_tools";

// Blocks the calling thread for the whole run; the sink is called on it. A
// reply that is no usable tool call is retried once.
Result<LibraryOrganizePreview> run_library_organize_tool_loop(
    const ai::clients::LlmClientSet& clients, const PreparedLibraryOrganization& prepared,
    const LibraryOrganizeProgressSink& sink);

}  // namespace bq::library_organize
