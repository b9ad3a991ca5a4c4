/*
 * Turns chat requests into Anthropic Messages calls and reads the answers back, whole or streamed.
 * Both client methods send through one helper, which builds the body, adds the model and headers
 * and turns any status outside 2xx into an error; a reader then makes the reply. The content
 * blocks of a reply with tool calls are kept in the metadata of its first call, and the body
 * builder sends them back unchanged on the next turn. Requests with tools or a response format are
 * answered without streaming, since the stream reader collects only text.
 */
#include "core/ai/clients/anthropic_client.h"

#include <fmt/format.h>

#include "core/ai/clients/chat_body.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/openai_client.h"
#include "core/ai/clients/reply_records.h"
#include "core/ai/clients/wire_support.h"
#include "core/json/nesting.h"
#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

// The caller's catalogue is returned by reference and must outlive the use; null selects the
// built-in one.
const LlmEndpointCatalogue& catalogue_or_builtin(const LlmEndpointCatalogue* catalogue) {
  return catalogue ? *catalogue : builtin_llm_endpoint_catalogue();
}

// The name is rewritten just as in the tool list of the same body, so that the call in the history
// still matches its definition.
Json tool_use_block(const LlmToolCall& call) {
  return {{"type", "tool_use"},
          {"id", call.id},
          {"name", sanitize_tool_name(call.name)},
          {"input", call.arguments}};
}

}  // namespace

// The id ties the result to the `tool_use` block it answers; a message without one sends null.
Json anthropic_tool_result_block(const LlmMessage& message) {
  return {{"type", "tool_result"},
          {"tool_use_id", message.tool_call_id ? Json(*message.tool_call_id) : Json(nullptr)},
          {"content", message.content}};
}

// Walks the history once. System texts are set aside for the top-level `system` field, since the
// API takes them there and not among the messages; runs of tool results become one user message.
// Vendor fields are merged near the end and may replace what was set before, such as `max_tokens`;
// only `output_config` is written after them.
Json build_anthropic_messages_body(const LlmConfig& config, const LlmRequest& request, bool stream,
                                   const LlmEndpointCatalogue* catalogue) {
  const ResolvedLlmEndpoint endpoint =
      resolve_llm_endpoint_profile(config, catalogue_or_builtin(catalogue));
  VendorRequestOptions options = build_vendor_request_options(endpoint, config, request, stream);
  std::vector<std::string> system;
  Json messages = Json::array();
  const auto& all = request.messages;
  for (size_t i = 0; i < all.size(); ++i) {
    const LlmMessage& message = all[i];
    if (message.role == "system") {
      // Blank system texts are dropped, and if none is left the field is not sent at all.
      if (!is_blank(message.content)) system.push_back(message.content);
    } else if (message.role == "assistant") {
      if (message.tool_calls.empty()) {
        messages.push_back({{"role", "assistant"}, {"content", message.content}});
        continue;
      }
      // Only the first call is looked at, because that is where the reply reader stores the
      // original content.
      const auto& metadata = message.tool_calls.front().provider_metadata;
      // The original blocks are sent as they came, including thinking blocks that the calls alone
      // could not rebuild. Metadata without this key falls through to building the blocks anew.
      // The key must be checked first: indexing a const object with a missing key is undefined.
      if (metadata && metadata->is_object() && metadata->contains("anthropic_content") &&
          (*metadata)["anthropic_content"].is_array()) {
        messages.push_back({{"role", "assistant"}, {"content", (*metadata)["anthropic_content"]}});
        continue;
      }
      Json blocks = Json::array();
      // The API refuses empty text blocks, so an assistant turn that only called tools gets none.
      if (!is_blank(message.content))
        blocks.push_back({{"type", "text"}, {"text", message.content}});
      for (const auto& call : message.tool_calls) blocks.push_back(tool_use_block(call));
      messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
    } else if (message.role == "tool") {
      Json blocks = Json::array({anthropic_tool_result_block(message)});
      // Results of parallel calls belong together in the one user message after the assistant's
      // turn. For tool, tool, user this gives one message with two blocks and then the user's own;
      // advancing `i` here keeps the outer loop from sending a result twice.
      while (i + 1 < all.size() && all[i + 1].role == "tool") {
        blocks.push_back(anthropic_tool_result_block(all[++i]));
      }
      messages.push_back({{"role", "user"}, {"content", std::move(blocks)}});
    } else {
      // Any role not handled above is sent as the user's.
      messages.push_back({{"role", "user"}, {"content", message.content}});
    }
  }
  Json body = Json::object();
  body["messages"] = std::move(messages);
  // The API requires this field, so a value is set even though the request names none.
  body["max_tokens"] = 8192;
  body["stream"] = stream;
  if (!system.empty()) {
    std::string joined;
    // A blank line goes between the texts only: `a` and `b` become `a`, blank line, `b`.
    for (size_t i = 0; i < system.size(); ++i) joined += (i ? "\n\n" : "") + system[i];
    body["system"] = std::move(joined);
  }
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      Json item = {{"name", sanitize_tool_name(tool.name)},
                   {"description", tool.description},
                   {"input_schema", tool.parameters}};
      // Both the tool and the endpoint's options must want strictness; otherwise the field is left
      // out rather than sent as false.
      if (tool.strict && options.strict_tools) item["strict"] = true;
      tools.push_back(std::move(item));
    }
    body["tools"] = std::move(tools);
    if (options.tool_choice) {
      // Every choice other than auto and none becomes `any`, the API's word for having to call
      // some tool.
      const char* type = *options.tool_choice == LlmToolChoice::kAuto   ? "auto"
                         : *options.tool_choice == LlmToolChoice::kNone ? "none"
                                                                        : "any";
      body["tool_choice"] = {{"type", type}};
    }
  }
  Json output_config = Json::object();
  // Taken out before the merge so that a vendor's settings and the response format end up in the
  // same object. It has to happen here, as the extra fields are moved away below.
  if (auto found = options.extra_body_fields.find("output_config");
      found != options.extra_body_fields.end() && !found->is_null()) {
    output_config = *found;
  }
  // A format without a schema asks for an object with any fields, since this API is given a schema
  // in either case.
  if (options.response_format_mode != LlmResponseFormatMode::kNone && request.response_format) {
    Json schema = request.response_format->json_schema
                      ? request.response_format->json_schema->schema
                      : Json{{"type", "object"}, {"additionalProperties", true}};
    output_config["format"] = {{"type", "json_schema"}, {"schema", std::move(schema)}};
  }
  merge_extra_body_fields(std::move(options.extra_body_fields), body);
  // Written after the merge, which has just put the vendor's own copy in the body; the other order
  // would lose the format.
  if (output_config.is_object() && !output_config.empty()) body["output_config"] = output_config;
  return body;
}

