/*
 * Drives the conversation with the model until a proposal is accepted, the run gives up or the
 * turns run out. A turn sends the transcript through call_model, parses the reply, has
 * answer_calls answer its calls, and appends both so that the next request carries them. Reads go
 * to the snapshot and proposals to the merge, whose result builds up in proposal_; once the loop
 * ends, finish makes the preview from it. A Run serves one conversation: its counters are not
 * reset, and finish moves the progress out.
 */
#include "core/services/library_organize/library_organize_agent.h"

#include <fmt/format.h>

#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/tool_call_text.h"
#include "core/ai/tool_loop.h"
#include "core/json/text_format.h"
#include "core/services/library_organize/library_organize_tools.h"
#include "core/services/library_organize/library_tool_gate.h"
#include "core/services/library_organize/proposal_merge.h"
#include "core/utils/error_record.h"
#include "core/utils/text.h"

namespace bq::library_organize {

namespace {

using ai::clients::LlmMessage;
using ai::clients::LlmReply;
using ai::clients::LlmRequest;
using ai::clients::LlmToolCall;
using ai::clients::LlmToolChoice;
using Status_ = LibraryOrganizeProgressStatus;

// Decides which turns may be logged as read spans. The propose tool is left out, so a turn with a
// proposal is not logged.
constexpr std::array<std::string_view, 5> kReadTools = {
    kListBooksTool, kListFoldersTool, kListTagsTool, kListAuthorsTool, kGetBookDetailsTool};

// Replies that are not the tool call asked for (prose, a broken call): the
// first is answered with what went wrong and one more try, which the
// progress says; at the second the run ends, since a model that does not use
// the tools will not start in later turns (a model answering in prose made
// eight requests in a few milliseconds before failing).
constexpr uint32_t kMissedReplyLimit = 2;

// Fills role and text only; the empty rest is the tool calls, the reasoning and the id of the
// answered call, in that order.
LlmMessage message(std::string role, std::string content) {
  return {std::move(role), std::move(content), {}, std::nullopt, std::nullopt};
}

// Makes names written with double underscores equal to the dotted constants: " library__list_books
// " becomes "library.list_books".
std::string normalized_tool_name(std::string_view raw) {
  std::string name(trim_unicode_whitespace(raw));
  // Searching on from at + 1 skips the dot just written, so "a__b__c" becomes "a.b.c" in two
  // steps.
  for (size_t at = name.find("__"); at != std::string::npos; at = name.find("__", at + 1)) {
    name.replace(at, 2, ".");
  }
  return name;
}

bool is_read_tool(std::string_view name) {
  return std::find(kReadTools.begin(), kReadTools.end(), name) != kReadTools.end();
}

// Whether a read turn's answers may later be shortened by fitting: only
// clean answers, never refusals, errors or exhausted budgets.
bool clean_read_answer(const Json& result) {
  // An answer that is no object carries none of the markers tested below, so it counts as clean.
  if (!result.is_object()) return true;
  // "reason" is set by the refusals in answer_calls, "error" by a read that failed there.
  if (result.contains("error") || result.contains("reason")) return false;
  if (auto b = result.find("budget_exhausted"); b != result.end() && *b == true) return false;
  // An answer that names books it could not find is kept whole; an empty list means nothing was
  // missing.
  if (auto m = result.find("missing_book_uuids");
      m != result.end() && m->is_array() && !m->empty()) {
    return false;
  }
  return true;
}

// The state of one run. Clients, prepared data and sink are held by reference, and locale_ is a
// view into prepared.locale, so the caller must keep all of them alive and unchanged until run
// returns.
class Run {
 public:
  Run(const ai::clients::LlmClientSet& clients, const PreparedLibraryOrganization& prepared,
      const LibraryOrganizeProgressSink& sink)
      : clients_(clients),
        prepared_(prepared),
        sink_(sink),
        snapshot_(build_library_organize_snapshot(prepared.books, prepared.folders,
                                                  prepared.memberships, prepared.tags)),
        locale_(prepared.locale ? std::optional<std::string_view>(*prepared.locale) : std::nullopt),
        last_error_(Error(std::string(kNoFinalProposal))) {}

