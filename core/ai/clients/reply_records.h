// The JSON shapes the wire clients read from model services. Members not
// listed are ignored; a listed member given twice, a missing required
// member or a value of the wrong type fails the read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/json/record.h"

namespace bq::ai::clients {

struct ChatToolCallFunction {
  // A plain field without the defaulted mark is required, so a tool call without a name fails the
  // read.
  std::string name;
  // A string holding JSON text, an object, or anything else.
  Json arguments;
};
// Ties each JSON member name to the struct field that receives it. A field added to the struct
// alone is not filled, because members that are not listed here are ignored.
BQ_JSON_RECORD(ChatToolCallFunction, "ChatToolCallFunction",
               field("name", &ChatToolCallFunction::name),
               field("arguments", &ChatToolCallFunction::arguments))

struct ChatToolCall {
  // Required like type and function below, so one call without an id fails the read of the whole
  // reply and not just of that call.
  std::string id;
  std::string type;
  ChatToolCallFunction function;
  // Kept as raw JSON, so no shape is imposed on it.
  std::optional<Json> extra_content;
};
BQ_JSON_RECORD(ChatToolCall, "ChatToolCall", field("id", &ChatToolCall::id),
               field("type", &ChatToolCall::type), field("function", &ChatToolCall::function),
               field("extra_content", &ChatToolCall::extra_content))

struct ChatMessage {
  // Raw JSON because a reply may give a string or an array of parts; llm_content_text turns either
  // into text. Optional, so a reply that has only tool calls can leave it out.
  std::optional<Json> content;
  // Must be a string when it is given, while reasoning_details accepts a value of any shape.
  std::optional<std::string> reasoning_content;
  std::optional<Json> reasoning_details;
  std::optional<std::string> encrypted_content;
  // Can be unset or hold an empty list; test for both before taking the first call.
  std::optional<std::vector<ChatToolCall>> tool_calls;
};
BQ_JSON_RECORD(ChatMessage, "ChatMessage", field("content", &ChatMessage::content),
               field("reasoning_content", &ChatMessage::reasoning_content),
               field("reasoning_details", &ChatMessage::reasoning_details),
               field("encrypted_content", &ChatMessage::encrypted_content),
               field("tool_calls", &ChatMessage::tool_calls))

struct ChatChoice {
  ChatMessage message;
};
BQ_JSON_RECORD(ChatChoice, "ChatChoice", field("message", &ChatChoice::message))

struct ChatCompletionsResponse {
  // Required, but an empty array passes the read, so check the size before using the first choice.
  std::vector<ChatChoice> choices;
};
BQ_JSON_RECORD(ChatCompletionsResponse, "ChatCompletionsResponse",
               field("choices", &ChatCompletionsResponse::choices))

struct ChatStreamDelta {
  // The one member taken from a chunk's delta; reasoning or tool call pieces next to it are
  // ignored.
  std::optional<Json> content;
};
BQ_JSON_RECORD(ChatStreamDelta, "ChatStreamDelta", field("content", &ChatStreamDelta::content))

struct ChatStreamChoice {
  // Required, though an empty object is enough because its content is optional.
  ChatStreamDelta delta;
  // Raw JSON, so the read does not check that it is a string.
  std::optional<Json> finish_reason;
};
BQ_JSON_RECORD(ChatStreamChoice, "ChatStreamChoice", field("delta", &ChatStreamChoice::delta),
               field("finish_reason", &ChatStreamChoice::finish_reason))

struct ChatCompletionsStreamResponse {
  std::vector<ChatStreamChoice> choices;
};
BQ_JSON_RECORD(ChatCompletionsStreamResponse, "ChatCompletionsStreamResponse",
               field("choices", &ChatCompletionsStreamResponse::choices))

struct AnthropicResponse {
  // Blocks stay raw, so blocks of different kinds fit in one array and members this code does not
  // know are kept.
  std::vector<Json> content;
};
BQ_JSON_RECORD(AnthropicResponse, "AnthropicResponse",
               field("content", &AnthropicResponse::content))

struct AnthropicStreamDelta {
  // All three members are optional because one record serves both the deltas that carry text and
  // the closing one that carries stop_reason.
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> stop_reason;
};
BQ_JSON_RECORD(AnthropicStreamDelta, "AnthropicStreamDelta",
               field("type", &AnthropicStreamDelta::type),
               field("text", &AnthropicStreamDelta::text),
               field("stop_reason", &AnthropicStreamDelta::stop_reason))

struct AnthropicStreamEvent {
  std::string type;
  // Optional because some events, such as a ping, have no delta; test it before use.
  std::optional<AnthropicStreamDelta> delta;
};
BQ_JSON_RECORD(AnthropicStreamEvent, "AnthropicStreamEvent",
               field("type", &AnthropicStreamEvent::type),
               field("delta", &AnthropicStreamEvent::delta))

struct GoogleError {
  std::string message;
};
BQ_JSON_RECORD(GoogleError, "GoogleError", field("message", &GoogleError::message))

struct GoogleContent {
  // Parts stay raw, which keeps members such as thoughtSignature that have to be sent back
  // unchanged.
  std::vector<Json> parts;
};
// With defaulted, a content object without parts reads as an empty list instead of failing.
BQ_JSON_RECORD(GoogleContent, "GoogleContent", field("parts", &GoogleContent::parts, defaulted))

struct GoogleCandidate {
  std::optional<std::string> finishReason;
  std::optional<GoogleContent> content;
};
BQ_JSON_RECORD(GoogleCandidate, "GoogleCandidate",
               field("finishReason", &GoogleCandidate::finishReason),
               field("content", &GoogleCandidate::content))

struct GoogleGenerateResponse {
  // Neither error nor candidates is required, so a reply holding just an error still reads, with
  // an empty candidate list. Look at error before taking empty candidates for an empty answer.
  std::optional<GoogleError> error;
  std::vector<GoogleCandidate> candidates;
};
BQ_JSON_RECORD(GoogleGenerateResponse, "GoogleGenerateResponse",
               field("error", &GoogleGenerateResponse::error),
               field("candidates", &GoogleGenerateResponse::candidates, defaulted))

struct SearchResult {
  std::string title;
  std::string url;
  std::string summary;
  // Absence stays visible here, whereas an absent summary or snippet becomes an empty string.
  std::optional<std::string> date;
  std::string snippet;
};
// Only title and url are required; one result without either fails the read of the whole response.
BQ_JSON_RECORD(SearchResult, "SearchResult", field("title", &SearchResult::title),
               field("url", &SearchResult::url),
               field("summary", &SearchResult::summary, defaulted),
               field("date", &SearchResult::date),
               field("snippet", &SearchResult::snippet, defaulted))

struct SearchResponse {
  std::vector<SearchResult> results;
};
BQ_JSON_RECORD(SearchResponse, "SearchResponse", field("results", &SearchResponse::results))

// The answer text of a content value: a string itself, or the text parts
// of an array joined; any other shape fails.
Result<std::string> llm_content_text(const Json& content);
// The texts of the "thinking" parts of a content array, joined.
Result<std::string> thinking_part_texts(const Json& content);

}  // namespace bq::ai::clients
