/*
 * Builds chat-completions bodies and holds the steps that other request builders share. The vendor
 * options come first: they combine the resolved endpoint with the request, and a body builder then
 * reads them to decide which fields to send. Tool names are rewritten on the way out and restored
 * when a reply is read. Vendor data kept on earlier tool calls goes back out with the same
 * assistant message, and extra fields are merged last.
 */
#include "core/ai/clients/chat_body.h"

#include "core/ai/clients/wire_support.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

// Starts from the endpoint's profile, lets its adapter change anything, then applies web search.
// That order gives web search the last word on the wire protocol, whatever the adapter chose.
VendorRequestOptions build_vendor_request_options(const ResolvedLlmEndpoint& endpoint,
                                                  const LlmConfig& config,
                                                  const LlmRequest& request, bool stream) {
  VendorRequestOptions options;
  options.wire_protocol = endpoint.wire_protocol;
  options.tool_choice = request.tool_choice.value_or(LlmToolChoice::kAuto);
  options.response_format_mode = endpoint.response_format_mode;
  options.strict_tools = true;
  options.parallel_tool_calls = endpoint.parallel_tool_calls;
  options.web_search_with_tools = false;
  if (options.wire_protocol == LlmWireProtocol::kChatCompletions) {
    // Put in before the adapter runs, so an adapter can still remove or replace it for a model
    // that takes no temperature.
    options.extra_body_fields["temperature"] = finite_number(request.temperature);
  }
  if (endpoint.request_adapter) endpoint.request_adapter(config, request, stream, options);
  if (request.web_search) {
    if (endpoint.web_search_mode == LlmWebSearchMode::kResponsesTool) {
      options.wire_protocol = LlmWireProtocol::kResponses;
    } else if (endpoint.web_search_mode == LlmWebSearchMode::kEnableSearch) {
      options.extra_body_fields["enable_search"] = true;
    }
  }
  return options;
}

// Keeps ASCII letters, digits, `-` and `_`, writes a dot as two underscores and any other
// character as one, then trims underscores at both ends. `lib.search docs` becomes
// `lib__search_docs`.
std::string sanitize_tool_name(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const Utf8Unit unit = decode_utf8_at(name, pos);
    // A byte that does not decode counts as one long, so the loop always moves forward.
    const size_t length = unit.length == 0 ? 1 : unit.length;
    const char c = name[pos];
    if (length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      out += c;
    } else if (length == 1 && c == '.') {
      out += "__";
    } else {
      out += '_';
    }
    pos += length;
  }
  const size_t first = out.find_first_not_of('_');
  // A name with nothing usable, such as one made only of non-ASCII letters, still needs some text
  // to be sent.
  if (first == std::string::npos) return "tool";
  const size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

// Reads pairs from the left, so `a___b` gives `a._b`. Only dots are restored: `a b` was sent as
// `a_b` and stays that way.
std::string unsanitize_tool_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') {
      out += '.';
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

// No value means the field is not sent. Without a schema, or where the endpoint knows only the
// plain JSON mode, any JSON object is asked for.
std::optional<Json> build_response_format(LlmResponseFormatMode mode,
                                          const std::optional<LlmResponseFormat>& format) {
  if (!format || mode == LlmResponseFormatMode::kNone) return std::nullopt;
  if (mode == LlmResponseFormatMode::kJsonObject || !format->json_schema) {
    return Json{{"type", "json_object"}};
  }
  const auto& schema = *format->json_schema;
  return Json{{"type", "json_schema"},
              {"json_schema",
               {{"name", schema.name}, {"strict", schema.strict}, {"schema", schema.schema}}}};
}

// Replaces whole top-level values and does not merge nested objects. Extras that are not an
// object, such as null, change nothing.
void merge_extra_body_fields(Json extra, Json& body) {
  if (!extra.is_object()) return;
  for (auto& [key, value] : extra.items()) body[key] = std::move(value);
}

