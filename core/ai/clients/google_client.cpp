/*
 * Talks to Google's generateContent API: a chat request becomes one JSON body, is posted, and the
 * answer is read either whole or as server-sent events. The whole-reply reader and the body
 * builder depend on each other: Google's call ids and signed parts are stored in a tool call's
 * provider metadata, and the builder sends them back when that call returns as history. Requests
 * with tools or a response format take the whole-reply path even when streaming was asked for.
 * Failures come back as failed Results with a readable message.
 */
#include "core/ai/clients/google_client.h"

#include <fmt/format.h>

#include <map>

#include "core/ai/clients/chat_body.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/openai_client.h"
#include "core/ai/clients/reply_records.h"
#include "core/ai/clients/wire_support.h"
#include "core/json/nesting.h"
#include "core/json/record.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::ai::clients {

namespace {

// The pointer refers into the metadata passed in, so it is valid only while that stays alive and
// unchanged. Missing metadata, a value that is not an object and an absent key all give null.
const Json* member(const std::optional<Json>& object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const std::optional<Json>& object, const char* key) {
  const Json* found = member(object, key);
  if (found && found->is_string()) return found->get<std::string>();
  return std::nullopt;
}

// The signature may sit in two places: directly under google_thought_signature, or nested under
// gemini_extra_content, google, thought_signature. The direct one wins.
std::optional<std::string> thought_signature(const LlmToolCall& call) {
  if (auto own = text_member(call.provider_metadata, "google_thought_signature")) return own;
  const Json* extra = member(call.provider_metadata, "gemini_extra_content");
  if (extra && extra->is_object() && extra->contains("google") && (*extra)["google"].is_object()) {
    const Json& google = (*extra)["google"];
    if (google.contains("thought_signature") && google["thought_signature"].is_string()) {
      return google["thought_signature"].get<std::string>();
    }
  }
  return std::nullopt;
}

// What a later tool result needs to know about its call: the name as sent to Google, and the id if
// Google gave one.
struct IndexedCall {
  std::string name;
  std::optional<std::string> google_id;
};

}  // namespace

// Used for declarations, replayed calls and results alike, so the three agree on a name. Each
// decoded unit gives one output character: "9 é" becomes "9__", and then "_9__" because a digit
// may not come first.
std::string sanitize_google_function_name(std::string_view name) {
  std::string out;
  size_t pos = 0;
  size_t count = 0;
  while (pos < name.size() && count < 64) {
    const Utf8Unit unit = decode_utf8_at(name, pos);
    // A decoded length of zero still advances by one byte; otherwise the loop would never leave
    // that position.
    const size_t length = unit.length == 0 ? 1 : unit.length;
    const char c = name[pos];
    const bool keep =
        length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-');
    out += keep ? c : '_';
    pos += length;
    ++count;
  }
  if (out.empty()) return "tool";
  const char first = out.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) {
    out.insert(out.begin(), '_');
  }
  return out;
}

// Joins neighbouring turns of the same role, so user and model turns alternate. Two tool results
// in a row become one user turn with two functionResponse parts, and a user message right after
// them joins the same turn.
void append_google_content(Json& turns, std::string_view role, std::vector<Json> parts) {
  if (!turns.empty() && turns.back()["role"] == role) {
    for (auto& part : parts) turns.back()["parts"].push_back(std::move(part));
    return;
  }
  Json list = Json::array();
  for (auto& part : parts) list.push_back(std::move(part));
  turns.push_back({{"role", role}, {"parts", std::move(list)}});
}

