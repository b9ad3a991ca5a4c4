/*
 * Lets a model explore one book by calling research tools in a bounded loop, then turns what the
 * tools gathered into a ResearchOutcome. Each round sends the transcript, reads tool calls from
 * the reply (native calls, or calls parsed from text), runs or refuses them, and appends the
 * results for the next round. The tools work on one shared scope, whose growth is measured per
 * round to notice a model that is going in circles. Once the calls, the rounds or the barren
 * rounds run out, the loop converges: from then on finishing is the one tool accepted. Stop
 * requests are polled between steps, so a running model or tool call is not interrupted here.
 */
#include "core/ai/research/book_research.h"

#include <algorithm>
#include <set>

#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/tool_call_text.h"
#include "core/ai/research/research_prompts.h"
#include "core/ai/research/research_sources.h"
#include "core/ai/research/research_tool_definitions.h"
#include "core/ai/research/research_tools.h"
#include "core/ai/tool_loop.h"
#include "core/json/text_format.h"
#include "core/utils/error_record.h"
#include "core/utils/text.h"

namespace bq::ai::research {

namespace {

using clients::LlmMessage;
using clients::LlmRequest;

// The literal 7s in run() are tied to this value: they mark the eighth and last round as the
// converged one. Change them together, or the last round may still offer every tool and leave no
// turn for finishing.
constexpr unsigned kRoundLimit = 8;
// Up to this count any tool may run; the two calls between it and kCallLimit are kept for
// finishing. With 9 calls counted, a batch of three searches runs the first as call 10 and refuses
// the other two uncounted, while a finish call after them still runs as call 11.
constexpr uint32_t kOpenCallBudget = 10;
constexpr uint32_t kCallLimit = 12;
// Replies that are not the tool call asked for (prose, a broken call): the
// first is answered with what went wrong and one more try; at the second
// the research ends with what it found, since a model that does not use
// the tools will not start in later rounds.
constexpr uint32_t kMissedCallLimit = 2;

// A plain message: the three trailing fields, filled elsewhere in aggregate order, are the tool
// calls, the reasoning and the id of the call being answered.
LlmMessage message(std::string role, std::string content) {
  return {std::move(role), std::move(content), {}, std::nullopt, std::nullopt};
}

// The search resumes behind the inserted text, so a replacement is not itself rescanned: "a___b"
// with "__" to "." gives "a._b". `from` must not be empty, since an empty match is found at every
// position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The same shape serves both transcript forms. `toolCallId` lets the model match a result to its
// call when text mode packs several into one message.
Json tool_result_json(const BookResearchToolOutcome& outcome) {
  Json out = Json::object();
  out["name"] = outcome.name;
  out["status"] = outcome.failed() ? "failed" : "success";
  out["toolCallId"] = outcome.call_id;
  if (outcome.output) out["result"] = *outcome.output;
  if (outcome.error)
    out["error"] = {{"code", outcome.error->code}, {"message", outcome.error->message}};
  return out;
}

// An unknown tool name reports kPreparing, so a misspelt call still yields a progress event.
ResearchPhase phase_of(BookResearchToolKind kind) {
  switch (kind) {
    case BookResearchToolKind::kGetOutline:
      return ResearchPhase::kReadingOutline;
    case BookResearchToolKind::kSearchText:
      return ResearchPhase::kSearchingText;
    case BookResearchToolKind::kReadPassage:
      return ResearchPhase::kReadingPassage;
    case BookResearchToolKind::kFinishResearch:
      return ResearchPhase::kFinalizing;
    case BookResearchToolKind::kUnknown:
      break;
  }
  return ResearchPhase::kPreparing;
}

// The sizes that tell whether a round found anything new.
struct Progress {
  size_t candidates = 0, read = 0, ids = 0, searches = 0;
  // Compares all four sizes, so a round counts as useful if any one of them changed.
  bool operator==(const Progress&) const = default;
};
// Three of the values are container sizes, but `read` counts flags: reading a passage that was
// already a candidate leaves the list as long as before and still has to register as progress.
Progress measure(const BookResearchScope& scope) {
  Progress p{scope.candidates.size(), 0, scope.passage_registry.size(), scope.search_cache.size()};
  for (const auto& c : scope.candidates) p.read += c.read ? 1 : 0;
  return p;
}

// State of a single research. It holds references to the caller's arguments, so it must not
// outlive them, and the call, round and missed-call counters are not reset, so an instance serves
// one run().
class Run {
 public:
  Run(const clients::LlmClientSet& clients, const domain::LlmConfig& config,
      const ResearchRequest& request, const ResearchBook& book, BookTextProvider& provider,
      const ResearchProgressSink& progress, const ResearchStopCheck& stop)
      : clients_(clients),
        config_(config),
        request_(request),
        scope_(book, provider),
        progress_(progress),
        stop_(stop) {}