  Result<LibraryOrganizePreview> run();

 private:
  void record(Status_ status, std::string key, std::optional<uint32_t> attempt = std::nullopt) {
    record_library_organize_progress(
        sink_, progress_,
        new_library_organize_progress(prepared_.run_id, status, std::move(key), std::nullopt,
                                      std::nullopt, attempt));
  }
  Result<LlmReply> call_model(const LlmRequest& request);
  // The answer entries of one reply, in call order; sets `accepted`.
  std::vector<Json> answer_calls(const std::vector<LlmToolCall>& calls, bool only_final_turn,
                                 bool& accepted, std::vector<std::string>& names);
  // Counts a reply that is no usable tool call; true when the run gives up
  // on the model, otherwise the retry is told in the progress.
  bool missed_reply();
  Result<LibraryOrganizePreview> finish();

  const ai::clients::LlmClientSet& clients_;
  const PreparedLibraryOrganization& prepared_;
  const LibraryOrganizeProgressSink& sink_;
  LibraryOrganizeSnapshot snapshot_;
  std::optional<std::string_view> locale_;
  // What finish reports when there is no candidate. It starts as kNoFinalProposal, for a run that
  // spends its turns on reads without a failure, and later holds the latest failure; a good turn
  // does not clear it.
  Error last_error_;
  ai::ToolLoopTranscript transcript_;
  LibraryOrganizeRunState state_;
  LibraryOrganizeProposalState proposal_;
  std::vector<LibraryOrganizeProgress> progress_;
  // Stays false for the on-device provider; the tools are then described in the system prompt and
  // the calls read from the reply text.
  bool native_ = false;
  // Set by the first missed reply and kept, so later native requests demand a tool call.
  bool require_tool_ = false;
  // Counts over the whole run, not in a row: a miss in turn 2 and another in turn 5 end it despite
  // good turns between.
  uint32_t missed_replies_ = 0;
  bool gave_up_ = false;
};

bool Run::missed_reply() {
  // The first miss gives 1, below the limit of 2, and is retried; the second gives 2, and the
  // assignment both sets gave_up_ and returns true.
  if (++missed_replies_ >= kMissedReplyLimit) return gave_up_ = true;
  record(Status_::Retrying, "library.organize.progress.reply_retry");
  return false;
}

// Repeats a failed request once within the same turn and returns the second result as it is.
// Unreadable tool arguments are not repeated, because run treats that error as a missed reply the
// model can correct.
Result<LlmReply> Run::call_model(const LlmRequest& request) {
  auto reply = ai::clients::complete_llm_request(clients_, prepared_.config, request);
  if (reply || find_error_record<ai::clients::ToolArgumentsJsonError>(reply.error())) {
    return reply;
  }
  record(Status_::Retrying, "library.organize.progress.retrying", 2);
  return ai::clients::complete_llm_request(clients_, prepared_.config, request);
}

// Gives one answer to each call, refused ones included, so that answers, names and calls share
// their indexes. A failing tool becomes an error answer instead of ending the run, which lets the
// model correct itself.
std::vector<Json> Run::answer_calls(const std::vector<LlmToolCall>& calls, bool only_final_turn,
                                    bool& accepted, std::vector<std::string>& names) {
  std::vector<Json> answers;
  bool proposal_seen = false;
  for (const auto& call : calls) {
    const std::string name = normalized_tool_name(call.name);
    names.push_back(name);
    const bool propose = name == kProposeChangesTool;
    Json result;
    if (accepted) {
      result = {{"executed", false}, {"reason", "preview_already_accepted"}};
    } else if (propose && proposal_seen) {
      // Another proposal in the same reply was written before the model saw the answer to the
      // first, so it is refused even if the first one failed.
      result = {{"executed", false}, {"reason", "await_previous_proposal_feedback"}};
    } else if (!propose && (only_final_turn || state_.only_final)) {
      // state_.only_final is read anew for each call, so a change made while an earlier call ran
      // already holds for the rest of the reply.
      result = library_budget_exhausted_result("only_final_proposal_available", locale_);
    } else if (!propose) {
      auto answer = execute_library_tool_call(snapshot_, {name, call.arguments}, state_,
                                              prepared_.run_id, locale_, sink_, progress_);
      result = answer ? std::move(*answer) : Json{{"error", answer.error().display()}};
    } else {
      auto merged =
          merge_library_organize_proposal(proposal_, prepared_.prompt, snapshot_, call.arguments);
      if (merged) {
        result = std::move(*merged);
        // A merge can succeed without accepting; its result is then feedback for the model, and
        // the conversation goes on.
        if (result.is_object() && result.value("accepted", false) == true) accepted = true;
      } else {
        last_error_ = merged.error();
        result = {{"accepted", false},
                  {"error", merged.error().display()},
                  {"retained_count", proposal_.retained_changes.size()}};
      }
    }
    if (propose) proposal_seen = true;
    answers.push_back({{"id", call.id}, {"name", name}, {"result", std::move(result)}});
  }
  return answers;
}

Result<LibraryOrganizePreview> Run::run() {
  const bool on_device =
      prepared_.config.provider_mode == domain::LlmProviderMode::AppleIntelligence;
  if (!on_device) {
    const auto endpoint =
        clients_.catalogue
            ? ai::clients::resolve_llm_endpoint_profile(prepared_.config, *clients_.catalogue)
            : ai::clients::resolve_llm_endpoint_profile(prepared_.config);
    native_ = endpoint.native_tool_calls;
  }
  record(Status_::Running, "library.organize.progress.analyzing");
  // native_ must be settled before this, since it decides whether the system prompt explains the
  // text protocol.
  transcript_.messages = {
      message("system", library_organize_system_prompt(locale_, !native_)),
      message("user", library_organize_run_context(prepared_.prompt, snapshot_))};
  transcript_.round_limit = kMaxTurns;

  while (transcript_.round < kMaxTurns) {
    // round counts from 0 and is tested before the increment, so with eight turns the last is
    // round 7. That turn admits only a proposal, as further reads could no longer be used.
    const bool only_final_turn = state_.only_final || transcript_.round == kMaxTurns - 1;
    // Counted before any continue, so missed replies use up turns too.
    ++transcript_.round;
    LlmRequest request;
    if (native_) {
      if (!only_final_turn) request.tools = library_organize_read_tools(locale_);
      request.tools.push_back(library_organize_propose_tool(locale_));
    }
    if (only_final_turn) {
      transcript_.messages.push_back(message("user", library_organize_finish_instruction(locale_)));
    }
    // Works on transcript_ itself, so it comes after the finish instruction is added and before
    // the messages are copied into the request.
    BQ_CHECK(ai::fit_tool_transcript_to_context(transcript_, prepared_.config, false, 0));
    if (native_) {
      request.tool_choice =
          require_tool_ || only_final_turn ? LlmToolChoice::kRequired : LlmToolChoice::kAuto;
    } else {
      request.tool_choice = std::nullopt;
    }
    request.messages = transcript_.messages;
    request.temperature = 0.15;
    request.web_search = false;

    auto reply = call_model(request);
    if (!reply) {
      last_error_ = reply.error();
      // False means the model gets no chance to correct this error, and the loop ends with it.
      if (!ai::tool_call_error_result(transcript_.messages, reply.error())) break;
      require_tool_ = true;
      if (missed_reply()) break;
      continue;
    }
    const bool had_native_calls = !reply->tool_calls.empty();
    auto parsed = ai::clients::parse_tool_call_response(*reply, native_);
    if (parsed.error) {
      // A native reply without any call gets the plain message that a call is required; a broken
      // call keeps the parser's message, which says what was wrong.
      last_error_ =
          native_ && !had_native_calls ? Error(std::string(kToolCallRequired)) : *parsed.error;
      // The rejected text stays in the transcript so that the correction after it has something to
      // refer to. Its calls are left out, since no answers to them follow.
      if (!is_blank(reply->content)) {
        transcript_.messages.push_back(
            {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      }
      const std::string error_text = last_error_.display();
      transcript_.messages.push_back(
          message("user", native_ ? json::write_json(Json{{"final_tool", kProposeChangesTool},
                                                          {"tool_call_error", error_text}})
                                  : library_organize_json_retry_instruction(locale_, error_text)));
      require_tool_ = true;
      if (missed_reply()) break;
      continue;
    }
    const auto& calls = native_ ? parsed.reply.tool_calls : parsed.text_tool_calls;
    bool accepted = false;
    std::vector<std::string> names;
    std::vector<Json> answers = answer_calls(calls, only_final_turn, accepted, names);
    if (answers.size() != calls.size()) return fail("missing tool result");

    const size_t start = transcript_.messages.size();
    if (native_) {
      // The message with the calls comes first and each tool message repeats its call's id, the
      // order that tool-calling chat protocols expect.
      transcript_.messages.push_back(
          {"assistant", reply->content, reply->tool_calls, reply->reasoning, std::nullopt});
      for (size_t i = 0; i < answers.size(); ++i) {
        transcript_.messages.push_back(
            {"tool", json::write_json(answers[i]), {}, std::nullopt, calls[i].id});
      }
    } else {
      transcript_.messages.push_back(
          {"assistant", reply->content, {}, reply->reasoning, std::nullopt});
      // Without native calls all answers go back in one user message, whose instruction depends on
      // only_final as it stands after these calls.
      transcript_.messages.push_back(
          message("user", json::write_json(library_organize_tool_results_message(
                              locale_, answers, state_.only_final))));
    }
    transcript_.protected_start = start;
    bool logged = !calls.empty();
    std::set<std::string> tools;
    for (size_t i = 0; i < answers.size(); ++i) {
      // One proposal or one unclean answer keeps the whole turn out of the read spans.
      logged = logged && is_read_tool(names[i]) && clean_read_answer(answers[i]["result"]);
      tools.insert(names[i]);
    }
    if (logged) {
      // The end is exclusive: with the reply at index 2 and one tool answer at 3, the span is 2 to
      // 4.
      transcript_.read_spans.push_back({start, transcript_.messages.size(), std::move(tools)});
    }
    if (accepted) break;
  }
  return finish();
}

// Looks at the candidate, not at acceptance, so a candidate left by the merge still gives a
// preview when the run later gave up or ran out of turns.
Result<LibraryOrganizePreview> Run::finish() {
  if (!proposal_.candidate && gave_up_) {
    return tl::unexpected<Error>(
        Error(std::string(kModelSkippedTools),
              fmt::format("the model answered twice without the tool call asked for: {}",
                          last_error_.display())));
  }
  if (!proposal_.candidate) return tl::unexpected<Error>(last_error_);
  const auto& candidate = *proposal_.candidate;
  // No changes is a valid outcome, but not while rejected changes still wait for repair.
  if (candidate.changes.empty() && !proposal_.pending_repairs.empty()) {
    return fail(std::string(kNoValidPreview));
  }
  LibraryOrganizePreview preview;
  preview.prompt = candidate.prompt;
  for (const auto& change : candidate.changes)
    preview.changes.push_back(copy_change_preview(change));
  preview.updates = candidate.updates;
  preview.skipped_count = candidate.skipped_count;
  finalize_library_organize_counts(preview, snapshot_, state_);
  // Recorded before progress_ is moved into the preview; afterwards the event would come too late
  // for it.
  record(Status_::Completed, "library.organize.progress.finalizing");
  preview.progress_events = std::move(progress_);
  return preview;
}

}  // namespace

Result<LibraryOrganizePreview> run_library_organize_tool_loop(
    const ai::clients::LlmClientSet& clients, const PreparedLibraryOrganization& prepared,
    const LibraryOrganizeProgressSink& sink) {
  Run run(clients, prepared, sink);
  return run.run();
}

}  // namespace bq::library_organize
