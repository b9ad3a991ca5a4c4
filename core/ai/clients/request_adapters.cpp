/*
 * Rewrites the options of a model request in place, so that one common reasoning effort becomes
 * the fields each vendor and model family accepts. Each adapter picks its rules from the effort,
 * the model name or both, then sets or erases entries in extra_body_fields and may change the tool
 * choice, wire protocol, strict tools or response format. What an adapter does not touch keeps the
 * value it had on entry. Later steps overwrite earlier ones, so the order within an adapter
 * matters; the DeepSeek adapter for the Anthropic protocol relies on this when it runs the Claude
 * adapter first and then replaces parts of its result.
 */
#include "core/ai/clients/request_adapters.h"

#include <cmath>

#include "core/ai/clients/wire_support.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

using Effort = LlmReasoningEffort;

Json thinking(std::string_view type) { return Json{{"type", type}}; }
// Assigns over an earlier value, so the last rule to write a key wins.
void set(VendorRequestOptions& o, const char* key, Json value) {
  o.extra_body_fields[key] = std::move(value);
}
void remove(VendorRequestOptions& o, const char* key) { o.extra_body_fields.erase(key); }
std::string name_of(Effort e) { return std::string(effort_name(e)); }

// Clears the tool choice instead of setting it to kNone, so no choice is asked for at all. It runs
// last in its callers, because it has to override whatever choice they set.
void reasoner_rule(std::string_view model, VendorRequestOptions& o) {
  if (contains(model, "reasoner") || contains(model, "thinking") ||
      starts_with(model, "deepseek-r1")) {
    o.tool_choice.reset();
  }
}
// Changes kRequired alone; an unset choice compares unequal and stays unset.
void required_becomes_auto(VendorRequestOptions& o) {
  if (o.tool_choice == LlmToolChoice::kRequired) o.tool_choice = LlmToolChoice::kAuto;
}
// The dash or dot after the 6 is part of the test: "gpt-6.1" matches, while "gpt-6" and "gpt-60"
// do not.
bool gpt6(std::string_view model) {
  return starts_with(model, "gpt-6-") || starts_with(model, "gpt-6.");
}
bool gpt6_luna_or_sol(std::string_view model) {
  return starts_with(model, "gpt-6-luna") || starts_with(model, "gpt-6-sol");
}
// Whole names only: "grok-4.5-x" does not match "grok-4.5", as it would with starts_any.
bool any_of(std::string_view model, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (model == name) return true;
  }
  return false;
}
bool contains_any(std::string_view model, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    if (contains(model, part)) return true;
  }
  return false;
}
bool starts_any(std::string_view model, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes) {
    if (starts_with(model, prefix)) return true;
  }
  return false;
}
// kNone would fall through to 8192, so callers must rule it out first.
int thinking_budget(Effort e) {
  return e == Effort::kLow ? 1024 : e == Effort::kMedium ? 4096 : 8192;
}

}  // namespace

void adapt_openai_request(const LlmConfig& config, const LlmRequest& request, bool,
                          VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  o.web_search_with_tools = true;
  Effort effort = request.reasoning_effort;
  const bool tools = !request.tools.empty();
  if (gpt6(model)) {
    // For gpt-6 models other than luna and sol, no effort is raised to low.
    if (!gpt6_luna_or_sol(model) && effort == Effort::kNone) effort = Effort::kLow;
    // Must come before the protocol test below, which then picks the Responses form of the fields.
    if (tools) o.wire_protocol = LlmWireProtocol::kResponses;
    if (effort != Effort::kNone || tools) remove(o, "temperature");
  }
  // Here the effort goes out as an object under "reasoning"; the other branch sends a flat
  // "reasoning_effort" string.
  if (o.wire_protocol == LlmWireProtocol::kResponses || request.web_search) {
    remove(o, "temperature");
    set(o, "store", false);
    // With store off the service keeps no reasoning between turns, so a tool loop needs the
    // encrypted form to send back.
    if (tools) set(o, "include", Json::array({"reasoning.encrypted_content"}));
    set(o, "reasoning", Json{{"effort", name_of(effort)}});
  } else {
    set(o, "reasoning_effort", name_of(effort));
  }
}