// Walks the messages once, in order. An assistant message records its calls, and later tool
// messages look them up, so a result placed before its call is sent under the fallback name
// "tool". A null catalogue selects the built-in table.
Json build_google_generate_content_body(const LlmConfig& config, const LlmRequest& request,
                                        bool stream, const LlmEndpointCatalogue* catalogue) {
  const ResolvedLlmEndpoint endpoint = resolve_llm_endpoint_profile(
      config, catalogue ? *catalogue : builtin_llm_endpoint_catalogue());
  const VendorRequestOptions options =
      build_vendor_request_options(endpoint, config, request, stream);
  std::vector<std::string> system;
  Json turns = Json::array();
  // Keyed by the call id used in our own messages. If an id occurs again in a later assistant
  // message, the later call replaces the earlier entry.
  std::map<std::string, IndexedCall> calls;
  for (const LlmMessage& message : request.messages) {
    if (message.role == "system") {
      // System texts leave the sequence of turns and are joined by a blank line into one
      // systemInstruction further down.
      if (!is_blank(message.content)) system.push_back(message.content);
    } else if (message.role == "tool") {
      IndexedCall target{"tool", std::nullopt};
      if (message.tool_call_id) {
        if (auto found = calls.find(*message.tool_call_id); found != calls.end()) {
          // An entry serves one result. Once it is erased, a second result with the same id falls
          // back to "tool" with no Google id.
          target = std::move(found->second);
          calls.erase(found);
        }
      }
      // The response field must be an object. Content such as {"ok":true} is passed on parsed,
      // while 42 or plain text is wrapped as {"result": "42"} with its original text.
      Json parsed = json::parse_within_depth(message.content);
      Json response = !parsed.is_discarded() && parsed.is_object()
                          ? std::move(parsed)
                          : Json{{"result", message.content}};
      Json function = {{"name", target.name}, {"response", std::move(response)}};
      // Only an id that came from Google is sent back; one generated by read_google_reply stays
      // local.
      if (target.google_id) function["id"] = *target.google_id;
      append_google_content(turns, "user", {Json{{"functionResponse", std::move(function)}}});
    } else if (message.role == "assistant") {
      std::vector<Json> parts;
      // read_google_reply stores the original parts on the first call when a part was signed.
      // Replaying them unchanged keeps each signature on the part it came with. Those parts
      // already hold the answer text, so message.content is not added again.
      const Json* replay =
          message.tool_calls.empty()
              ? nullptr
              : member(message.tool_calls.front().provider_metadata, "google_parts");
      if (replay && replay->is_array()) {
        for (const auto& part : *replay) parts.push_back(part);
      } else {
        if (!message.content.empty()) parts.push_back({{"text", message.content}});
        for (const auto& call : message.tool_calls) {
          Json function = {{"name", sanitize_google_function_name(call.name)},
                           {"args", call.arguments}};
          if (auto id = text_member(call.provider_metadata, "google_call_id")) function["id"] = *id;
          Json part = {{"functionCall", std::move(function)}};
          if (auto signature = thought_signature(call)) part["thoughtSignature"] = *signature;
          parts.push_back(std::move(part));
        }
      }
      // Runs for replayed parts too; without it the results that follow could not find their
      // call's name and id.
      for (const auto& call : message.tool_calls) {
        calls[call.id] = IndexedCall{sanitize_google_function_name(call.name),
                                     text_member(call.provider_metadata, "google_call_id")};
      }
      // An assistant message with neither text nor calls adds no turn.
      if (!parts.empty()) append_google_content(turns, "model", std::move(parts));
    } else {
      // Roles other than system, tool and assistant are sent as user text.
      append_google_content(turns, "user", {Json{{"text", message.content}}});
    }
  }
  Json body = Json::object();
  body["contents"] = std::move(turns);
  if (!system.empty()) {
    std::string joined;
    for (size_t i = 0; i < system.size(); ++i) joined += (i ? "\n\n" : "") + system[i];
    body["systemInstruction"] = {{"parts", Json::array({Json{{"text", std::move(joined)}}})}};
  }
  Json generation = {{"temperature", finite_number(request.temperature)},
                     {"maxOutputTokens", 8192}};
  // thinkingConfig is the one extra field taken from the adapter's options, and it belongs inside
  // generationConfig, not at the top level.
  if (auto found = options.extra_body_fields.find("thinkingConfig");
      found != options.extra_body_fields.end()) {
    generation["thinkingConfig"] = *found;
  }
  // Needs both a request that asks for a format and an endpoint that supports one. Without a
  // schema, the MIME type alone asks for JSON.
  if (options.response_format_mode != LlmResponseFormatMode::kNone && request.response_format) {
    generation["responseMimeType"] = "application/json";
    if (request.response_format->json_schema) {
      generation["responseJsonSchema"] = request.response_format->json_schema->schema;
    }
  }
  body["generationConfig"] = std::move(generation);
  Json tools = Json::array();
  if (!request.tools.empty()) {
    Json declarations = Json::array();
    for (const auto& tool : request.tools) {
      declarations.push_back({{"name", sanitize_google_function_name(tool.name)},
                              {"description", tool.description},
                              {"parametersJsonSchema", tool.parameters}});
    }
    tools.push_back({{"functionDeclarations", std::move(declarations)}});
    // If the adapter cleared the choice, toolConfig is left out. A choice other than kAuto or
    // kNone becomes "ANY", which makes the model call a function.
    if (options.tool_choice) {
      const char* mode = *options.tool_choice == LlmToolChoice::kAuto   ? "AUTO"
                         : *options.tool_choice == LlmToolChoice::kNone ? "NONE"
                                                                        : "ANY";
      body["toolConfig"] = {{"functionCallingConfig", {{"mode", mode}}}};
    }
  }
  // Search is a separate entry in the tools list, so it can stand beside function declarations or
  // alone.
  if (request.web_search && endpoint.web_search_mode == LlmWebSearchMode::kGoogleSearch) {
    tools.push_back({{"google_search", Json::object()}});
  }
  if (!tools.empty()) body["tools"] = std::move(tools);
  return body;
}

