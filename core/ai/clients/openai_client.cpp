/*
 * Talks to OpenAI-compatible services over two wire formats, chat completions and responses. Both
 * public calls go through run, where a null sink means a whole reply and a set sink means a
 * stream; run resolves the endpoint, builds the vendor options and follows the protocol they name.
 * Request builders send sanitised tool names, and the reply readers map them back through the
 * request's tool list. Service data needed on a later turn is stored in the first tool call's
 * metadata, so callers must keep that call's metadata intact in the history. Stream readers gather
 * the text while passing it to the sink, and report text without an end marker as cut off.
 */
#include "core/ai/clients/openai_client.h"

#include <map>

#include "core/ai/clients/chat_body.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/reply_records.h"
#include "core/ai/clients/wire_support.h"
#include "core/json/nesting.h"
#include "core/json/record.h"
#include "core/utils/error_record.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

using Clock = std::chrono::steady_clock;

// The key is trimmed so that a pasted trailing newline can't end up inside the header value.
net::HttpHeader bearer(std::string_view key) {
  return net::HttpHeader{"Authorization", "Bearer " + trimmed(key), true};
}

// Maps the name sent on the wire back to the caller's own name. If two tools sanitise to the same
// wire name, the later one in the list wins.
std::map<std::string, std::string> tool_name_map(const std::vector<LlmToolDefinition>& tools) {
  std::map<std::string, std::string> names;
  for (const auto& tool : tools) names[sanitize_tool_name(tool.name)] = tool.name;
  return names;
}

// A name that was not offered passes through unchanged, so the caller sees what the model really
// asked for.
std::string mapped_name(const std::map<std::string, std::string>& names, const std::string& wire) {
  auto found = names.find(wire);
  return found == names.end() ? wire : found->second;
}

// The shortened name goes into both the message and the typed record, so an overlong name from the
// model can't swell either. The record lets a tool loop recognise this failure without reading the
// message text.
Error invalid_arguments(std::string_view name) {
  std::string shown = utf8_head(name, 128);
  return with_error_record(Error("invalid JSON arguments for " + shown),
                           ToolArgumentsJsonError{shown});
}

Result<LlmReply> empty_reply() { return fail("empty llm response"); }

}  // namespace

// Reads the first choice and ignores the others. The reply needs text or at least one function
// call; the tool list serves only to map names back.
Result<LlmReply> read_chat_completions_reply(std::string_view body,
                                             const std::vector<LlmToolDefinition>& tools) {
  auto decoded = json::read_text<ChatCompletionsResponse>(body);
  if (!decoded) return fail(decoded.error());
  if (decoded->choices.empty()) return fail("missing llm choice");
  ChatMessage& m = decoded->choices.front().message;
  std::string reasoning_from_parts;
  // Reasoning found inside content parts is collected separately here, and is used only if the
  // message has no reasoning_content of its own.
  if (m.content && m.content->is_array())
    reasoning_from_parts = BQ_TRY(thinking_part_texts(*m.content));
  const bool has_calls = m.tool_calls && !m.tool_calls->empty();
  std::string text;
  if (!m.content) {
    // Missing content is normal beside tool calls, so it is an error only when there are none.
    if (!has_calls) return fail("missing llm message content");
  } else {
    text = trimmed(BQ_TRY(llm_content_text(*m.content)));
  }
  const auto names = tool_name_map(tools);
  LlmReply reply;
  if (m.tool_calls) {
    for (auto& call : *m.tool_calls) {
      // Calls of other types are dropped. If that leaves no call and there is no text either, the
      // reply ends as empty further down.
      if (call.type != "function") continue;
      LlmToolCall out;
      out.id = call.id;
      const Json& arguments = call.function.arguments;
      if (arguments.is_string()) {
        const std::string& raw = arguments.get_ref<const std::string&>();
        // A tool without parameters may be called with a blank string, which is read as an empty
        // object. Text that does not parse, such as a lone opening brace, fails the whole reply
        // with the typed record.
        if (is_blank(raw)) {
          out.arguments = Json::object();
        } else {
          Json parsed = json::parse_within_depth(raw);
          if (parsed.is_discarded()) return fail(invalid_arguments(call.function.name));
          out.arguments = std::move(parsed);
        }
      } else {
        // Some services send the arguments as JSON instead of JSON in a string; they are taken as
        // they are.
        out.arguments = arguments;
      }
      out.name = mapped_name(names, call.function.name);
      if (call.extra_content)
        out.provider_metadata = Json{{"gemini_extra_content", *call.extra_content}};
      reply.tool_calls.push_back(std::move(out));
    }
  }
  // These fields belong to the whole assistant message, but the reply has no place for them, so
  // they ride on the first call. With no calls they are not kept.
  if (!reply.tool_calls.empty()) {
    Json fields = Json::object();
    if (m.reasoning_details) fields["reasoning_details"] = *m.reasoning_details;
    // Raw content is saved only when `text` can't reproduce it. The string "Hi" is skipped, while
    // " Hi" is trimmed to "Hi", no longer matches and is stored, as is content made of parts.
    if (m.content &&
        !(m.content->is_string() && m.content->get_ref<const std::string&>() == text)) {
      fields["content"] = *m.content;
    }
    if (m.encrypted_content) fields["encrypted_content"] = *m.encrypted_content;
    if (!fields.empty()) {
      auto& metadata = reply.tool_calls.front().provider_metadata;
      // The first call may already hold extra content from above, so an existing object is
      // extended, not replaced.
      if (!metadata || !metadata->is_object()) metadata = Json::object();
      (*metadata)["chat_assistant_fields"] = std::move(fields);
    }
  } else if (text.empty()) {
    return empty_reply();
  }
  if (m.reasoning_content) {
    reply.reasoning = *m.reasoning_content;
  } else if (!reasoning_from_parts.empty()) {
    reply.reasoning = reasoning_from_parts;
  }
  reply.content = std::move(text);
  return reply;
}

