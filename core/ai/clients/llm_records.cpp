/*
 * Turns the request enums into their wire words and builds the set of HTTP clients that an AI task
 * calls through, either plain or with one cancel check shared by its four clients.
 */
#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

std::string_view effort_name(LlmReasoningEffort effort) {
  switch (effort) {
    case LlmReasoningEffort::kNone:
      return "none";
    case LlmReasoningEffort::kLow:
      return "low";
    case LlmReasoningEffort::kMedium:
      return "medium";
    case LlmReasoningEffort::kHigh:
      return "high";
  }
  // Reached only by a value outside the enumerators, which then reads as no reasoning effort.
  return "none";
}

std::string_view tool_choice_name(LlmToolChoice choice) {
  switch (choice) {
    case LlmToolChoice::kAuto:
      return "auto";
    case LlmToolChoice::kNone:
      return "none";
    case LlmToolChoice::kRequired:
      return "required";
  }
  return "auto";
}

namespace {

LlmHttpClient make_client(std::chrono::milliseconds wait) {
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(20);
  // The wait travels beside the client, not in its options, so callers must pass it on to the
  // readers themselves.
  return LlmHttpClient{std::make_shared<const net::HttpClient>(options), wait};
}

}  // namespace

LlmClientSet build_llm_client_set() {
  LlmClientSet set;
  set.anthropic = make_client(std::chrono::seconds(240));
  set.google = make_client(std::chrono::seconds(240));
  set.openai_compatible = make_client(std::chrono::seconds(240));
  set.web_search = make_client(std::chrono::seconds(45));
  return set;
}

LlmClientSet build_llm_client_set(std::function<bool()> cancel) {
  LlmClientSet set = build_llm_client_set();
  // Pointers let the loop change the set's own members; iterating copies would lose the cancel
  // check.
  for (LlmHttpClient* client : {&set.anthropic, &set.google, &set.openai_compatible, &set.web_search})
    client->cancel = cancel;
  return set;
}

}  // namespace bq::ai::clients