  Result<ResearchOutcome> run();

 private:
  // Evidence here is the number of candidates found so far, whether or not they were read.
  void send(ResearchPhase phase, bool can_stop = true) {
    if (!progress_) return;
    ResearchProgress p;
    p.phase = phase;
    p.message_key = std::string(research_phase_message_key(phase));
    p.round = round_;
    p.tool_call_count = calls_;
    p.evidence_count = static_cast<uint32_t>(scope_.candidates.size());
    p.can_stop = can_stop;
    progress_(p);
  }
  bool stopped() const { return stop_ && stop_(); }
  // Sends the final phase and builds the error in one step, so that a stop seen by run() is
  // reported before it returns.
  tl::unexpected<Error> stop_now() {
    send(ResearchPhase::kStopped, false);
    return fail(std::string(kResearchStopped));
  }
  Result<clients::LlmReply> call_model(const LlmRequest& request);
  // Runs or refuses one call of a round, counting it where the budget says.
  BookResearchToolOutcome handle_call(const clients::LlmToolCall& call, bool converged);
  ResearchOutcome finish();

  const clients::LlmClientSet& clients_;
  const domain::LlmConfig& config_;
  const ResearchRequest& request_;
  BookResearchScope scope_;
  const ResearchProgressSink& progress_;
  const ResearchStopCheck& stop_;
  ToolLoopTranscript transcript_;
  // Stays false for the on-device provider; calls are then parsed out of the reply text and
  // results go back as a user message.
  bool native_ = false;
  uint32_t round_ = 0;
  // Calls charged to the budget. Refusals for budget or after finishing are not charged; refusals
  // after convergence are.
  uint32_t calls_ = 0;
  // Consecutive rounds that brought nothing new, or no usable call. A useful round sets it back to
  // 0.
  uint32_t strikes_ = 0;
  // Total over the whole run: a missed call, a good round and another missed call still reach the
  // limit.
  uint32_t missed_calls_ = 0;
  // Whether the previous reply was a missed call; a native request then requires a tool call
  // instead of leaving the choice to the model.
  bool went_wrong_ = false;
};

// Tries at most twice, checking for a stop before each try. It returns a stop without sending a
// phase, which run() does when it sees the failed reply.
Result<clients::LlmReply> Run::call_model(const LlmRequest& request) {
  if (stopped()) return fail(std::string(kResearchStopped));
  auto reply = clients::complete_llm_request(clients_, config_, request);
  // Malformed tool arguments are not retried blindly: run() reports them to the model, which can
  // then correct itself.
  if (reply || find_error_record<clients::ToolArgumentsJsonError>(reply.error())) return reply;
  if (stopped()) return fail(std::string(kResearchStopped));
  return clients::complete_llm_request(clients_, config_, request);
}

// Yields one outcome per call, refused or not, because run() pairs results with calls. The order
// of the checks matters: a finished research refuses everything, then the hard limit applies, then
// convergence, then the open budget.
BookResearchToolOutcome Run::handle_call(const clients::LlmToolCall& raw, bool converged) {
  AiToolCall call;
  call.id = raw.id;
  // Makes both spellings of a tool name equal before it is compared: " book__finish_research"
  // becomes "book.finish_research".
  call.name = replace_all(std::string(trim_unicode_whitespace(raw.name)), "__", ".");
  call.arguments = raw.arguments;
  if (scope_.finished) {
    return failed_tool_call_result(call, "research_finished", "research has already completed");
  }
  if (calls_ >= kCallLimit) {
    return failed_tool_call_result(call, "research_budget",
                                   "research tool budget reserved for finalization");
  }
  const bool finish = call.name == kFinishResearchTool;
  if (converged) {
    // Charged before the refusal, so a model that ignores convergence still runs out: from 10
    // calls, two refused searches reach 12 and run() leaves the loop.
    ++calls_;
    if (!finish) {
      auto refused =
          failed_tool_call_result(call, "research_converging",
                                  "only book.finish_research is available after soft convergence");
      send(ResearchPhase::kFinalizing);
      return refused;
    }
  } else if (calls_ < kOpenCallBudget || finish) {
    // Finishing may go past the open budget even in a round that began unconverged, up to the hard
    // limit checked above.
    ++calls_;
  } else {
    return failed_tool_call_result(call, "research_budget",
                                   "research tool budget reserved for finalization");
  }
  auto outcome = execute_book_research_tool(scope_, call);
  // Sent after the tool has run, so the event carries the evidence count including what this call
  // found.
  send(phase_of(outcome.kind));
  return outcome;
}

Result<ResearchOutcome> Run::run() {
  send(ResearchPhase::kPreparing);
  if (stopped()) return stop_now();
  auto status = scope_.provider->book_index_status(scope_.book.uuid);
  ResearchOutcome early;
  // A failed status query is treated like an unavailable index. Both this and an empty index
  // return before the first model request.
  if (!status || status->state == BookIndexStatus::State::kUnavailable) {
    early.status = ResearchStatus::kIndexUnavailable;
    early.fallback_reason = ResearchFallbackReason::kIndexUnavailable;
    return early;
  }
  if (status->state == BookIndexStatus::State::kEmpty) {
    early.status = ResearchStatus::kNoEvidence;
    early.fallback_reason = ResearchFallbackReason::kIndexEmpty;
    return early;
  }
  const bool on_device = config_.provider_mode == domain::LlmProviderMode::AppleIntelligence;
  if (!on_device) {
    const auto endpoint = clients_.catalogue
                              ? clients::resolve_llm_endpoint_profile(config_, *clients_.catalogue)
                              : clients::resolve_llm_endpoint_profile(config_);
    native_ = endpoint.native_tool_calls;
  }
  const auto& locale = request_.locale;
  transcript_.messages = {
      message("system",
              build_research_system_prompt(locale, !native_, effective_reading_preset(request_))),
      message("user", build_research_input_message(request_, scope_.book, locale))};
  transcript_.round_limit = kRoundLimit;
  const auto all_tools = build_book_research_tool_definitions(locale);
  const std::vector<AiToolDefinition> finish_only{build_finish_research_tool_definition(locale)};

  bool converge_next = false;
  for (unsigned done = 0; done < kRoundLimit; ++done) {
    round_ = done + 1;
    transcript_.round = round_;
    if (stopped()) return stop_now();
    // Decided once per round, before the request, so the tools offered and the calls accepted
    // agree. Calls that cross the open budget in mid-round are caught by handle_call instead.
    const bool converged = done >= 7 || calls_ >= kOpenCallBudget || strikes_ >= 2;
    // Has to come before the messages are copied into the request, which would otherwise carry the
    // transcript as it was before fitting.
    BQ_CHECK(fit_tool_transcript_to_context(transcript_, config_, false, 0));
    LlmRequest request;
    request.messages = transcript_.messages;
    if (native_) request.tools = provider_tool_definitions(converged ? finish_only : all_tools);
    request.temperature = 0.1;
    request.web_search = false;
    request.reasoning_effort = clients::LlmReasoningEffort::kLow;
    if (native_) {
      request.tool_choice = went_wrong_ || converged ? clients::LlmToolChoice::kRequired
                                                     : clients::LlmToolChoice::kAuto;
    }
    auto reply = call_model(request);
    // Counts a reply that is no usable tool call; true when the research
    // gives up on the model.
    auto went_wrong = [&] {
      // A missed call is also a strike, so one barren round followed by one missed call makes the
      // next round converged.
      ++strikes_;
      went_wrong_ = true;
      return ++missed_calls_ >= kMissedCallLimit;
    };
    if (!reply) {
      // The phase is sent here because call_model returns a stop silently. If the model failed
      // while a stop was pending, its own error is returned under the stopped phase.
      if (stopped()) {
        send(ResearchPhase::kStopped, false);
        return tl::unexpected<Error>(reply.error());
      }
      // Only an error that can be put to the model as a failed tool call keeps the loop alive; it
      // uses up this round and counts as a missed call.
      if (!tool_call_error_result(transcript_.messages, reply.error())) {
        return tl::unexpected<Error>(reply.error());
      }
      if (went_wrong()) break;
      continue;
    }
    if (native_ && reply->tool_calls.empty()) {
      // The model's prose stays in the transcript so that the complaint after it has something to
      // refer to; a blank reply adds no assistant message.
      if (!is_blank(reply->content)) {
        transcript_.messages.push_back(
            {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      }
      transcript_.messages.push_back(message(
          "user", converged ? std::string(finish_research_now_text(locale))
                            : json::write_json(Json{{"tool_call_error", "missing_tool_call"}})));
      if (went_wrong()) break;
      continue;
    }
    auto parsed = clients::parse_tool_call_response(*reply, native_);
    if (parsed.error) {
      // In native mode the broken calls are left out of the transcript, where they would stand
      // without results. In text mode the reply is ordinary text and can be repeated before the
      // complaint.
      if (native_) {
        transcript_.messages.push_back(
            message("user", json::write_json(Json{{"tool_call_error", parsed.error->display()}})));
      } else {
        transcript_.messages.push_back(message("assistant", reply->content));
        transcript_.messages.push_back(message(
            "user", invalid_tool_request_message(locale, parsed.error->display(), converged)));
      }
      if (went_wrong()) break;
      continue;
    }
    const auto& calls = native_ ? parsed.reply.tool_calls : parsed.text_tool_calls;
    // Must be taken before the calls run, as they change the scope in place.
    const Progress before = measure(scope_);
    bool finish_ran = false;
    std::vector<BookResearchToolOutcome> results;
    for (const auto& call : calls) {
      if (stopped()) return stop_now();
      const uint32_t counted = calls_;
      auto outcome = handle_call(call, converged);
      // A refused finish leaves `calls_` unchanged and so does not count as having run.
      if (outcome.kind == BookResearchToolKind::kFinishResearch && calls_ > counted) {
        finish_ran = true;
      }
      results.push_back(std::move(outcome));
    }
    // A finish that ran without completing the research clears the strikes. If strikes alone had
    // caused convergence, say at 5 calls in round 4, round 5 offers all tools again.
    if (finish_ran && !scope_.finished) {
      strikes_ = 0;
    } else if (measure(scope_) == before) {
      ++strikes_;
    } else {
      strikes_ = 0;
    }
    // Predicts `converged` of the next round, to word the instruction sent in text mode. `round_`
    // is one ahead of `done`, so 7 here and `done >= 7` above name the same round.
    converge_next = calls_ >= kOpenCallBudget || strikes_ >= 2 || round_ >= 7;
    if (results.size() != calls.size()) return fail("missing tool result");
    // Index of this round's first message; read it before anything is pushed, since the read span
    // below starts there too.
    transcript_.protected_start = transcript_.messages.size();
    if (!native_) {
      Json list = Json::array();
      for (const auto& r : results) list.push_back(tool_result_json(r));
      transcript_.messages.push_back(
          {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      transcript_.messages.push_back(message(
          "user", json::write_json(Json{{"instruction", std::string(continue_research_instruction(
                                                            locale, converge_next))},
                                        {"tool_results", std::move(list)}})));
    } else {
      // The assistant message with the calls must precede the tool messages that answer them by
      // id.
      transcript_.messages.push_back(
          {"assistant", reply->content, reply->tool_calls, reply->reasoning, std::nullopt});
      bool span = true;
      std::set<std::string> tools;
      for (size_t i = 0; i < results.size(); ++i) {
        transcript_.messages.push_back({"tool",
                                        json::write_json(tool_result_json(results[i])),
                                        {},
                                        std::nullopt,
                                        results[i].call_id});
        const auto kind = research_tool_kind(results[i].name);
        // One failed, unknown or finishing call, or one with provider metadata, disqualifies the
        // whole round as a read span. The index is shared by results and reply calls, so both must
        // keep the same order.
        span = span && !results[i].failed() && kind != BookResearchToolKind::kUnknown &&
               kind != BookResearchToolKind::kFinishResearch &&
               !reply->tool_calls[i].provider_metadata;
        tools.insert(results[i].name);
      }
      if (span) {
        // The end is exclusive: with two messages before it, a round of two calls fills indexes 2
        // to 4 and is stored as 2, 5.
        transcript_.read_spans.push_back(
            {transcript_.protected_start, transcript_.messages.size(), std::move(tools)});
      }
    }
    if (scope_.finished || calls_ >= kCallLimit) break;
    // Reached only after a usable round; the `continue` paths above skip it, so the flag survives
    // into the next request.
    went_wrong_ = false;
  }
  // Without this check, a stop during the last round would come out as a normal outcome.
  if (stopped()) return stop_now();
  return finish();
}

// Status follows from the sources left at the end. A finished research without a brief drops its
// sources and reports no evidence. An unfinished one keeps them, so it can be partial and still
// carry the kNoEvidence fallback reason. Partial also covers a loop ended by missed calls or by
// the round limit.
ResearchOutcome Run::finish() {
  ResearchOutcome out;
  auto sources = build_research_sources(scope_);
  out.brief = build_research_brief(scope_, sources.passage_ids);
  if (!out.brief) {
    out.fallback_reason = ResearchFallbackReason::kNoEvidence;
    if (scope_.finished) sources.sources.clear();
  }
  out.sources = std::move(sources.sources);
  out.status = out.sources.empty() ? ResearchStatus::kNoEvidence
               : scope_.finished   ? ResearchStatus::kCompleted
                                   : ResearchStatus::kPartialBudgetExhausted;
  out.limitations = scope_.limitations;
  out.tool_call_count = calls_;
  out.research_round_count = round_;
  return out;
}

}  // namespace

std::vector<clients::LlmToolDefinition> provider_tool_definitions(
    const std::vector<AiToolDefinition>& definitions) {
  std::vector<clients::LlmToolDefinition> out;
  for (const auto& d : definitions) {
    auto schema = normalize_tool_json_schema(d.parameters);
    out.push_back({d.name, d.description, schema ? *schema : Json{{"type", "object"}}, true});
  }
  return out;
}

Result<ResearchOutcome> run_book_research(const clients::LlmClientSet& clients,
                                          const domain::LlmConfig& config,
                                          const ResearchRequest& request, const ResearchBook& book,
                                          BookTextProvider& provider,
                                          const ResearchProgressSink& progress,
                                          const ResearchStopCheck& stop) {
  Run run(clients, config, request, book, provider, progress, stop);
  return run.run();
}

}  // namespace bq::ai::research
