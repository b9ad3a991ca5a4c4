/*
 * Runs one theme generation: the model edits a working copy of the draft through tools until
 * theme.finish succeeds, and the copy is then merged into the draft. run_theme_ai_tool_loop
 * prepares the copy and ties its removal and the session's release to scope exit. ThemeAiLoop
 * repeats a round of fitting the transcript, calling the model, parsing its reply, running the
 * calls and appending the results. Endpoints with native tool calls get tool definitions; others
 * get the tools as text and answer in JSON. Rounds, tool calls, failed validations and transcript
 * bytes are all bounded, and a stop is checked between steps.
 */
#include "core/services/theme_packages/theme_ai_tool_loop.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/tool_call_text.h"
#include "core/ai/tool_loop.h"
#include "core/ai/tool_schema.h"
#include "core/json/record.h"
#include "core/json/text_format.h"
#include "core/services/theme_packages/draft_editor.h"
#include "core/services/theme_packages/theme_ai_prompt.h"
#include "core/services/theme_packages/theme_ai_working_copy.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

using ai::clients::Json;
using ai::clients::LlmMessage;
using ai::clients::LlmReply;
using ai::clients::LlmRequest;
using ai::clients::LlmToolCall;
using ai::clients::LlmToolDefinition;

constexpr std::string_view kStopped = "theme_ai.stopped";
constexpr std::string_view kContextLimit = "theme_ai.context_limit";
constexpr std::string_view kNoValidToolCall = "No valid tool call: ";
constexpr std::string_view kToolBudgetText =
    "Return JSON only: {\"tool_calls\":[{\"name\":\"theme.read\",\"arguments\":{}}]}. Tool "
    "definitions: ";
// Keeps the last tool call for theme.finish. If the budget were 12, then after 11 dispatched calls
// nothing but a lone theme.finish would run.
constexpr size_t kFinishOnlyAfter = kThemeAiToolCalls - 1;

LlmMessage chat(std::string role, std::string content) {
  return {std::move(role), std::move(content), {}, std::nullopt, std::nullopt};
}

// Maps names written with double underscores back to the dotted form: " theme__add_font " becomes
// "theme.add_font". Single underscores stay, since the search looks for pairs.
std::string dotted(std::string_view raw) {
  std::string name(trim_unicode_whitespace(raw));
  for (size_t at = name.find("__"); at != std::string::npos; at = name.find("__", at + 1)) {
    name.replace(at, 2, ".");
  }
  return name;
}

Json parameters_schema(const ai::AiToolDefinition& definition) {
  auto schema = ai::normalize_tool_json_schema(definition.parameters);
  // A schema that cannot be normalised falls back to one that accepts any object; run_calls still
  // checks the arguments against the original definition.
  return schema ? *schema : Json{{"type", "object"}};
}

// The tool list of the text protocol, members in declaration order.
std::string text_tool_list(const std::vector<ai::AiToolDefinition>& tools) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& tool : tools) {
    nlohmann::ordered_json entry;
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    // Goes through text because the two JSON types differ in how they order members.
    entry["parameters"] = nlohmann::ordered_json::parse(parameters_schema(tool).dump());
    entry["strict"] = true;
    list.push_back(std::move(entry));
  }
  return json::write_json(list);
}

// Used to measure a reply in full, with reasoning, arguments and provider metadata, against the
// byte limit.
Json reply_json(const LlmReply& reply) {
  Json calls = Json::array();
  for (const auto& call : reply.tool_calls) {
    calls.push_back(
        {{"id", call.id},
         {"name", call.name},
         {"arguments", call.arguments},
         {"provider_metadata", call.provider_metadata ? *call.provider_metadata : Json(nullptr)}});
  }
  return {{"content", reply.content},
          {"reasoning_content", reply.reasoning ? Json(*reply.reasoning) : Json(nullptr)},
          {"tool_calls", std::move(calls)}};
}

// The outcome of a native call that changed the draft, kept under its call id so that a repeat is
// answered without making the change twice.
struct CachedCall {
  std::string name;
  Json arguments;
  Json result;
};

// State of one run. It holds references to the clients and the run, so both must outlive it; the
// working draft is its own copy.
class ThemeAiLoop {
 public:
  ThemeAiLoop(const ai::clients::LlmClientSet& clients, ThemeAiRun& run,
              ReaderThemePackageDraft working)
      : clients_(clients),
        run_(run),
        working_(std::move(working)),
        tools_(theme_tool_definitions()) {}

  Result<ThemeAiResult> run();