namespace {

// Used directly when the sink asks to stop: the text gathered so far is then a valid reply even
// though no end marker came. Blank text is still an error.
Result<LlmReply> finish_stream(StreamText& text) {
  if (is_blank(text.text())) return empty_reply();
  LlmReply reply;
  reply.content = text.take();
  return reply;
}

// Text without its end marker is an answer cut off, not a finished one.
Result<LlmReply> finish_stream(StreamText& text, bool ended) {
  // Blank text passes this check and fails as an empty reply instead, with or without an end
  // marker.
  if (!ended && !is_blank(text.text())) return fail(std::string(kLlmAnswerCutOff));
  return finish_stream(text);
}

}  // namespace

Result<LlmReply> read_chat_completions_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                              std::chrono::milliseconds wait) {
  // A service that ignores the stream request and answers with plain JSON is refused here, before
  // the event reader touches the body.
  if (!contains(content_type_of(response), "text/event-stream")) {
    return fail("llm stream unsupported");
  }
  SsePayloadReader events(response, wait);
  StreamText text;
  bool ended = false;
  while (!ended) {
    auto payload = BQ_TRY(events.next());
    if (!payload) break;
    // Checked before the typed read so that text which isn't JSON gets the general
    // unreadable-reply error, while JSON of the wrong shape keeps the decoder's own message.
    if (!is_json_text(*payload)) return fail(std::string(kLlmUnreadableReply));
    auto chunk = json::read_text<ChatCompletionsStreamResponse>(*payload);
    if (!chunk) return fail(chunk.error());
    for (const auto& choice : chunk->choices) {
      if (choice.delta.content) {
        std::string delta;
        if (choice.delta.content->is_string()) {
          delta = choice.delta.content->get_ref<const std::string&>();
        } else {
          delta = BQ_TRY(llm_content_text(*choice.delta.content));
        }
        // An empty delta must not reach the sink, where it would count as a probe and not as text.
        if (!delta.empty()) {
          // The delta is stored before the sink sees it, so when the sink stops the call, the
          // reply includes the delta it was just shown.
          if (!text.append(delta)) return fail(std::string(kLlmResponseTooLarge));
          if (!sink(delta)) return finish_stream(text);
        }
      }
      // Only marks the end. The rest of this chunk is still read, and a chunk may carry both its
      // last text and its finish reason.
      if (choice.finish_reason) ended = true;
    }
  }
  // A stream that gives no finish reason still counts as complete when the event reader reports
  // that it is done.
  return finish_stream(text, ended || events.done());
}

Result<LlmReply> OpenAiCompatibleClient::complete(const LlmConfig& config,
                                                  const LlmRequest& request) {
  return run(config, request, nullptr);
}

Result<LlmReply> OpenAiCompatibleClient::stream(const LlmConfig& config, const LlmRequest& request,
                                                const LlmDeltaSink& sink) {
  return run(config, request, &sink);
}

