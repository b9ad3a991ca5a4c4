// The conversation of an agent that lets a model call tools in rounds, and
// the pieces every such loop runs on it: the compact JSON form of its
// messages (what it measures), the fitting that keeps it inside the model's
// context by replacing the oldest recorded tool exchanges with a short
// notice, and the message that tells the model its tool call carried broken
// JSON so that the loop can go on. The loops call the model and run the
// tools themselves.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/domain/llm_config.h"
#include "core/utils/error.h"

namespace bq::ai {

// Messages [start, end) of one exchange that may be replaced when the
// transcript grows too long, with the names of the tools it used.
struct ReadResultSpan {
  size_t start = 0;
  size_t end = 0;
  std::set<std::string> tools;
};

// Owned by one agent loop for one run. The loop keeps the spans inside the
// messages, apart and in message order; every span but the newest starts
// before `protected_start`, and the newest, when it belongs to the latest
// round, starts exactly there.
struct ToolLoopTranscript {
  std::vector<clients::LlmMessage> messages;
  // Oldest first.
  std::deque<ReadResultSpan> read_spans;
  unsigned round = 0;
  unsigned round_limit = 8;
  // The first message of the latest round, which is never replaced.
  size_t protected_start = 0;
};

// The messages as one compact JSON array, members in the order role,
// content, reasoning_content, tool_call_id, tool_calls. Fails on text that
// is not UTF-8.
Result<std::string> tool_loop_messages_json(const std::vector<clients::LlmMessage>& messages);

// Run before each model call. Best effort: it succeeds also when the
// transcript stays over budget after every eligible span was tried. With
// `enforce_byte_ceiling` the JSON form must also stay within `byte_ceiling`
// bytes.
Status fit_tool_transcript_to_context(ToolLoopTranscript& transcript,
                                      const domain::LlmConfig& config, bool enforce_byte_ceiling,
                                      size_t byte_ceiling);

// For a model failure that is a tool call with arguments that are not valid
// JSON: appends a user message saying so and answers true. Any other error
// changes nothing and answers false.
bool tool_call_error_result(std::vector<clients::LlmMessage>& messages, const Error& error);

}  // namespace bq::ai