 private:
  bool stopped() const { return run_.stop->load(std::memory_order_acquire); }
  std::string last_error_or(std::string_view fallback) const {
    return last_error_ ? *last_error_ : std::string(fallback);
  }
  // The last tool or model error, if there was one, becomes the detail, since it says more than
  // the bare limit.
  tl::unexpected<Error> limit_failure() const {
    const std::string detail = last_error_or("The model did not finish within the tool budget");
    return fail(
        Error(error_code::kThemeAiLimit, "theme_ai.limit: " + detail).with_field("detail", detail));
  }
  void open_transcript();
  Result<LlmReply> call_model();
  // Runs one reply's calls; a finished theme.finish fills `finished`.
  Result<std::vector<Json>> run_calls(const std::vector<LlmToolCall>& calls, bool native_calls,
                                      std::optional<std::string>& finished, bool& read_only);
  Result<ThemeAiResult> commit(const std::string& summary);

  const ai::clients::LlmClientSet& clients_;
  ThemeAiRun& run_;
  ReaderThemePackageDraft working_;
  std::vector<ai::AiToolDefinition> tools_;
  ai::ToolLoopTranscript transcript_;
  std::map<std::string, std::string> added_fonts_;
  std::map<std::string, CachedCall> native_cache_;
  std::optional<std::string> last_error_;
  // Counts unknown, invalid and repeated calls too, but not those refused because only
  // theme.finish is left.
  size_t dispatched_ = 0;
  // Adds up over the whole run; a success in between does not reset it.
  unsigned failed_validations_ = 0;
  // Stays false for Apple Intelligence, for which run() skips the endpoint lookup.
  bool native_ = false;
};

void ThemeAiLoop::open_transcript() {
  transcript_.round_limit = kThemeAiModelCalls;
  transcript_.messages.push_back(chat("system", std::string(theme_ai_system_prompt())));
  if (!native_) {
    transcript_.messages.push_back(
        chat("system", std::string(kToolBudgetText) + text_tool_list(tools_)));
  }
  // Earlier turns are replayed as prompt and summary, without their tool traffic. The draft
  // snapshot follows them, so the newest state is the last thing the model reads.
  for (const auto& [prompt, summary] : run_.history) {
    transcript_.messages.push_back(chat("user", prompt));
    transcript_.messages.push_back(chat("assistant", summary));
  }
  transcript_.messages.push_back(
      chat("user", json::write_json(Json{{"currentDraft", theme_draft_snapshot_json(working_)},
                                         {"locale", run_.request.locale},
                                         {"request", run_.request.prompt}})));
}

Result<LlmReply> ThemeAiLoop::call_model() {
  LlmRequest request;
  request.messages = transcript_.messages;
  request.temperature = kThemeAiTemperature;
  request.web_search = false;
  if (native_) {
    for (const auto& tool : tools_) {
      // With one call left, theme.finish is the sole tool offered. run_calls enforces the same
      // rule, as a model may name a tool it was not offered.
      if (dispatched_ >= kFinishOnlyAfter && tool.name != "theme.finish") continue;
      request.tools.push_back(
          LlmToolDefinition{tool.name, tool.description, parameters_schema(tool), true});
    }
    request.tool_choice = ai::clients::LlmToolChoice::kRequired;
    return ai::clients::complete_llm_request(clients_, run_.config, request);
  }
  // The callback returns false once a stop is requested. The native request above has no such
  // hook, so there a stop is noticed after the reply arrives.
  return ai::clients::stream_llm_request(clients_, run_.config, request,
                                         [this](std::string_view) { return !stopped(); });
}

