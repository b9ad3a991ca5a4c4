// The answer of a loaded ask-book generation: the context-only answer, or
// book research over the thread's book first and then the answer with the
// research brief, falling back to the given context when the book cannot be
// researched. Writes nothing; the stream worker stores the outcome.
#pragma once

#include "core/ai/clients/llm_records.h"
#include "core/ai/research/research_records.h"
#include "core/services/ai_generation/ask_book_generations.h"

namespace bq::services::ai_generation {

struct AnswerRunCallbacks {
  ai::clients::LlmDeltaSink delta;
  ai::research::ResearchStopCheck stop;
  ai::research::ResearchProgressSink progress;
};

Result<AskBookAnswerOutcome> run_ask_book_answer_research(const ai::clients::LlmClientSet& clients,
                                                          const LoadedAskBookGeneration& loaded,
                                                          const AnswerRunCallbacks& callbacks,
                                                          ai::research::BookTextProvider* provider);

// The research part of a stored answer.
AskBookAnswerResearch stored_answer_research(const ai::research::ResearchOutcome& outcome);

}  // namespace bq::services::ai_generation
