/*
 * Checks the marker filter on its own and then whole answers, with a scripted stream in place of a
 * model. `Recorded` collects phases and shown text, and its stop flag can be raised before the
 * call or by the stream itself. The chosen books end the research before any model request, which
 * is why empty clients and configurations are enough.
 */
#include <gtest/gtest.h>

#include "core/ai/research/book_research.h"
#include "core/ai/research/deep_insight_answer.h"
#include "core/ai/research/research_test_support.h"

namespace bq::ai::research {
namespace {

TEST(SourceMarkers, FilterHoldsPossibleMarkersAndDropsCompleteOnes) {
  struct Case {
    std::vector<std::string> deltas;
    std::vector<std::string> shown;  // what each delta released, then the final flush
  };
  // In the first row "[S" is held after "see " and vanishes once "12]" completes it. In the
  // second, "b" proves that the held bracket was ordinary text, so both are released together. The
  // third shows the last flush giving up an open marker as text.
  const Case cases[] = {
      {{"see [S", "12] here"}, {"see ", " here", ""}},
      {{"a [", "b"}, {"a ", "[b", ""}},
      {{"end [S3"}, {"end ", "[S3"}},
      {{"[S] and [S2x]"}, {"[S] and [S2x]", ""}},
      {{"x[S1][S2]y"}, {"xy", ""}},
  };
  for (const auto& c : cases) {
    std::string pending;
    std::vector<std::string> shown;
    for (const auto& d : c.deltas) {
      pending += d;
      shown.push_back(filter_source_markers(pending, false));
    }
    // Adds an entry even when nothing was held, so each expected list is one longer than its
    // deltas.
    shown.push_back(filter_source_markers(pending, true));
    EXPECT_EQ(shown, c.shown) << c.deltas[0];
  }
  // The spaces on both sides of a dropped marker stay, hence the double space after "A"; the open
  // "[S" at the end is kept.
  EXPECT_EQ(clean_research_answer("A [S1] b [S10]. [S"), "A  b . [S");
}

// The callbacks capture `this`, so the object must stay in place for as long as they are used.
struct Recorded {
  std::vector<ResearchProgress> progress;
  std::string shown;
  bool stop = false;
  DeepInsightCallbacks callbacks() {
    return {[this](const ResearchProgress& p) { progress.push_back(p); },
            [this](std::string_view d) {
              shown += d;
              return true;
            },
            [this] { return stop; }};
  }
  std::vector<ResearchPhase> phases() const {
    std::vector<ResearchPhase> out;
    for (const auto& p : progress) out.push_back(p.phase);
    return out;
  }
};

// The returned stream copies the deltas but keeps the two pointers, so what they point to must
// outlive it.
AnswerStream scripted(std::vector<std::string> deltas, std::optional<std::string>* brief_seen,
                      Recorded* stop_after_first = nullptr) {
  return [=](const std::optional<std::string>& brief,
             const clients::LlmDeltaSink& sink) -> Result<std::string> {
    if (brief_seen) *brief_seen = brief;
    std::string full;
    for (const auto& d : deltas) {
      full += d;
      // Ends the stream early yet returns the partial text as a success, so the code under test
      // has to notice the refusal itself.
      if (!sink(d)) break;
      // Raised after a delta was accepted, so the stop is first seen when the next one arrives.
      if (stop_after_first) stop_after_first->stop = true;
    }
    return full;
  };
}

TEST(DeepInsightAnswer, ThreadWithoutBookFallsBackToTheGivenContext) {
  Recorded rec;
  // Starts with a value, so that finding it empty later shows that the stream really ran and was
  // given no brief.
  std::optional<std::string> brief = "unset";
  auto answer = run_deep_insight_answer({}, {}, {}, true, std::nullopt, std::nullopt, nullptr,
                                        rec.callbacks(), scripted({"An ", "answer"}, &brief));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->text, "An answer");
  EXPECT_TRUE(answer->book_research);
  ASSERT_TRUE(answer->research);
  EXPECT_EQ(answer->research->status, ResearchStatus::kNoEvidence);
  EXPECT_FALSE(brief);
  EXPECT_EQ(rec.phases(), (std::vector<ResearchPhase>{ResearchPhase::kContextFallback,
                                                      ResearchPhase::kFinalStreaming,
                                                      ResearchPhase::kCompleted}));
  EXPECT_EQ(rec.progress[0].fallback_reason, ResearchFallbackReason::kThreadBookMissing);
  // The sender does not set this field, so the check covers the default of the record.
  EXPECT_TRUE(rec.progress[0].answer_mode);
  EXPECT_EQ(rec.progress[0].message_key, "reader.ask_book.deep_insight.progress.context_fallback");
  EXPECT_EQ(rec.progress[0].round, 0u);
  EXPECT_TRUE(rec.progress[0].can_stop);
  EXPECT_FALSE(rec.progress.back().can_stop);
}

TEST(DeepInsightAnswer, EmptyIndexStreamsWithBriefAndMarkersSplitAcrossDeltasNeverShow) {
  test_support::MemoryBook empty("b1");
  Recorded rec;
  std::optional<std::string> brief;
  auto answer = run_deep_insight_answer({}, {}, {}, true, ResearchBook{"b1", "Moby", "H. M."},
                                        std::nullopt, &empty, rec.callbacks(),
                                        scripted({"Call me [S", "1] Ishmael [", "S2]."}, &brief));
  ASSERT_TRUE(answer) << answer.error().display();
  // The three deltas show "Call me ", " Ishmael " and ".": each marker is split at a different
  // point, and the spaces around the first one both remain.
  EXPECT_EQ(rec.shown, "Call me  Ishmael .");
  EXPECT_EQ(answer->text, "Call me  Ishmael .");
  EXPECT_EQ(rec.shown.find("[S"), std::string::npos);
  ASSERT_TRUE(brief);
  // Compared as exact text, which works because the JSON library keeps object keys in sorted
  // order. It also pins the empty lists and the status as a plain string.
  EXPECT_EQ(
      *brief,
      R"({"book_metadata_untrusted":{"author":"H. M.","title":"Moby"},"findings":[],"limitations":[],"research_status":"no_evidence"})");
  EXPECT_EQ(answer->research->fallback_reason, ResearchFallbackReason::kIndexEmpty);
  // The first phase comes from the research, the rest from the answer. The fallback phase takes
  // the place of kFinalizing because the empty index set a reason.
  EXPECT_EQ(rec.phases(), (std::vector<ResearchPhase>{
                              ResearchPhase::kPreparing, ResearchPhase::kContextFallback,
                              ResearchPhase::kFinalStreaming, ResearchPhase::kCompleted}));
}

TEST(DeepInsightAnswer, StopsBeforeResearchAndWhileStreaming) {
  test_support::MemoryBook book("b1");
  book.add("k", "C", "text");
  Recorded before;
  // Already raised at the start, so the research stops before it asks for the index and the
  // passage added above is not read.
  before.stop = true;
  auto stopped =
      run_deep_insight_answer({}, {}, {}, true, ResearchBook{"b1", "T", std::nullopt}, std::nullopt,
                              &book, before.callbacks(), scripted({"x"}, nullptr));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), kResearchStopped);
  // Also shows that the stop is reported once: the research sends it and the answer adds nothing.
  EXPECT_EQ(before.phases(),
            (std::vector<ResearchPhase>{ResearchPhase::kPreparing, ResearchPhase::kStopped}));

  Recorded during;
  auto cut =
      run_deep_insight_answer({}, {}, {}, true, std::nullopt, std::nullopt, nullptr,
                              during.callbacks(), scripted({"a", "b", "c"}, nullptr, &during));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), kResearchStopped);
  // The flag goes up after "a", so "b" is refused before it is shown. The script then returns "ab"
  // without an error, and the answer must still fail as stopped.
  EXPECT_EQ(during.shown, "a");
  EXPECT_EQ(during.phases().back(), ResearchPhase::kStopped);
}

TEST(DeepInsightAnswer, ContextOnlyStreamsWithoutResearch) {
  Recorded rec;
  std::optional<std::string> brief = "unset";
  auto answer = run_deep_insight_answer({}, {}, {}, false, std::nullopt, std::nullopt, nullptr,
                                        rec.callbacks(), scripted({"[S1] plain"}, &brief));
  ASSERT_TRUE(answer);
  // In context-only mode the text is not filtered, so something that looks like a marker stays.
  EXPECT_EQ(answer->text, "[S1] plain");
  EXPECT_FALSE(answer->research);
  EXPECT_FALSE(brief);
  EXPECT_TRUE(rec.progress.empty());
}

}  // namespace
}  // namespace bq::ai::research