// Returns one result per call, in call order, unless theme.finish succeeds or the run fails, which
// end the batch early. Tool errors become results the model can react to; a stop or too many
// failed validations fails the whole run.
Result<std::vector<Json>> ThemeAiLoop::run_calls(const std::vector<LlmToolCall>& calls,
                                                 bool native_calls,
                                                 std::optional<std::string>& finished,
                                                 bool& read_only) {
  std::vector<Json> results;
  ThemeToolContext context{working_, added_fonts_, run_.catalogue, run_.app_directory};
  for (const LlmToolCall& call : calls) {
    if (stopped()) return fail(Error(std::string(kStopped), std::string(kStopped)));
    const std::string name = dotted(call.name);
    // Checked per call, so a batch can cross the line midway. With a budget of 12 and 10
    // dispatched, three calls give one that runs and two refusals, and the count stands at 11.
    if (dispatched_ >= kFinishOnlyAfter && !(calls.size() == 1 && name == "theme.finish")) {
      results.push_back({{"error", kFinishOnlyBudget}});
      read_only = false;
      continue;
    }
    ++dispatched_;
    tl::expected<Json, ThemeToolFailure> outcome;
    auto definition = std::find_if(tools_.begin(), tools_.end(),
                                   [&](const ai::AiToolDefinition& d) { return d.name == name; });
    // Only native calls are looked up by id; text calls run each time.
    const auto cached = native_calls ? native_cache_.find(call.id) : native_cache_.end();
    if (definition == tools_.end()) {
      outcome = tl::unexpected(ThemeToolFailure{"unknown tool"});
    } else if (auto valid =
                   ai::validate_tool_arguments(definition->parameters, call.arguments, "$");
               !valid) {
      outcome = tl::unexpected(ThemeToolFailure{valid.error().display()});
    } else if (cached != native_cache_.end()) {
      // The same id with the same name and arguments replays the stored result. Anything else
      // under that id is an error, as the stored result would not belong to it.
      if (cached->second.name == name && cached->second.arguments == call.arguments) {
        outcome = cached->second.result;
      } else {
        outcome = tl::unexpected(ThemeToolFailure{"tool call ID reused with different arguments"});
      }
    } else {
      outcome = run_theme_tool(name, call.arguments, calls.size(), context);
    }
    if (!outcome) {
      last_error_ = outcome.error().message;
      read_only = false;
      results.push_back({{"error", outcome.error().message}});
      // Other tool errors are limited by the call budget alone; failed validations have this
      // tighter count as well.
      if (outcome.error().failed_validation && ++failed_validations_ >= kThemeAiFailedValidations) {
        const std::string detail = last_error_or("invalid theme");
        return fail(
            Error(error_code::kThemeAiValidationFailed, "theme_ai.validation_failed: " + detail)
                .with_field("detail", detail));
      }
      continue;
    }
    if (name != "theme.read" && name != "theme.fonts") read_only = false;
    // Calls after a successful theme.finish in the same reply are not run.
    if (outcome->value("finished", false) == true) {
      finished = outcome->value("summary", "");
      results.push_back(*outcome);
      return results;
    }
    // Remembers successful changes only: a failed call never gets here, and reads can be repeated
    // freely.
    if (native_calls && (name == "theme.add_font" || name == "theme.update") &&
        cached == native_cache_.end()) {
      native_cache_[call.id] = {name, call.arguments, *outcome};
    }
    results.push_back(std::move(*outcome));
  }
  return results;
}

// Holds the session lock across the stop check and the merge. stop_theme_ai takes the same lock,
// so a stop either comes first and nothing is merged, or comes after the merge is complete.
Result<ThemeAiResult> ThemeAiLoop::commit(const std::string& summary) {
  auto session = BQ_TRY(run_.session->lock_or_fail(std::string(kThemeAiLockFailed)));
  if (stopped()) return fail(Error(std::string(kStopped), std::string(kStopped)));
  ReaderThemePackageDraft merged =
      BQ_TRY(merge_theme_draft_copy(run_.app_directory, run_.request.draft, working_));
  // Added after the merge succeeds, so failed runs leave no trace in later prompts.
  // begin_theme_ai_generation counts these bytes towards the context limit.
  session->history.emplace_back(run_.request.prompt, summary);
  return ThemeAiResult{run_.request.session_id, run_.request.request_id, std::move(merged),
                       summary};
}