void adapt_openai_proxy_request(const LlmConfig& config, const LlmRequest& request, bool,
                                VendorRequestOptions& o) {
  std::string model = normalized_model(config.model);
  // Erases the seven characters of "openai/", since the gpt-6 tests look at the start of the name.
  if (starts_with(model, "openai/")) model.erase(0, 7);
  Effort effort = request.reasoning_effort;
  const bool tools = !request.tools.empty();
  if (gpt6(model)) {
    // Tools do not change the protocol here. Luna and sol drop to no effort instead, so high
    // effort with tools is sent as none, and the other gpt-6 models are raised from none to low.
    if (gpt6_luna_or_sol(model)) {
      if (tools) effort = Effort::kNone;
    } else if (effort == Effort::kNone) {
      effort = Effort::kLow;
    }
    if (effort != Effort::kNone || tools) remove(o, "temperature");
  }
  set(o, "reasoning_effort", name_of(effort));
  reasoner_rule(model, o);
}

void adapt_grok_request(const LlmConfig& config, const LlmRequest& request, bool,
                        VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  // High is capped at medium for these two names; the other efforts pass through.
  if (any_of(model, {"grok-4.3", "grok-4.3-latest"})) {
    set(o, "reasoning_effort", effort == Effort::kHigh ? "medium" : name_of(effort));
  } else if (any_of(model, {"grok-4.5", "grok-4.6", "grok-4.7"}) && effort != Effort::kNone) {
    set(o, "reasoning_effort", name_of(effort));
  }
  // Web search drops the temperature for every model name, including those that get no effort
  // field.
  if (request.web_search) remove(o, "temperature");
}

void adapt_ark_request(const LlmConfig&, const LlmRequest& request, bool, VendorRequestOptions& o) {
  if (request.web_search) remove(o, "temperature");
}

void adapt_qwen_request(const LlmConfig& config, const LlmRequest& request, bool,
                        VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  if (contains(model, "qwen3") || contains(model, "qwen-3")) {
    set(o, "enable_thinking", effort != Effort::kNone);
    // The budget is sent only while thinking is on: medium effort gives enable_thinking true and a
    // budget of 4096. The tool choice is cleared in the same case.
    if (effort != Effort::kNone) {
      set(o, "thinking_budget", thinking_budget(effort));
      o.tool_choice.reset();
    }
  }
  reasoner_rule(model, o);
}

void adapt_qwen4_request(const LlmConfig&, const LlmRequest& request, bool,
                         VendorRequestOptions& o) {
  set(o, "reasoning_effort", name_of(request.reasoning_effort));
  // Any effort clears the tool choice; without effort the choice from before stays.
  if (request.reasoning_effort != Effort::kNone) o.tool_choice.reset();
}

void adapt_glm_request(const LlmConfig& config, const LlmRequest& request, bool,
                       VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  // Rounded to two decimals, so 0.256 becomes 25.6, then 26, then 0.26. NaN and infinity have no
  // JSON form and are written as null.
  const double t = request.temperature;
  set(o, "temperature", std::isfinite(t) ? Json(std::round(t * 100.0) / 100.0) : Json(nullptr));
  // Must be tested before the "glm-5" prefix below, which would match it too. Thinking stays
  // enabled for this family even without effort.
  if (starts_with(model, "glm-5.3")) {
    set(o, "thinking", thinking("enabled"));
    // Efforts move up a step: medium is sent as high and high as max, while both none and low are
    // sent as low.
    const char* text = effort == Effort::kMedium ? "high" : effort == Effort::kHigh ? "max" : "low";
    set(o, "reasoning_effort", text);
  } else if (starts_any(model, {"glm-5", "glm-z1", "glm-4.5", "glm-4.6", "glm-4.7"})) {
    set(o, "thinking", thinking(effort != Effort::kNone ? "enabled" : "disabled"));
  }
  // Reads the choice from the request, not from the options. The outcome is either unset or kAuto:
  // without effort, kRequired and an unset choice both end as kAuto.
  if (request.tool_choice == LlmToolChoice::kNone || effort != Effort::kNone) {
    o.tool_choice.reset();
  } else {
    o.tool_choice = LlmToolChoice::kAuto;
  }
}

