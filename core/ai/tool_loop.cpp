/*
 * Keeps the transcript of a tool loop within its limit by replacing the oldest read results with
 * short notices. The size is measured on the JSON text that tool_loop_messages_json returns, so
 * the measure and that text can't drift apart. Messages are written key by key in a fixed order,
 * and any value that can't be encoded fails the whole text. A separate helper turns a call with
 * broken arguments into a message the model can answer.
 */
#include "core/ai/tool_loop.h"

#include "core/ai/context_budget.h"
#include "core/utils/error_record.h"

namespace bq::ai {
namespace {

using clients::Json;
using clients::LlmMessage;

// Quotes, backslashes and control characters escaped (\u00xx in lower
// case where no short escape exists); every other character as it is.
Status append_json(std::string& out, const Json& value) {
  try {
    // The strict handler throws on invalid UTF-8, which becomes a failure here. Text appended
    // before that stays in `out`, so a caller must drop the string when this fails.
    out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return fail(Error(std::string("write tool transcript: ") + e.what()));
  }
  return {};
}

Status append_message(std::string& out, const LlmMessage& message) {
  out += "{\"role\":";
  BQ_CHECK(append_json(out, message.role));
  out += ",\"content\":";
  BQ_CHECK(append_json(out, message.content));
  // Optional members are left out when absent, not written as null.
  if (message.reasoning_content) {
    out += ",\"reasoning_content\":";
    BQ_CHECK(append_json(out, *message.reasoning_content));
  }
  if (message.tool_call_id) {
    out += ",\"tool_call_id\":";
    BQ_CHECK(append_json(out, *message.tool_call_id));
  }
  if (!message.tool_calls.empty()) {
    out += ",\"tool_calls\":[";
    for (size_t i = 0; i < message.tool_calls.size(); ++i) {
      const auto& call = message.tool_calls[i];
      if (i > 0) out += ',';
      out += "{\"id\":";
      BQ_CHECK(append_json(out, call.id));
      out += ",\"name\":";
      BQ_CHECK(append_json(out, call.name));
      out += ",\"arguments\":";
      BQ_CHECK(append_json(out, call.arguments));
      if (call.provider_metadata) {
        out += ",\"provider_metadata\":";
        BQ_CHECK(append_json(out, *call.provider_metadata));
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return {};
}

// Takes the half-open range from begin to end; an empty range gives "[]".
Result<std::string> messages_json(std::vector<LlmMessage>::const_iterator begin,
                                  std::vector<LlmMessage>::const_iterator end) {
  std::string out = "[";
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += ',';
    BQ_CHECK(append_message(out, *it));
  }
  out += ']';
  return out;
}

LlmMessage user_json_message(const Json& content) {
  LlmMessage message;
  message.role = "user";
  // Unlike the transcript writer, this replaces invalid UTF-8 instead of throwing, so building a
  // notice can't fail on a tool name with broken bytes.
  message.content = content.dump(-1, ' ', false, Json::error_handler_t::replace);
  return message;
}

}  // namespace

Result<std::string> tool_loop_messages_json(const std::vector<LlmMessage>& messages) {
  return messages_json(messages.begin(), messages.end());
}

// Expects the read spans oldest first, each a half-open range of message indexes that lies before
// protected_start or begins there. Success does not promise that the transcript fits: it may still
// be over when no span is left to replace.
Status fit_tool_transcript_to_context(ToolLoopTranscript& transcript,
                                      const domain::LlmConfig& config, bool enforce_byte_ceiling,
                                      size_t byte_ceiling) {
  const uint64_t budget = llm_context_budget(config, false);
  auto& spans = transcript.read_spans;
  while (!spans.empty()) {
    // The latest round stays whole, even over budget.
    if (spans.front().start == transcript.protected_start) return {};
    // Written anew on each pass, since the last replacement changed the messages. As the check
    // comes before any removal, a transcript that fits is left alone.
    std::string text = BQ_TRY(tool_loop_messages_json(transcript.messages));
    // A byte ceiling, when the loop sets one, takes the place of the token
    // budget.
    bool over =
        enforce_byte_ceiling ? text.size() > byte_ceiling : estimate_text_tokens(text) > budget;
    if (!over) return {};
    ReadResultSpan span = std::move(spans.front());
    // Taken off the queue before it is known whether replacing pays, so each pass uses up one span
    // and the loop ends. A span that is skipped is not tried again.
    spans.pop_front();
    // The notice names the tools whose results went, so the model knows what it can read again.
    Json tools = Json::array();
    for (const auto& name : span.tools) tools.push_back(name);
    LlmMessage notice = user_json_message(
        {{"context_notice",
          "Older read results were omitted to fit the context. Read again if needed."},
         {"tools", std::move(tools)}});
    auto first = transcript.messages.begin() + static_cast<std::ptrdiff_t>(span.start);
    auto last = transcript.messages.begin() + static_cast<std::ptrdiff_t>(span.end);
    // This text includes the two brackets of the array and the notice's does not, hence the 2 in
    // the comparison below. A span of 200 bytes against a notice of 198 saves nothing and stays.
    std::string replaced = BQ_TRY(messages_json(first, last));
    std::string notice_text;
    BQ_CHECK(append_message(notice_text, notice));
    // Only a replacement that makes the transcript shorter is made.
    if (replaced.size() <= notice_text.size() + 2) continue;
    *first = std::move(notice);
    transcript.messages.erase(first + 1, last);
    // One message, the notice, remains of the span. With span 2 to 5 and protected_start 8,
    // messages 3 and 4 go, the shift is 2 and protected_start becomes 6. An empty span never gets
    // here: its "[]" is too short to pass the size check, so the subtraction can't wrap.
    size_t shift = span.end - span.start - 1;
    transcript.protected_start -= shift;
    // Later spans hold indexes into the same vector and would point at the wrong messages without
    // this.
    for (auto& later : spans) {
      later.start -= shift;
      later.end -= shift;
    }
  }
  return {};
}

bool tool_call_error_result(std::vector<LlmMessage>& messages, const Error& error) {
  // Only broken tool arguments are handled here. For any other error the messages stay untouched
  // and false leaves the error to the caller.
  const auto* broken = find_error_record<clients::ToolArgumentsJsonError>(error);
  if (broken == nullptr) return false;
  // Tells the model that the call did not run and which tool's arguments were unreadable, so that
  // it can send them again.
  messages.push_back(
      user_json_message({{"executed", false},
                         {"tool_call_error", "invalid JSON arguments for " + broken->tool_name}}));
  return true;
}

}  // namespace bq::ai