std::string anthropic_messages_url(std::string_view base_url) {
  const std::string_view base = strip_trailing_slashes(base_url);
  if (base.size() >= 3 && base.substr(base.size() - 3) == "/v1") {
    return std::string(base) + "/messages";
  }
  return std::string(base) + "/v1/messages";
}

// Prefers the message inside a JSON error, then the start of the raw body, then the status alone,
// so that an empty or non-JSON answer still gives a usable text.
std::string anthropic_error_text(uint16_t status, std::string_view body) {
  std::string message = json_error_message(body);
  if (message.empty()) message = utf8_head(trim_unicode_whitespace(body), 600);
  if (message.empty()) return fmt::format("llm request failed: {}", status);
  return fmt::format("llm request failed: {} {}", status, message);
}

namespace {

// A payload that cannot be parsed, or whose message is absent, not a string or blank, gives the
// bare text; parsing yields a discarded value to test for.
std::string anthropic_stream_error_text(std::string_view payload) {
  const Json event = json::parse_within_depth(payload);
  const auto pointer = Json::json_pointer("/error/message");
  if (!event.is_discarded() && event.contains(pointer) && event.at(pointer).is_string()) {
    const std::string message = trimmed(event.at(pointer).get<std::string>());
    if (!message.empty()) return "llm stream failed: " + message;
  }
  return "llm stream failed";
}

Result<std::unique_ptr<net::HttpResponse>> send_messages(const LlmHttpClient& http,
                                                         const LlmConfig& config,
                                                         const LlmRequest& request, bool stream,
                                                         const LlmEndpointCatalogue* catalogue) {
  Json body = build_anthropic_messages_body(config, request, stream, catalogue);
  // Set after the vendor fields were merged, so the configured model wins over a `model` among
  // them.
  body["model"] = config.model;
  net::HttpRequest http_request = json_post(http, anthropic_messages_url(config.base_url), body);
  http_request.headers.push_back({"x-api-key", trimmed(config.api_key), true});
  http_request.headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  auto response = BQ_TRY(send_llm_request(http, std::move(http_request)));
  const uint16_t status = response->status();
  // A redirect that reaches this point counts as a failure too. The body is read here because the
  // error text needs it.
  if (status < 200 || status > 299) {
    return fail(
        model_status_error(status, anthropic_error_text(status, read_error_body(*response))));
  }
  return response;
}

}  // namespace

Result<LlmReply> AnthropicClient::complete(const LlmConfig& config, const LlmRequest& request) {
  auto response = BQ_TRY(send_messages(http_, config, request, false, catalogue_));
  return read_anthropic_reply(BQ_TRY(read_llm_body(*response)));
}