void adapt_hunyuan_request(const LlmConfig& config, const LlmRequest& request, bool,
                           VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  // There is no default case, so an effort value added later would set no field until it gets a
  // case here.
  switch (request.reasoning_effort) {
    case Effort::kNone:
      set(o, "reasoning_effort", "no_think");
      break;
    // Only the exact name "hy3" gets low; other models get high even for low effort.
    case Effort::kLow:
      set(o, "reasoning_effort", model == "hy3" ? "low" : "high");
      break;
    case Effort::kMedium:
    case Effort::kHigh:
      set(o, "reasoning_effort", "high");
      break;
  }
}

void adapt_minimax_request(const LlmConfig& config, const LlmRequest& request, bool,
                           VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  // Decides the tool choice and where the effort goes, so wire_protocol must be final before this
  // adapter runs.
  const bool anthropic = o.wire_protocol == LlmWireProtocol::kAnthropicMessages;
  const Effort effort = request.reasoning_effort;
  o.strict_tools = false;
  // The choice made by the request is not kept: it becomes kAuto on the Anthropic protocol and
  // unset on the others.
  if (anthropic) {
    o.tool_choice = LlmToolChoice::kAuto;
  } else {
    o.tool_choice.reset();
  }
  remove(o, "temperature");
  if (!anthropic) set(o, "reasoning_split", true);
  // This model takes an on or off switch and no effort level, hence the early return.
  if (model == "minimax-m3") {
    set(o, "thinking", thinking(effort != Effort::kNone ? "adaptive" : "disabled"));
    return;
  }
  // Other models get low when no effort is asked for, so reasoning is not switched off for them.
  const std::string text = effort == Effort::kNone ? "low" : name_of(effort);
  if (anthropic) {
    set(o, "output_config", Json{{"effort", text}});
  } else {
    set(o, "reasoning_effort", text);
  }
}

void adapt_mistral_request(const LlmConfig& config, const LlmRequest& request, bool,
                           VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  // The small models match by whole name, the medium and large ones by prefix. They know two
  // levels, so low, medium and high are all sent as high; other models get no field.
  if (any_of(model, {"mistral-small-2603", "mistral-small-latest"}) ||
      starts_any(model, {"mistral-medium-3-5", "mistral-large-4"})) {
    set(o, "reasoning_effort", request.reasoning_effort != Effort::kNone ? "high" : "none");
  }
}

void adapt_kimi_request(const LlmConfig& config, const LlmRequest& request, bool,
                        VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  if (starts_any(model, {"kimi-k2.5", "kimi-k2.6"})) {
    remove(o, "temperature");
    set(o, "thinking", thinking(effort != Effort::kNone ? "enabled" : "disabled"));
    if (effort != Effort::kNone) o.tool_choice.reset();
  }
  if (starts_any(model, {"kimi-k2.7", "kimi-k3"})) {
    remove(o, "temperature");
    // For kimi-k3 this reset is undone below; for kimi-k2.7 it stands.
    o.tool_choice.reset();
  }
  if (starts_with(model, "kimi-k3")) {
    const char* text = effort == Effort::kMedium ? "high" : effort == Effort::kHigh ? "max" : "low";
    set(o, "reasoning_effort", text);
    o.response_format_mode = LlmResponseFormatMode::kJsonSchema;
    // Takes the choice from the request again, so kRequired survives for kimi-k3, and an unset
    // choice becomes kAuto.
    o.tool_choice = request.tool_choice.value_or(LlmToolChoice::kAuto);
  } else {
    required_becomes_auto(o);
  }
  reasoner_rule(model, o);
}

