// One ask-the-book answer in either answer mode: the ordinary answer alone
// ("context_only"), or book research first and then the answer with the
// research brief in its prompt ("book_research"), reporting the phases of
// both and keeping source markers ("[S1]") out of every shown delta and of
// the returned text. A book that cannot be researched falls back to the
// given context and the outcome says why.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/clients/llm_records.h"
#include "core/ai/research/research_records.h"

namespace bq::ai::research {

// The answer stream of the caller: streams the answer with `research_brief`
// attached to its prompt (none in context-only mode), handing every delta
// to `sink` and stopping when it answers false; returns the full answer
// text or the stream's error.
using AnswerStream = std::function<Result<std::string>(
    const std::optional<std::string>& research_brief, const clients::LlmDeltaSink& sink)>;

struct DeepInsightCallbacks {
  ResearchProgressSink progress;
  // Answers false to stop the stream.
  clients::LlmDeltaSink delta;
  ResearchStopCheck stop;
};

struct DeepInsightAnswer {
  std::string text;
  // The outcome without brief, for the two book-research paths.
  std::optional<ResearchOutcome> research;
  bool book_research = false;
};

// `book` none: the thread has no usable book; `prepared` then says why
// (thread_book_missing when none is given). Fails with "book research
// stopped" after a stop, or with the research's or the stream's error.
Result<DeepInsightAnswer> run_deep_insight_answer(
    const clients::LlmClientSet& clients, const domain::LlmConfig& config,
    const ResearchRequest& request, bool book_research, const std::optional<ResearchBook>& book,
    const std::optional<ResearchOutcome>& prepared, BookTextProvider* provider,
    const DeepInsightCallbacks& callbacks, const AnswerStream& stream);

// Drops complete source markers from the front of `pending` and returns the
// text that may be shown now; unless `final`, a possible marker at the end
// stays in `pending`.
std::string filter_source_markers(std::string& pending, bool final);
std::string clean_research_answer(std::string_view text);

}  // namespace bq::ai::research