std::string normalize_google_api_base(std::string_view base_url) {
  std::string_view base = strip_trailing_slashes(trim_unicode_whitespace(base_url));
  auto strip_suffix = [&](std::string_view suffix) {
    if (base.size() >= suffix.size() && base.substr(base.size() - suffix.size()) == suffix) {
      base.remove_suffix(suffix.size());
      base = strip_trailing_slashes(base);
      return true;
    }
    return false;
  };
  if (!strip_suffix("/openai/v1")) strip_suffix("/openai");
  strip_suffix("/models");
  const size_t slash = base.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? base : base.substr(slash + 1);
  if (last == "v1alpha" || last == "v1beta" || last == "v1") return std::string(base);
  return std::string(base) + "/v1beta";
}

std::string google_generate_content_url(const LlmConfig& config, bool stream) {
  std::string_view model = trim_unicode_whitespace(config.model);
  // The model may be given as "models/gemini-3-pro"; without this the path would hold "models/"
  // twice.
  if (starts_with(model, "models/")) model.remove_prefix(7);
  // "alt=sse" requests server-sent events, the format that read_google_stream expects.
  return fmt::format("{}/models/{}:{}", normalize_google_api_base(config.base_url), model,
                     stream ? "streamGenerateContent?alt=sse" : "generateContent");
}

// Prefers the API's own error.message, then the trimmed raw body, then the status alone, so a
// proxy's plain-text error still reaches the user.
std::string parse_google_error_message(uint16_t status, std::string_view body) {
  const Json parsed = json::parse_within_depth(body);
  if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error") &&
      parsed["error"].is_object() && parsed["error"].contains("message") &&
      parsed["error"]["message"].is_string()) {
    const std::string message = trimmed(parsed["error"]["message"].get<std::string>());
    if (!message.empty()) return fmt::format("google api error ({}): {}", status, message);
  }
  const std::string text = trimmed(body);
  if (!text.empty()) return fmt::format("google api error ({}): {}", status, text);
  return fmt::format("google api error ({})", status);
}

namespace {

// Shared by both reply modes. It returns a response only for a 2xx status, so the callers can go
// straight to reading the body.
Result<std::unique_ptr<net::HttpResponse>> send_generate(const LlmHttpClient& http,
                                                         const LlmConfig& config,
                                                         const LlmRequest& request, bool stream,
                                                         const LlmEndpointCatalogue* catalogue) {
  const Json body = build_google_generate_content_body(config, request, stream, catalogue);
  net::HttpRequest http_request =
      json_post(http, google_generate_content_url(config, stream), body);
  http_request.headers.push_back({"x-goog-api-key", trimmed(config.api_key), true});
  auto response = BQ_TRY(send_llm_request(http, std::move(http_request)));
  const uint16_t status = response->status();
  if (status < 200 || status > 299) {
    // The error body is read here, while the response object is still alive.
    return fail(
        model_status_error(status, parse_google_error_message(status, read_error_body(*response))));
  }
  return response;
}

}  // namespace

Result<LlmReply> GoogleClient::complete(const LlmConfig& config, const LlmRequest& request) {
  auto response = BQ_TRY(send_generate(http_, config, request, false, catalogue_));
  return read_google_reply(BQ_TRY(read_llm_body(*response)));
}

