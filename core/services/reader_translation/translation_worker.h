// One run of the background translation worker: takes queued jobs in
// priority order and translates their blocks a few at a time, storing each
// result, until no job is left or the run's block budget is spent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ai/prompt_blocks.h"
#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/llm_config.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::services::reader_translation {

inline constexpr int64_t kTranslationStaleAgeSecs = 600;
inline constexpr size_t kTranslationBatchBlocks = 4;
inline constexpr size_t kTranslationRunBudget = 24;
inline constexpr int64_t kTranslationAttemptLimit = 3;
inline constexpr std::string_view kWorkerSyncSource = "reader-translation-worker";

// The model and prompts a block is translated with, and its target locale
// (a blank block locale replaced by the app language).
struct ResolvedBlockTranslation {
  domain::LlmConfig config;
  std::string target_locale;
  ai::PromptOverrides prompt_overrides;
};

struct TranslationWorkerEnv {
  PoisonedMutex<db::Connection>* library = nullptr;
  // Runs under the library lock; an error stops the run.
  std::function<Result<ResolvedBlockTranslation>(db::Connection&, std::string_view target_locale)>
      resolve;
  // The model call; runs without any lock. Defaults to the single-block
  // request.
  std::function<Result<std::string>(const ResolvedBlockTranslation&, std::string_view source_text)>
      translate;
  // After each stored block, with the count stored so far in this run.
  std::function<void(uint64_t completed)> stored;
  std::function<int64_t()> now;
  // Answers true once the program is exiting: the call in flight ends, the
  // blocks the run holds go back to pending and its job back to the queue.
  std::function<bool()> cancelled;
};

struct TranslationWorkerOutcome {
  // Success, or the error that stopped the run.
  Status status;
  domain::CoreDomainChangeBatch changes;
  uint64_t processed = 0;
  uint64_t completed = 0;
  // The run stopped at its budget with its job unfinished; the job was put
  // back in the queue and the caller should request one more run.
  bool run_again = false;
};

TranslationWorkerOutcome run_reader_translation_worker(const TranslationWorkerEnv& env);

}  // namespace bq::services::reader_translation