namespace {

// Points into the call's own metadata, so the call must outlive the result. A key stored with null
// still gives a pointer.
const Json* metadata_member(const LlmToolCall& call, const char* key) {
  if (!call.provider_metadata || !call.provider_metadata->is_object()) return nullptr;
  auto found = call.provider_metadata->find(key);
  return found == call.provider_metadata->end() ? nullptr : &*found;
}

Json chat_message(const LlmMessage& message) {
  Json out = Json::object();
  out["role"] = message.role;
  out["content"] = message.content;
  if (message.role == "assistant" && !message.tool_calls.empty() && message.content.empty()) {
    // Null content marks a turn that only called tools, as distinct from an answer with empty
    // text.
    out["content"] = nullptr;
  }
  if (message.reasoning_content) out["reasoning_content"] = *message.reasoning_content;
  if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
  if (message.tool_calls.empty()) return out;
  const LlmToolCall& first = message.tool_calls.front();
  if (const Json* fields = metadata_member(first, "chat_assistant_fields");
      fields && fields->is_object()) {
    // Message-level fields sit on the first call and may replace the role or content set above;
    // `tool_calls` is written later and so cannot be replaced.
    for (const auto& [key, value] : fields->items()) out[key] = value;
  }
  if (const Json* details = metadata_member(first, "minimax_reasoning_details")) {
    out["reasoning_details"] = *details;
  }
  Json calls = Json::array();
  for (const auto& call : message.tool_calls) {
    // The protocol wants the arguments as a string of JSON. Invalid UTF-8 in them is replaced,
    // because the default handler would throw.
    Json item = {
        {"id", call.id},
        {"type", "function"},
        {"function",
         {{"name", sanitize_tool_name(call.name)},
          {"arguments", call.arguments.dump(-1, ' ', false, Json::error_handler_t::replace)}}}};
    if (const Json* extra = metadata_member(call, "gemini_extra_content")) {
      item["extra_content"] = *extra;
    }
    calls.push_back(std::move(item));
  }
  out["tool_calls"] = std::move(calls);
  return out;
}

}  // namespace

// Messages, tools and response format are laid down first and the vendor's extra fields last, so
// an extra field wins over any of them.
Json build_chat_completions_body(std::string_view model, const LlmRequest& request, bool stream,
                                 const VendorRequestOptions& options) {
  Json body = Json::object();
  body["model"] = model;
  Json messages = Json::array();
  for (const auto& message : request.messages) messages.push_back(chat_message(message));
  body["messages"] = std::move(messages);
  body["stream"] = stream;
  if (!request.tools.empty()) {
    Json tools = Json::array();
    bool any_strict = false;
    for (const auto& tool : request.tools) {
      Json function = {{"name", sanitize_tool_name(tool.name)},
                       {"description", tool.description},
                       {"parameters", tool.parameters}};
      if (tool.strict && options.strict_tools) function["strict"] = true;
      // Counts what the tools ask for, even where the endpoint's options leave `strict` out of the
      // body.
      any_strict = any_strict || tool.strict;
      tools.push_back({{"type", "function"}, {"function", std::move(function)}});
    }
    body["tools"] = std::move(tools);
    if (options.tool_choice) body["tool_choice"] = tool_choice_name(*options.tool_choice);
    // Parallel calls are turned off only if the endpoint takes the field and some tool is strict;
    // otherwise the service's default stands.
    if (options.parallel_tool_calls && any_strict) body["parallel_tool_calls"] = false;
  } else if (request.tool_choice == LlmToolChoice::kNone && options.tool_choice) {
    // Without tools, only an explicit refusal is worth sending; other choices would refer to tools
    // that are not there.
    body["tool_choice"] = "none";
  }
  if (auto format = build_response_format(options.response_format_mode, request.response_format)) {
    body["response_format"] = std::move(*format);
  }
  merge_extra_body_fields(options.extra_body_fields, body);
  return body;
}

}  // namespace bq::ai::clients
