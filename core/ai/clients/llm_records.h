// The records of one model call: the request a feature builds, the reply a
// wire client returns, the per-request options every body builder reads,
// the client interface and the set of HTTP clients one AI task owns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/llm_config.h"
#include "core/net/http_client.h"
#include "core/utils/error.h"

namespace bq::ai::clients {

using domain::LlmConfig;
using domain::LlmProtocol;
using domain::LlmProviderMode;

// Generic JSON values: object members are kept (and written) in ascending
// byte order of their names, which is the order bodies go on the wire.
using Json = nlohmann::json;

enum class LlmReasoningEffort { kNone, kLow, kMedium, kHigh };
enum class LlmToolChoice { kAuto, kNone, kRequired };
enum class LlmWireProtocol {
  kChatCompletions,
  kResponses,
  kAnthropicMessages,
  kGoogleGenerateContent
};
enum class LlmResponseFormatMode { kNone, kJsonObject, kJsonSchema };

// "none", "low", "medium", "high".
std::string_view effort_name(LlmReasoningEffort effort);
// "auto", "none", "required".
std::string_view tool_choice_name(LlmToolChoice choice);

struct LlmToolCall {
  std::string id;
  std::string name;
  Json arguments = Json::object();
  // What the service returned with the call and needs back unchanged on a
  // later turn; an object when set. Its keys belong to the wire clients.
  std::optional<Json> provider_metadata;

  bool operator==(const LlmToolCall&) const = default;
};

// The typed record of a reply whose tool call carried arguments that are
// not valid JSON: a tool loop tells the model and goes on.
struct ToolArgumentsJsonError {
  // The tool name as the service sent it.
  std::string tool_name;
};

struct LlmMessage {
  // "system", "user", "assistant" or "tool".
  std::string role;
  std::string content;
  std::vector<LlmToolCall> tool_calls;
  std::optional<std::string> reasoning_content;
  // On tool messages: the id of the call this message answers.
  std::optional<std::string> tool_call_id;

  bool operator==(const LlmMessage&) const = default;
};

struct LlmToolDefinition {
  // May contain '.'; the wire clients send a sanitised form.
  std::string name;
  std::string description;
  Json parameters = Json::object();
  bool strict = false;
};

struct LlmJsonSchemaFormat {
  std::string name;
  Json schema;
  bool strict = false;
};

// A plain JSON object (no schema) when `json_schema` is absent.
struct LlmResponseFormat {
  std::optional<LlmJsonSchemaFormat> json_schema;
};

struct LlmRequest {
  std::vector<LlmMessage> messages;
  std::vector<LlmToolDefinition> tools;
  std::optional<LlmResponseFormat> response_format;
  double temperature = 0.0;
  bool web_search = false;
  LlmReasoningEffort reasoning_effort = LlmReasoningEffort::kNone;
  // Absent means auto (and, without tools, no tool use).
  std::optional<LlmToolChoice> tool_choice;
};

struct LlmReply {
  std::string content;
  std::vector<LlmToolCall> tool_calls;
  std::optional<std::string> reasoning;

  bool operator==(const LlmReply&) const = default;
};

// Called with each text delta (valid only during the call); answers false
// to stop the call, which then ends with the text it has. An empty delta is
// a probe: it only asks whether the caller still wants the answer.
using LlmDeltaSink = std::function<bool(std::string_view)>;

struct VendorRequestOptions {
  // Merged into the body last, replacing members of the same name.
  Json extra_body_fields = Json::object();
  LlmWireProtocol wire_protocol = LlmWireProtocol::kChatCompletions;
  // Absent: no tool choice member is sent at all.
  std::optional<LlmToolChoice> tool_choice = LlmToolChoice::kAuto;
  LlmResponseFormatMode response_format_mode = LlmResponseFormatMode::kNone;
  bool strict_tools = true;
  bool parallel_tool_calls = false;
  bool web_search_with_tools = false;
};

// The three wire clients implement this. Both operations block the calling
// thread until the reply is complete; `stream` calls the sink on that
// thread, between reads, with the reply text in arrival order.
class LlmClient {
 public:
  virtual ~LlmClient() = default;
  virtual Result<LlmReply> complete(const LlmConfig& config, const LlmRequest& request) = 0;
  virtual Result<LlmReply> stream(const LlmConfig& config, const LlmRequest& request,
                                  const LlmDeltaSink& sink) = 0;
};

struct LlmEndpointCatalogue;

// One blocking HTTP client and the time-out of each wait for the server.
struct LlmHttpClient {
  std::shared_ptr<const net::HttpClient> http;
  std::chrono::milliseconds wait_timeout{240000};
  // Set by the task's stop or the program's exit: ends a call that waits
  // for the service instead of letting it run to the wait time-out.
  std::function<bool()> cancel;
};

// A model client that calls its service through one HTTP client and
// resolves endpoints against a vendor table (the built-in one when null).
class HttpLlmClient : public LlmClient {
 public:
  explicit HttpLlmClient(LlmHttpClient http, const LlmEndpointCatalogue* catalogue = nullptr)
      : http_(std::move(http)), catalogue_(catalogue) {}

 protected:
  LlmHttpClient http_;
  const LlmEndpointCatalogue* catalogue_;
};

// Built by one AI task for its model calls and dropped with it.
struct LlmClientSet {
  LlmHttpClient anthropic;
  LlmHttpClient google;
  LlmHttpClient openai_compatible;
  LlmHttpClient web_search;
  // The vendor table endpoints are resolved against; the built-in one
  // unless a test hands in its own (loopback hosts are otherwise always
  // the generic vendor).
  const LlmEndpointCatalogue* catalogue = nullptr;
};

// 20 s to connect; 240 s for each wait on the server (45 s for web search).
LlmClientSet build_llm_client_set();

// The same clients, each of whose calls ends as soon as `cancel` answers
// true (a task's stop or the program's exit) instead of waiting out the
// service.
LlmClientSet build_llm_client_set(std::function<bool()> cancel);

}  // namespace bq::ai::clients