// The one path behind both public calls. Responses requests are handed over to
// send_responses_request; the rest of the body deals with chat completions alone.
Result<LlmReply> OpenAiCompatibleClient::run(const LlmConfig& config, const LlmRequest& request,
                                             const LlmDeltaSink* sink) {
  const bool streamed = sink != nullptr;
  const ResolvedLlmEndpoint endpoint = resolve_llm_endpoint_profile(
      config, catalogue_ ? *catalogue_ : builtin_llm_endpoint_catalogue());
  const VendorRequestOptions options =
      build_vendor_request_options(endpoint, config, request, streamed);
  // Refused before anything is sent, and for both protocols, since the check comes ahead of the
  // branch below.
  if (request.web_search && endpoint.web_search_mode == LlmWebSearchMode::kNone) {
    return fail("web search is not supported by the configured provider (" +
                endpoint.profile->name + ")");
  }
  if (options.wire_protocol == LlmWireProtocol::kResponses) {
    if (!streamed) return send_responses_request(http_, config, request, options, nullptr);
    // With tools offered, a streamed call is sent as a plain one, and its text reaches the sink as
    // a single delta. The sink's answer is ignored because nothing is left to stop by then.
    if (!request.tools.empty()) {
      auto reply = send_responses_request(http_, config, request, options, nullptr);
      if (reply && !reply->content.empty()) (*sink)(reply->content);
      return reply;
    }
    return send_responses_request(http_, config, request, options, sink);
  }

  const Json body = build_chat_completions_body(config.model, request, streamed, options);
  net::HttpRequest http_request =
      json_post(http_, join_endpoint_url(config.base_url, "chat/completions"), body);
  http_request.headers.push_back(bearer(config.api_key));
  // Taken before sending, so the traced phase covers connecting and waiting for the headers. The
  // body and the decoding are timed apart below, which shows where a slow call spends its time.
  const auto start = Clock::now();
  trace_llm_request(config, request, body);
  auto response = BQ_TRY(send_llm_request(http_, std::move(http_request)));
  trace_llm_phase(streamed ? "stream_headers" : "headers", start, response->status());
  const uint16_t status = response->status();
  if (status < 200 || status > 299) {
    return fail(
        model_status_error(status, llm_request_error_text(status, read_error_body(*response))));
  }
  if (streamed) return read_chat_completions_stream(*response, *sink, http_.wait_timeout);
  const auto read_start = Clock::now();
  const std::string text = BQ_TRY(read_llm_body(*response));
  trace_llm_phase("body", read_start, status, text.size());
  const auto decode_start = Clock::now();
  auto reply = read_chat_completions_reply(text, request.tools);
  trace_llm_phase("json_decode", decode_start, status, text.size());
  return reply;
}

// Accepts a base, a full chat completions URL or a full responses URL. A path of "/v1" or
// "/v1/chat/completions" gives "/v1/responses", and "/v1/responses/" only loses its trailing
// slash.
std::string responses_url(std::string_view base_url) {
  std::string_view base = strip_trailing_slashes(base_url);
  constexpr std::string_view kChat = "/chat/completions";
  if (base.size() >= kChat.size() && base.substr(base.size() - kChat.size()) == kChat) {
    base.remove_suffix(kChat.size());
  }
  constexpr std::string_view kResponses = "/responses";
  if (base.size() >= kResponses.size() &&
      base.substr(base.size() - kResponses.size()) == kResponses) {
    return std::string(base);
  }
  return std::string(base) + std::string(kResponses);
}