// Each pass of the loop uses up a round, including those that end in a model error or an
// unreadable reply, so repeated failures cannot go on forever.
Result<ThemeAiResult> ThemeAiLoop::run() {
  if (run_.config.provider_mode != domain::LlmProviderMode::AppleIntelligence) {
    const auto endpoint =
        clients_.catalogue
            ? ai::clients::resolve_llm_endpoint_profile(run_.config, *clients_.catalogue)
            : ai::clients::resolve_llm_endpoint_profile(run_.config);
    native_ = endpoint.native_tool_calls;
  }
  open_transcript();
  while (transcript_.round < kThemeAiModelCalls) {
    ++transcript_.round;
    if (stopped()) return fail(Error(std::string(kStopped), std::string(kStopped)));
    BQ_CHECK(ai::fit_tool_transcript_to_context(transcript_, run_.config, true,
                                                kThemeAiTranscriptBytes));
    // Measures the messages as serialised after fitting; if they are still too large, the run ends
    // instead of sending them.
    const std::string serialised = BQ_TRY(ai::tool_loop_messages_json(transcript_.messages));
    if (serialised.size() > kThemeAiTranscriptBytes)
      return fail(Error(std::string(kContextLimit), std::string(kContextLimit)));

    auto reply = call_model();
    // Comes before the error check, so a request cut short by a stop reports the stop and not a
    // transport error.
    if (stopped()) return fail(Error(std::string(kStopped), std::string(kStopped)));
    if (!reply) {
      if (!ai::tool_call_error_result(transcript_.messages, reply.error())) {
        return tl::unexpected(reply.error());
      }
      last_error_ = reply.error().display();
      continue;
    }
    if (json::write_json(reply_json(*reply)).size() > kThemeAiTranscriptBytes) {
      return fail(Error(std::string(kContextLimit), std::string(kContextLimit)));
    }
    // Decided per reply: a native endpoint may still answer in text, which is then parsed by the
    // text protocol.
    const bool native_calls = native_ && !reply->tool_calls.empty();
    auto parsed = ai::clients::parse_tool_call_response(*reply, native_calls);
    if (parsed.error) {
      const std::string message = parsed.error->display();
      last_error_ = std::string(kNoValidToolCall) + message;
      // Shows the model its own prose before the correction. A reply with tool calls is not
      // echoed, because no results would follow for them.
      if (reply->tool_calls.empty() && !reply->content.empty()) {
        transcript_.messages.push_back(
            {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      }
      transcript_.messages.push_back(
          chat("user", std::string(kNoValidToolCall) + message +
                           ". Use the supplied tools; finish through theme.finish."));
      continue;
    }
    const std::vector<LlmToolCall>& calls =
        native_calls ? parsed.reply.tool_calls : parsed.text_tool_calls;
    const size_t dispatched_before = dispatched_;
    std::optional<std::string> finished;
    // Reasoning or provider metadata keeps a round from being recorded as a read span below;
    // run_calls also clears this on errors and on tools other than theme.read and theme.fonts.
    bool read_only = !reply->reasoning;
    for (const auto& call : calls) read_only = read_only && !call.provider_metadata;
    const std::vector<Json> results = BQ_TRY(run_calls(calls, native_calls, finished, read_only));
    // Tested before the budget, so a theme.finish that uses the last call still counts.
    if (finished) return commit(*finished);
    if (dispatched_ >= kThemeAiToolCalls) return limit_failure();
    if (results.size() != calls.size()) return fail("missing tool result");

    const size_t start = transcript_.messages.size();
    std::set<std::string> names;
    if (native_calls) {
      // The assistant message with the calls goes first, and each tool message names the call id
      // it answers.
      transcript_.messages.push_back(
          {"assistant", reply->content, reply->tool_calls, reply->reasoning, std::nullopt});
      for (size_t i = 0; i < calls.size(); ++i) {
        transcript_.messages.push_back(
            {"tool", json::write_json(results[i]), {}, std::nullopt, calls[i].id});
        names.insert(dotted(calls[i].name));
      }
    } else {
      transcript_.messages.push_back(
          {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      Json entries = Json::array();
      for (size_t i = 0; i < calls.size(); ++i) {
        entries.push_back({{"id", calls[i].id}, {"name", calls[i].name}, {"result", results[i]}});
        names.insert(dotted(calls[i].name));
      }
      // The text protocol has no tool role, so all results travel in one user message.
      transcript_.messages.push_back(
          chat("user", json::write_json(Json{{"tool_results", entries}})));
      // Sent once, in the round that crosses the line: with a budget of 12, going from 10 to 11
      // adds it, and the next round starts at 11 and does not.
      if (!native_ && dispatched_before < kFinishOnlyAfter && dispatched_ >= kFinishOnlyAfter) {
        transcript_.messages.push_back(chat("user", std::string(kFinishOnlyBudget)));
      }
    }
    transcript_.protected_start = start;
    if (read_only && !calls.empty()) {
      // The span is half-open, from the assistant message up to the current end of the transcript.
      transcript_.read_spans.push_back({start, transcript_.messages.size(), std::move(names)});
    }
  }
  return limit_failure();
}

}  // namespace

Result<ThemeAiResult> run_theme_ai_tool_loop(const ai::clients::LlmClientSet& clients,
                                             ThemeAiRun run) {
  // Scope guard, so the session becomes idle on every return path, including a stop before any
  // work. Locals are destroyed in reverse order: the working copy is discarded first, and a new
  // generation cannot begin while it still exists.
  struct Release {
    const SharedThemeAiSession& session;
    ~Release() {
      if (session) release_theme_ai_generation(session);
    }
  } release{run.session};
  if (run.stop->load(std::memory_order_acquire))
    return fail(Error(std::string(kStopped), std::string(kStopped)));
  const ReaderThemePackageDraft working =
      BQ_TRY(prepare_theme_ai_working_copy(run.app_directory, run.request.draft));
  // Declared once the copy exists, so a failed preparation has nothing to discard here. It uses
  // the working copy's own token and runs after success as well, when commit has already merged
  // the changes.
  struct Discard {
    const std::filesystem::path& app_directory;
    const std::string token;
    ~Discard() { discard_theme_ai_working_copy(app_directory, token); }
  } discard{run.app_directory, working.token};
  ThemeAiLoop loop(clients, run, working);
  return loop.run();
}

}  // namespace bq::theme_packages
