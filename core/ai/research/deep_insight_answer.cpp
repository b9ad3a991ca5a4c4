/*
 * Produces one answer about a book, with or without research before it, and reports progress along
 * the way. Without research the caller's stream runs untouched. With research but no usable book,
 * the stream runs without a brief; otherwise the research outcome is turned into a JSON brief that
 * is handed to the stream. In that last path each delta passes through a marker filter, which
 * holds back an unfinished marker until later text settles what it is. Both research paths end
 * through the same check, so a stop or failure is reported as a phase before the error is
 * returned.
 */
#include "core/ai/research/deep_insight_answer.h"

#include "core/ai/research/book_research.h"
#include "core/json/text_format.h"

namespace bq::ai::research {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of a complete marker at `at`, 0 when there is none; `partial` is
// set when the text ends inside what could still become one.
size_t marker_at(std::string_view text, size_t at, bool& partial) {
  // Expects a '[' at `at`, which the caller has checked, and starts with the character after it.
  partial = false;
  size_t i = at + 1;
  if (i == text.size()) return partial = true, 0;
  if (text[i] != 'S') return 0;
  ++i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  // The text may end before the first digit or between digits, so "[S" and "[S1" are both still
  // open.
  if (i == text.size()) return partial = true, 0;
  // The length includes both brackets: for "[S12]" at 0, `i` stops at 4 and the result is 5. "[S]"
  // has no digit and "[S2x]" has a stray character, so both count as ordinary text.
  if (digits > 0 && text[i] == ']') return i + 1 - at;
  return 0;
}

// Holds its own copies of the counts and the reason, so it still works after the outcome they came
// from has been moved into the answer.
struct Sender {
  const DeepInsightCallbacks& callbacks;
  uint32_t round = 0, calls = 0, evidence = 0;
  std::optional<ResearchFallbackReason> fallback;

  void send(ResearchPhase phase) const {
    if (!callbacks.progress) return;
    ResearchProgress p;
    p.phase = phase;
    p.message_key = std::string(research_phase_message_key(phase));
    p.round = round;
    p.tool_call_count = calls;
    p.evidence_count = evidence;
    p.fallback_reason = fallback;
    // Depends on the order of the enumerators: a phase declared before kCompleted is reported as
    // one that can be stopped.
    p.can_stop = phase < ResearchPhase::kCompleted;
    callbacks.progress(p);
  }
};

bool stop_requested(const DeepInsightCallbacks& callbacks) {
  return callbacks.stop && callbacks.stop();
}

// How the final answer's stream ended when it did not end with its whole
// text: a failure, or a stop (asked for, or a delta the caller refused),
// each sent as its phase; nothing when the text is whole.
std::optional<tl::unexpected<Error>> stream_failed_or_stopped(
    const Sender& sender, const auto& text, bool stopped, const DeepInsightCallbacks& callbacks) {
  // If a stop and a stream error coincide, the phase says stopped while the stream's own error is
  // returned.
  if (!text) {
    sender.send(stopped || stop_requested(callbacks) ? ResearchPhase::kStopped
                                                     : ResearchPhase::kFailed);
    return tl::unexpected<Error>(text.error());
  }
  // A stream cut short by a refused delta may still return its partial text as a success, so the
  // flag has to be checked here too.
  if (stopped || stop_requested(callbacks)) {
    sender.send(ResearchPhase::kStopped);
    return fail(std::string(kResearchStopped));
  }
  return std::nullopt;
}

}  // namespace

std::string filter_source_markers(std::string& pending, bool final) {
  std::string out;
  size_t i = 0;
  while (i < pending.size()) {
    if (pending[i] != '[') {
      out.push_back(pending[i++]);
      continue;
    }
    bool partial = false;
    const size_t length = marker_at(pending, i, partial);
    if (length) {
      i += length;
    } else if (partial && !final) {
      // Leaves the open marker at the front of `pending`: "see [S" gives "see " and keeps "[S",
      // and once "12] here" is appended only " here" comes out.
      break;
    } else {
      // Releases just the bracket and goes on with the next character, so in "[[S1]" the first
      // bracket is shown and the marker behind it is still dropped.
      out.push_back(pending[i++]);
    }
  }
  pending.erase(0, i);
  return out;
}

std::string clean_research_answer(std::string_view text) {
  std::string pending(text);
  std::string out = filter_source_markers(pending, false);
  // The second pass releases an open tail as plain text, since nothing can follow to complete it.
  out += filter_source_markers(pending, true);
  return out;
}