void adapt_deepseek_request(const LlmConfig& config, const LlmRequest& request, bool,
                            VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  set(o, "thinking", thinking(effort != Effort::kNone ? "enabled" : "disabled"));
  o.strict_tools = false;
  // A URL that does not parse leaves strict tools off.
  if (auto url = parse_url_parts(trimmed(config.base_url))) {
    const std::string_view path = strip_trailing_slashes(url->path);
    // Trailing slashes are stripped first, so "/beta/" counts as "/beta".
    if (path == "/beta/chat/completions" || path == "/beta") {
      // One tool that is not strict turns strict mode off for all of them; an empty tool list
      // leaves it true.
      bool all_strict = true;
      for (const auto& tool : request.tools) all_strict = all_strict && tool.strict;
      o.strict_tools = all_strict;
    }
  }
  if (effort != Effort::kNone) {
    remove(o, "temperature");
    set(o, "reasoning_effort", effort == Effort::kLow ? "low" : "high");
    o.tool_choice.reset();
  }
  reasoner_rule(model, o);
}

void adapt_deepseek_anthropic_request(const LlmConfig& config, const LlmRequest& request,
                                      bool stream, VendorRequestOptions& o) {
  // Has to run first, because the lines below replace its thinking field. What they do not replace
  // stays: for a model outside the Claude lists, low effort without tools or streaming keeps
  // max_tokens at 9216.
  adapt_claude_request(config, request, stream, o);
  const Effort effort = request.reasoning_effort;
  set(o, "thinking", thinking(effort != Effort::kNone ? "enabled" : "disabled"));
  o.response_format_mode = LlmResponseFormatMode::kNone;
  o.strict_tools = false;
  if (effort != Effort::kNone) {
    set(o, "output_config", Json{{"effort", effort == Effort::kLow ? "low" : "high"}});
    // In the remaining case, no effort and no streaming, the temperature is put back because the
    // Claude adapter erased it.
    required_becomes_auto(o);
  } else if (!stream) {
    set(o, "temperature", finite_number(request.temperature));
  }
}

void adapt_gemini_openai_request(const LlmConfig& config, const LlmRequest& request, bool,
                                 VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  // No effort is sent as "low" for gemini-3, gemini-4 and "-pro" models, and as "none" for the
  // rest.
  if (request.reasoning_effort != Effort::kNone) {
    set(o, "reasoning_effort", name_of(request.reasoning_effort));
  } else if (starts_any(model, {"gemini-3", "gemini-4"}) || contains(model, "-pro")) {
    set(o, "reasoning_effort", "low");
  } else {
    set(o, "reasoning_effort", "none");
  }
}

void adapt_gemini_request(const LlmConfig& config, const LlmRequest& request, bool,
                          VendorRequestOptions& o) {
  // Blanks go first so that the "models/" prefix, seven characters long, is found at the start.
  std::string_view raw = trim_unicode_whitespace(config.model);
  if (starts_with(raw, "models/")) raw.remove_prefix(7);
  const std::string model = normalized_model(raw);
  const Effort effort = request.reasoning_effort;
  // Maps the effort to a level name; the argument is the level that stands for no effort, which
  // differs by model.
  auto level = [&](const char* none_level) {
    const char* text = effort == Effort::kNone     ? none_level
                       : effort == Effort::kLow    ? "LOW"
                       : effort == Effort::kMedium ? "MEDIUM"
                                                   : "HIGH";
    set(o, "thinkingConfig", Json{{"thinkingLevel", text}});
  };
  // Tested before "gemini-3", which would also match gemini-3.8-flash and give it MINIMAL instead
  // of LOW.
  if (starts_any(model, {"gemini-4", "gemini-3.8-flash"})) {
    level("LOW");
  } else if (starts_with(model, "gemini-3")) {
    level(contains(model, "-pro") ? "LOW" : "MINIMAL");
  } else if (starts_with(model, "gemini-2.5") || contains(model, "thinking")) {
    // A pro model without effort gets no thinkingConfig and so keeps the service default; the
    // others get a budget of 0.
    if (effort == Effort::kNone && contains(model, "-pro")) return;
    set(o, "thinkingConfig",
        Json{{"thinkingBudget", effort == Effort::kNone ? 0 : thinking_budget(effort)}});
  }
}

