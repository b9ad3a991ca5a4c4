// Tool calls of a model reply, whether the service returned them natively
// or the model wrote them into its text as one JSON object, read into one
// validated list so that the tool loops need not know which form was used.
#pragma once

#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

struct ToolCallParse {
  // Handed back unchanged in every outcome.
  LlmReply reply;
  // In text mode the calls read from the text; in native mode empty (the
  // reply's own tool calls are the ones to run).
  std::vector<LlmToolCall> text_tool_calls;
  // Set when the reply holds no usable tool calls.
  std::optional<Error> error;
};

// `native`: the request offered its tools natively (the resolved endpoint's
// `native_tool_calls`).
ToolCallParse parse_tool_call_response(LlmReply reply, bool native);

// One entry of the "tool_calls" array written in text; `position` is its
// index in that array (the id of an entry without one).
Result<LlmToolCall> parse_tool_call_entry(const Json& entry, size_t position);

}  // namespace bq::ai::clients