Result<DeepInsightAnswer> run_deep_insight_answer(
    const clients::LlmClientSet& clients, const domain::LlmConfig& config,
    const ResearchRequest& request, bool book_research, const std::optional<ResearchBook>& book,
    const std::optional<ResearchOutcome>& prepared, BookTextProvider* provider,
    const DeepInsightCallbacks& callbacks, const AnswerStream& stream) {
  // The text and deltas of this mode pass through as they are, and no phase is sent.
  if (!book_research) {
    auto text = BQ_TRY(stream(std::nullopt, callbacks.delta));
    return DeepInsightAnswer{std::move(text), std::nullopt, false};
  }
  const auto stopped_error = [] { return fail(std::string(kResearchStopped)); };
  if (!book || !provider) {
    ResearchOutcome outcome;
    if (prepared) {
      outcome = *prepared;
    } else {
      outcome.status = ResearchStatus::kNoEvidence;
      outcome.fallback_reason = ResearchFallbackReason::kThreadBookMissing;
    }
    // The outcome is returned to the caller, who is promised one without a brief, even if a
    // prepared one had it.
    outcome.brief.reset();
    Sender sender{callbacks, 0, 0, 0, outcome.fallback_reason};
    sender.send(ResearchPhase::kContextFallback);
    if (stop_requested(callbacks)) return sender.send(ResearchPhase::kStopped), stopped_error();
    sender.send(ResearchPhase::kFinalStreaming);
    bool stopped = false;
    auto text = stream(std::nullopt, [&](std::string_view delta) {
      if (stop_requested(callbacks)) return stopped = true, false;
      // A missing delta callback means go on. A refusal is noted in `stopped`, because the
      // stream's result alone may not show it.
      const bool go_on = !callbacks.delta || callbacks.delta(delta);
      if (!go_on) stopped = true;
      return go_on;
    });
    if (auto end = stream_failed_or_stopped(sender, text, stopped, callbacks)) return *end;
    sender.send(ResearchPhase::kCompleted);
    return DeepInsightAnswer{std::move(*text), std::move(outcome), true};
  }

  auto researched = run_book_research(clients, config, request, *book, *provider,
                                      callbacks.progress, callbacks.stop);
  if (!researched) {
    // On a stop the research has already sent the stopped phase; sending one here as well would
    // report the end twice.
    if (!stop_requested(callbacks))
      Sender{callbacks, 0, 0, 0, std::nullopt}.send(ResearchPhase::kFailed);
    return tl::unexpected<Error>(researched.error());
  }
  ResearchOutcome outcome = std::move(*researched);
  // The evidence count now means sources, not candidates as during the research, so it can be
  // lower than in the last research event.
  Sender sender{callbacks, outcome.research_round_count, outcome.tool_call_count,
                static_cast<uint32_t>(outcome.sources.size()), outcome.fallback_reason};
  if (stop_requested(callbacks)) return sender.send(ResearchPhase::kStopped), stopped_error();

  nlohmann::json brief = nlohmann::json::object();
  if (outcome.brief) {
    // Parsing with exceptions off gives a discarded value on bad input; that is not an object, so
    // the brief falls back to an empty one.
    brief = nlohmann::json::parse(*outcome.brief, nullptr, false);
    if (!brief.is_object()) brief = nlohmann::json::object();
  }
  // Both lists are present even when nothing was found, so the brief has the same keys in each
  // case.
  if (!brief.contains("findings")) brief["findings"] = nlohmann::json::array();
  if (!brief.contains("limitations")) brief["limitations"] = nlohmann::json::array();
  // Set after parsing, so a key of the same name in the research brief is replaced. Title and
  // author come from the book and are labelled for the model as untrusted data.
  brief["book_metadata_untrusted"] = {
      {"author", book->author ? nlohmann::json(*book->author) : nlohmann::json(nullptr)},
      {"title", book->title}};
  // The status is written as JSON text, quotes included; parsing it back stores a plain string
  // instead of one with escaped quotes.
  brief["research_status"] = nlohmann::json::parse(json::write(outcome.status));
  const std::string brief_text = json::write_json(brief);

  sender.send(outcome.fallback_reason ? ResearchPhase::kContextFallback
                                      : ResearchPhase::kFinalizing);
  sender.send(ResearchPhase::kFinalStreaming);
  std::string pending;
  bool stopped = false;
  auto text = stream(brief_text, [&](std::string_view delta) {
    if (stop_requested(callbacks)) return stopped = true, false;
    pending.append(delta);
    const std::string shown = filter_source_markers(pending, false);
    // A delta that was wholly held back or dropped is not passed on as empty text, but the stream
    // continues.
    if (shown.empty() || !callbacks.delta) return true;
    const bool go_on = callbacks.delta(shown);
    if (!go_on) stopped = true;
    return go_on;
  });
  if (auto end = stream_failed_or_stopped(sender, text, stopped, callbacks)) return *end;
  // The stream is complete, so a held tail such as "[S3" can no longer become a marker and is
  // shown. This comes after the stop check, so a stopped answer releases nothing more.
  const std::string rest = filter_source_markers(pending, true);
  if (!rest.empty() && callbacks.delta && !callbacks.delta(rest)) {
    return sender.send(ResearchPhase::kStopped), stopped_error();
  }
  outcome.brief.reset();
  // Cleans the stream's full text on its own instead of joining the shown deltas, so it is right
  // even without a delta callback.
  DeepInsightAnswer answer{clean_research_answer(*text), std::move(outcome), true};
  sender.send(ResearchPhase::kCompleted);
  return answer;
}

}  // namespace bq::ai::research