// Flattens the conversation into a list of input items, because in this format calls and their
// results stand beside messages, not inside them. An assistant message with text and two calls
// becomes three items, and a tool message becomes one.
Json build_responses_body(const LlmConfig& config, const LlmRequest& request,
                          const VendorRequestOptions& options, bool stream) {
  Json input = Json::array();
  for (const auto& message : request.messages) {
    if (message.role == "assistant" && !message.tool_calls.empty()) {
      const auto& metadata = message.tool_calls.front().provider_metadata;
      // When the turn came from this API, its saved output array is replayed item by item, as
      // parse_responses_output stored it. The message's own text and calls are then skipped, since
      // that array already holds them and they would be sent twice.
      if (metadata && metadata->is_object() && metadata->contains("openai_responses_output") &&
          (*metadata)["openai_responses_output"].is_array()) {
        for (const auto& item : (*metadata)["openai_responses_output"]) input.push_back(item);
        continue;
      }
      if (!message.content.empty()) {
        input.push_back({{"role", "assistant"}, {"content", message.content}});
      }
      for (const auto& call : message.tool_calls) {
        // Arguments travel as JSON text. The replace handler turns invalid UTF-8 into replacement
        // characters, where the default handler would throw.
        input.push_back(
            {{"type", "function_call"},
             {"call_id", call.id},
             {"name", sanitize_tool_name(call.name)},
             {"arguments", call.arguments.dump(-1, ' ', false, Json::error_handler_t::replace)}});
      }
    } else if (message.role == "tool") {
      input.push_back(
          {{"type", "function_call_output"},
           {"call_id", message.tool_call_id ? Json(*message.tool_call_id) : Json(nullptr)},
           {"output", message.content}});
    } else {
      input.push_back({{"role", message.role}, {"content", message.content}});
    }
  }
  Json body = Json::object();
  body["model"] = config.model;
  body["input"] = std::move(input);
  Json tools = Json::array();
  if (request.web_search) tools.push_back({{"type", "web_search"}});
  bool any_strict = false;
  for (const auto& tool : request.tools) {
    tools.push_back({{"type", "function"},
                     {"name", sanitize_tool_name(tool.name)},
                     {"description", tool.description},
                     {"parameters", tool.parameters},
                     {"strict", tool.strict}});
    any_strict = any_strict || tool.strict;
  }
  body["tools"] = std::move(tools);
  body["stream"] = stream;
  // tool_choice depends on function tools alone; a request with just web search sends none.
  if (!request.tools.empty()) {
    if (options.tool_choice) body["tool_choice"] = tool_choice_name(*options.tool_choice);
    // The member is written only if the options allow it and at least one tool is strict, and its
    // value is then false, which asks for one call at a time.
    if (options.parallel_tool_calls && any_strict) body["parallel_tool_calls"] = false;
  }
  merge_extra_body_fields(options.extra_body_fields, body);
  if (auto format = build_response_format(options.response_format_mode, request.response_format)) {
    Json text_format = *format;
    // This API wants the schema fields beside the type, not nested under it:
    // {"type":"json_schema","json_schema":{"name":"n"}} becomes {"name":"n","type":"json_schema"}.
    // A plain JSON object format has nothing nested and is passed on as built.
    if ((*format)["type"] == "json_schema") {
      text_format = (*format)["json_schema"];
      text_format["type"] = "json_schema";
    }
    body["text"] = {{"format", std::move(text_format)}};
  }
  return body;
}

// Walks the output items once, collecting calls and text in the order they arrive. Items of other
// types, such as reasoning, are skipped here but survive in the metadata saved at the end. Also
// serves the completed event of a stream.
Result<LlmReply> parse_responses_output(const Json& value,
                                        const std::vector<LlmToolDefinition>& tools) {
  const auto names = tool_name_map(tools);
  LlmReply reply;
  const Json* output = nullptr;
  if (value.is_object()) {
    auto found = value.find("output");
    if (found != value.end() && found->is_array()) output = &*found;
  }
  if (output != nullptr) {
    for (const auto& item : *output) {
      if (!item.is_object()) continue;
      auto type = item.find("type");
      if (type == item.end() || !type->is_string()) continue;
      if (*type == "function_call") {
        auto call_id = item.find("call_id");
        // Without its id a call could not be matched with its result on the next turn, so the
        // whole reply fails instead of losing one call silently.
        if (call_id == item.end() || !call_id->is_string())
          return fail("function call missing call_id");
        auto name = item.find("name");
        if (name == item.end() || !name->is_string()) return fail("function call missing name");
        LlmToolCall call;
        call.id = call_id->get<std::string>();
        const std::string wire = name->get<std::string>();
        call.name = mapped_name(names, wire);
        auto arguments = item.find("arguments");
        // Missing or non-string arguments leave the call with its default, an empty object.
        if (arguments != item.end() && arguments->is_string()) {
          Json parsed = json::parse_within_depth(arguments->get_ref<const std::string&>());
          if (parsed.is_discarded()) return fail(invalid_arguments(wire));
          call.arguments = std::move(parsed);
        }
        reply.tool_calls.push_back(std::move(call));
      } else if (*type == "message") {
        auto content = item.find("content");
        if (content == item.end() || !content->is_array()) continue;
        for (const auto& part : *content) {
          if (part.is_object() && part.contains("text") && part["text"].is_string()) {
            // Text parts are joined without a separator, across messages too: "ab" and "cd" give
            // "abcd".
            reply.content += part["text"].get_ref<const std::string&>();
          }
        }
      }
    }
  }
  // The top-level output_text is a fallback for when the items gave no visible text. It is not
  // added to text already found, which would repeat it.
  if (is_blank(reply.content)) {
    reply.content.clear();
    if (value.is_object() && value.contains("output_text") && value["output_text"].is_string()) {
      reply.content = value["output_text"].get<std::string>();
    }
  }
  // Blank text is an error only when there is no call, as a reply may consist of calls alone.
  if (reply.tool_calls.empty()) {
    if (is_blank(reply.content)) return empty_reply();
    return reply;
  }
  if (output != nullptr)
    reply.tool_calls.front().provider_metadata = Json{{"openai_responses_output", *output}};
  return reply;
}