void adapt_claude_request(const LlmConfig& config, const LlmRequest& request, bool stream,
                          VendorRequestOptions& o) {
  const std::string model = normalized_model(config.model);
  const Effort effort = request.reasoning_effort;
  // Parts match anywhere in the name, so "opus-5" also covers opus-5-5 and "sonnet-5" covers
  // sonnet-5-5.
  const bool adaptive =
      contains_any(model, {"haiku-5-5", "opus-5", "sonnet-5", "opus-4-6", "sonnet-4-6", "opus-4-7",
                           "opus-4-8", "fable-5", "mythos-5"});
  const bool effort_always = contains_any(model, {"opus-5-5", "fable-5", "mythos-5"});
  // Opus-5-5 has to be excluded by hand because its name contains "opus-5".
  const bool can_switch_off = contains_any(model, {"sonnet-5", "haiku-5-5"}) ||
                              (contains(model, "opus-5") && !contains(model, "opus-5-5"));
  const bool required_to_auto = contains_any(
      model, {"opus-5-5", "sonnet-5-5", "fable-5-1", "fable-5-2", "mythos-5-1", "mythos-5-2"});
  remove(o, "temperature");
  // Sonnet-5-5 gets "between_tools" where the other models that can switch off get "disabled".
  if (effort == Effort::kNone && can_switch_off) {
    set(o, "thinking", thinking(contains(model, "sonnet-5-5") ? "between_tools" : "disabled"));
  }
  if (effort != Effort::kNone && adaptive) {
    set(o, "thinking", thinking("adaptive"));
    set(o, "output_config", Json{{"effort", name_of(effort)}});
  }
  // Older models get a fixed budget, and only without tools and streaming. The budget must stay
  // below max_tokens, and each pair leaves 8192 tokens for the answer: 1024 of 9216, 4096 of
  // 12288, 8192 of 16384.
  if (effort != Effort::kNone && !adaptive && !stream && request.tools.empty()) {
    const int budget = thinking_budget(effort);
    const int max_tokens = effort == Effort::kLow      ? 9216
                           : effort == Effort::kMedium ? 12288
                                                       : 16384;
    set(o, "thinking", Json{{"type", "enabled"}, {"budget_tokens", budget}});
    set(o, "max_tokens", max_tokens);
  }
  // Opus-4-5 takes an effort level in addition to the budget above, also when tools or streaming
  // rule the budget out.
  if (!adaptive && contains(model, "opus-4-5") && effort != Effort::kNone) {
    set(o, "output_config", Json{{"effort", name_of(effort)}});
  }
  // These models get low effort when none is asked for. For opus-5-5 that is the only reasoning
  // field, since it is not in the switch-off list.
  if (effort == Effort::kNone && (contains(model, "sonnet-5-5") || effort_always)) {
    set(o, "output_config", Json{{"effort", "low"}});
  }
  // Haiku-5-5 accepts a forced tool as long as no effort is set; the listed models get kAuto in
  // both cases.
  if (required_to_auto || (contains(model, "haiku-5-5") && effort != Effort::kNone)) {
    required_becomes_auto(o);
  }
}

}  // namespace bq::ai::clients