// Reads the first candidate. Thought text goes to reasoning and the rest to content, in the order
// of the parts.
Result<LlmReply> read_google_reply(std::string_view text) {
  auto decoded = json::read_text<GoogleGenerateResponse>(text);
  if (!decoded) return fail(decoded.error());
  if (decoded->error) return fail("google api error: " + decoded->error->message);
  if (decoded->candidates.empty()) return fail("empty llm response");
  LlmReply reply;
  std::string reasoning;
  const auto& content = decoded->candidates.front().content;
  bool signed_parts = false;
  if (content) {
    for (const Json& part : content->parts) {
      if (!part.is_object()) continue;
      const bool thought =
          part.contains("thought") && part["thought"].is_boolean() && part["thought"].get<bool>();
      // The checks on a part are independent, not alternatives, because one part can carry a
      // signature together with text or a function call.
      if (part.contains("text") && part["text"].is_string()) {
        (thought ? reasoning : reply.content) += part["text"].get<std::string>();
      }
      if (part.contains("thoughtSignature") && part["thoughtSignature"].is_string()) {
        signed_parts = true;
      }
      if (part.contains("functionCall")) {
        const Json& function = part["functionCall"];
        if (!function.is_object() || !function.contains("name") || !function["name"].is_string()) {
          // One call without a name fails the whole reply; dropping it silently would leave the
          // caller with an incomplete set of calls.
          return fail("function call missing name");
        }
        LlmToolCall call;
        call.name = function["name"].get<std::string>();
        // A blank id counts as missing, since it could not tie a result to its call.
        if (function.contains("id") && function["id"].is_string() &&
            !is_blank(function["id"].get_ref<const std::string&>())) {
          call.id = function["id"].get<std::string>();
          call.provider_metadata = Json{{"google_call_id", call.id}};
        } else {
          // The caller still needs an id to match the tool result. With no google_call_id in the
          // metadata, the generated one is not sent to Google later.
          call.id = new_uuid_string();
        }
        if (function.contains("args") && !function["args"].is_null()) {
          call.arguments = function["args"];
        }
        reply.tool_calls.push_back(std::move(call));
      }
    }
  }
  // The parts go on the first call because the body builder looks for them there. A recorded call
  // implies that content is present, so the access is valid.
  if (!reply.tool_calls.empty() && signed_parts) {
    auto& metadata = reply.tool_calls.front().provider_metadata;
    if (!metadata) metadata = Json::object();
    (*metadata)["google_parts"] = content->parts;
  }
  // Reasoning alone does not count as an answer, but tool calls without text do.
  if (is_blank(reply.content) && reply.tool_calls.empty()) return fail("empty llm response");
  if (!is_blank(reasoning)) reply.reasoning = std::move(reasoning);
  return reply;
}

// Reading ends when a chunk carries a finish reason, the sink returns false or the reader has no
// more payloads. The two flags keep the first two apart from a stream that just broke off.
Result<LlmReply> read_google_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                    std::chrono::milliseconds wait) {
  SsePayloadReader events(response, wait);
  StreamText text;
  std::string reasoning;
  bool stopped = false;
  bool ended = false;
  while (!stopped && !ended) {
    auto payload = BQ_TRY(events.next());
    if (!payload) break;
    if (!is_json_text(*payload)) return fail(std::string(kLlmUnreadableReply));
    auto chunk = json::read_text<GoogleGenerateResponse>(*payload);
    if (!chunk) return fail(chunk.error());
    if (chunk->error) return fail("google api error: " + chunk->error->message);
    // A chunk without candidates carries no text and does not end the stream.
    if (chunk->candidates.empty()) continue;
    // The last chunk of an answer carries its finish reason.
    if (chunk->candidates.front().finishReason) ended = true;
    // The end flag is already set at this point but is tested only at the top of the loop, so text
    // in the last chunk is still delivered.
    if (!chunk->candidates.front().content) continue;
    for (const Json& part : chunk->candidates.front().content->parts) {
      if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
      const std::string& fragment = part["text"].get_ref<const std::string&>();
      if (fragment.empty()) continue;
      if (part.contains("thought") && part["thought"].is_boolean() && part["thought"].get<bool>()) {
        // Thoughts have their own size limit, tested before appending so the buffer never exceeds
        // it. They are collected for the reply and not passed to the sink.
        if (reasoning.size() + fragment.size() > kMaxLlmStreamTextBytes) {
          return fail(std::string(kLlmResponseTooLarge));
        }
        reasoning += fragment;
        continue;
      }
      // Appended before the sink sees it, so the fragment at which the sink stops is still part of
      // the reply.
      if (!text.append(fragment)) return fail(std::string(kLlmResponseTooLarge));
      if (!sink(fragment)) {
        // The break leaves just the loop over parts; the flag ends the outer loop. The text so far
        // is then returned as a success.
        stopped = true;
        break;
      }
    }
  }
  // Checked before the cut-off test, so a stream that breaks off with no answer text is reported
  // as empty.
  if (is_blank(text.text())) return fail("empty llm response");
  // Partial text is refused unless a finish reason, the sink or the reader's done() accounts for
  // the end; otherwise half an answer would pass as a whole one.
  if (!ended && !stopped && !events.done()) return fail(std::string(kLlmAnswerCutOff));
  LlmReply reply;
  reply.content = text.take();
  if (!is_blank(reasoning)) reply.reasoning = std::move(reasoning);
  return reply;
}

Result<LlmReply> GoogleClient::stream(const LlmConfig& config, const LlmRequest& request,
                                      const LlmDeltaSink& sink) {
  // The stream reader handles text parts only and would lose function calls, so these requests are
  // answered whole. The sink is not called in that case, and the caller must use the returned
  // reply.
  if (!request.tools.empty() || request.response_format) return complete(config, request);
  auto response = BQ_TRY(send_generate(http_, config, request, true, catalogue_));
  return read_google_stream(*response, sink, http_.wait_timeout);
}

}  // namespace bq::ai::clients