namespace {

// Tries the nested places for an error message from the most specific to the least;
// {"error":{"message":"quota"}} gives "quota". The first path that exists decides, so a value
// there that isn't a string gives the general text and the later paths are not tried.
std::string responses_failure_text(const Json& event) {
  for (const char* pointer : {"/response/error/message", "/error/message", "/message"}) {
    const auto path = Json::json_pointer(pointer);
    if (event.contains(path)) {
      const Json& found = event.at(path);
      return found.is_string() ? found.get<std::string>() : "web search response failed";
    }
  }
  return "web search response failed";
}

}  // namespace

// Deltas feed the sink while the stream runs, but the returned reply normally comes from the
// completed event. The gathered text is used when the sink stops the call or the stream ends
// without a full response object.
Result<LlmReply> read_responses_stream(net::HttpResponse& response,
                                       const std::vector<LlmToolDefinition>& tools,
                                       const LlmDeltaSink& sink, std::chrono::milliseconds wait) {
  if (!contains(content_type_of(response), "text/event-stream")) {
    return fail("llm stream unsupported");
  }
  SsePayloadReader events(response, wait);
  StreamText text;
  bool ended = false;
  while (!ended) {
    auto payload = BQ_TRY(events.next());
    if (!payload) break;
    auto event = json::parse(*payload);
    if (!event) {
      // Separates text that isn't JSON at all from JSON the parser refused for another reason,
      // whose own error is passed on.
      if (!is_json_text(*payload)) return fail(std::string(kLlmUnreadableReply));
      return fail(event.error());
    }
    // Events without a string type are skipped, so an unfamiliar event doesn't end the stream.
    if (!event->is_object() || !event->contains("type") || !(*event)["type"].is_string()) continue;
    const std::string& type = (*event)["type"].get_ref<const std::string&>();
    if (type == "error" || type == "response.failed") return fail(responses_failure_text(*event));
    if (type == "response.completed") {
      // The final object carries the tool calls and metadata that text deltas lack, so it is
      // parsed in full and replaces the gathered text.
      if (event->contains("response")) return parse_responses_output((*event)["response"], tools);
      ended = true;
      break;
    }
    if (type == "response.output_text.delta" && event->contains("delta") &&
        (*event)["delta"].is_string()) {
      const std::string& delta = (*event)["delta"].get_ref<const std::string&>();
      if (delta.empty()) continue;
      if (!text.append(delta)) return fail(std::string(kLlmResponseTooLarge));
      if (!sink(delta)) return finish_stream(text);
    }
  }
  return finish_stream(text, ended || events.done());
}

// Serves whole and streamed calls alike; the sink decides both the stream member of the body and
// which reader handles the answer.
Result<LlmReply> send_responses_request(const LlmHttpClient& http, const LlmConfig& config,
                                        const LlmRequest& request,
                                        const VendorRequestOptions& options,
                                        const LlmDeltaSink* sink) {
  // Only some vendors accept web search beside function tools, so the combination is refused
  // before sending unless the options allow it.
  if (request.web_search && !request.tools.empty() && !options.web_search_with_tools) {
    return fail("web search cannot be combined with function tools");
  }
  const bool streamed = sink != nullptr;
  const Json body = build_responses_body(config, request, options, streamed);
  net::HttpRequest http_request = json_post(http, responses_url(config.base_url), body);
  http_request.headers.push_back(bearer(config.api_key));
  const auto start = Clock::now();
  trace_llm_request(config, request, body);
  auto response = BQ_TRY(send_llm_request(http, std::move(http_request)));
  trace_llm_phase(streamed ? "responses_stream_headers" : "responses_headers", start,
                  response->status());
  const uint16_t status = response->status();
  if (status < 200 || status > 299) {
    return fail(
        model_status_error(status, llm_request_error_text(status, read_error_body(*response))));
  }
  if (streamed) return read_responses_stream(*response, request.tools, *sink, http.wait_timeout);
  const std::string text = BQ_TRY(read_llm_body(*response));
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  return parse_responses_output(*parsed, request.tools);
}

}  // namespace bq::ai::clients