// Joins text blocks, collects thinking apart and turns `tool_use` blocks into calls. Blocks of
// other types and malformed text are skipped, but a tool call without an id or name fails the
// whole reply: it could be neither run nor answered.
Result<LlmReply> read_anthropic_reply(std::string_view text) {
  auto decoded = json::read_text<AnthropicResponse>(text);
  if (!decoded) return fail(decoded.error());
  std::string content;
  std::vector<std::string> thinking;
  LlmReply reply;
  for (const Json& block : decoded->content) {
    if (!block.is_object() || !block.contains("type") || !block["type"].is_string()) continue;
    const std::string& type = block["type"].get_ref<const std::string&>();
    if (type == "text") {
      if (block.contains("text") && block["text"].is_string())
        content += block["text"].get<std::string>();
    } else if (type == "thinking") {
      if (block.contains("thinking") && block["thinking"].is_string()) {
        thinking.push_back(block["thinking"].get<std::string>());
      }
    } else if (type == "tool_use") {
      if (!block.contains("id") || !block["id"].is_string()) return fail("tool use missing id");
      if (!block.contains("name") || !block["name"].is_string())
        return fail("tool use missing name");
      LlmToolCall call;
      call.id = block["id"].get<std::string>();
      // Undoes the rewriting done when the tools were sent, so `lib__search` is `lib.search` again
      // for the caller.
      call.name = unsanitize_tool_name(block["name"].get<std::string>());
      call.arguments = block.contains("input") ? block["input"] : Json::object();
      reply.tool_calls.push_back(std::move(call));
    }
  }
  if (!reply.tool_calls.empty()) {
    // Keeps all blocks, not just the calls, for the body builder to send back on the next turn.
    reply.tool_calls.front().provider_metadata = Json{{"anthropic_content", decoded->content}};
  }
  reply.content = trimmed(content);
  if (!thinking.empty()) {
    std::string joined;
    for (size_t i = 0; i < thinking.size(); ++i) joined += (i ? "\n" : "") + thinking[i];
    reply.reasoning = std::move(joined);
  }
  // Tested after trimming, so a reply with only spaces or only thinking is an error, while tool
  // calls without text are fine.
  if (reply.content.empty() && reply.tool_calls.empty()) return fail("empty llm response");
  return reply;
}

// Reads events until the message ends, the sink returns false or the connection closes. Only text
// deltas are gathered; the reply carries no tool calls or reasoning.
Result<LlmReply> read_anthropic_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                       std::chrono::milliseconds wait) {
  StreamLineReader lines(response, wait);
  StreamText text;
  bool ended = false;
  bool stopped = false;
  while (!ended && !stopped) {
    auto line = BQ_TRY(lines.next());
    if (!line) break;
    std::string_view payload = trim_unicode_whitespace(*line);
    // Lines such as `event:` and blank separators carry no payload. A doubled prefix,
    // `data:data:`, is taken off whole.
    if (!starts_with(payload, "data:")) continue;
    while (starts_with(payload, "data:")) payload.remove_prefix(5);
    payload = trim_unicode_whitespace(payload);
    // This is the end marker of OpenAI-style streams and not JSON, so it must be caught before the
    // event is read.
    if (payload == "[DONE]") {
      ended = true;
      break;
    }
    auto event = json::read_text<AnthropicStreamEvent>(payload);
    if (!event) continue;
    // An error event means the answer was cut off: what came before it is
    // not the whole answer and is not returned as one.
    if (event->type == "error") return fail(anthropic_stream_error_text(payload));
    // The stop reason comes with the last text; message_stop closes the message.
    if (event->type == "message_stop") ended = true;
    if (event->type == "message_delta" && event->delta && event->delta->stop_reason) ended = true;
    if (event->type == "content_block_delta" && event->delta &&
        event->delta->type == "text_delta" && event->delta->text && !event->delta->text->empty()) {
      // The size limit is checked before the sink sees the piece, so text that no longer fits is
      // never shown.
      if (!text.append(*event->delta->text)) return fail(std::string(kLlmResponseTooLarge));
      // The piece is already in the reply when the sink says stop, so what was shown and what is
      // returned agree.
      if (!sink(*event->delta->text)) stopped = true;
    }
  }
  // Comes before the cut-off check: a stream that closes without text is reported as empty, not as
  // cut off.
  if (is_blank(text.text())) return fail("empty llm response");
  // A stop asked for by the sink is no cut-off; the partial text is returned as the reply.
  if (!ended && !stopped) return fail(std::string(kLlmAnswerCutOff));
  LlmReply reply;
  reply.content = text.take();
  return reply;
}

Result<LlmReply> AnthropicClient::stream(const LlmConfig& config, const LlmRequest& request,
                                         const LlmDeltaSink& sink) {
  // On this path the sink is never called, so the caller must take the text from the returned
  // reply.
  if (!request.tools.empty() || request.response_format) return complete(config, request);
  auto response = BQ_TRY(send_messages(http_, config, request, true, catalogue_));
  return read_anthropic_stream(*response, sink, http_.wait_timeout);
}

}  // namespace bq::ai::clients
