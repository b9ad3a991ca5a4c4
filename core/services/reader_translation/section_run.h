// The translation of one section the reader shows: every block is
// registered, still-valid translations are reused, the rest go to the model
// in batches on a few worker threads, and each batch is stored and reported
// as soon as it comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/translation/translation_calls.h"
#include "core/ai/translation/translation_records.h"
#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/context_segments.h"
#include "core/json/record.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::services::reader_translation {

struct ReaderTranslateSectionRequest {
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  uint32_t section_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> book_title;
  std::optional<std::string> book_author;
  std::vector<domain::ReaderTranslateSectionBlockInput> blocks;
};
BQ_JSON_RECORD(ReaderTranslateSectionRequest, "ReaderTranslateSectionRequest",
               field("book_uuid", &ReaderTranslateSectionRequest::book_uuid),
               field("source_revision", &ReaderTranslateSectionRequest::source_revision),
               field("target_locale", &ReaderTranslateSectionRequest::target_locale),
               field("section_index", &ReaderTranslateSectionRequest::section_index),
               field("href", &ReaderTranslateSectionRequest::href),
               field("book_title", &ReaderTranslateSectionRequest::book_title),
               field("book_author", &ReaderTranslateSectionRequest::book_author),
               field("blocks", &ReaderTranslateSectionRequest::blocks))

// What a section run reads from the settings, under the library lock.
struct SectionRunSettings {
  // The validated configuration of reader translation.
  domain::LlmConfig config;
  std::optional<std::string> app_language;
  ai::PromptOverrides prompt_overrides;
};

// One block of a finished batch as the run recorded it: "done" with its
// translation, or "failed" with the error text.
struct SectionBatchBlock {
  uint32_t block_index = 0;
  std::string uuid;
  std::string status;
  std::string translated_text;
  // Why a failed block failed, with its code.
  std::optional<Error> error;
};

struct SectionRunEnv {
  PoisonedMutex<db::Connection>* library = nullptr;
  std::function<Result<SectionRunSettings>(db::Connection&)> settings;
  // The stored `ai.max_request_concurrency` text, none when unset.
  std::function<Result<std::optional<std::string>>(db::Connection&)> concurrency_setting;
  // Defaults to the batch call with its per-block fallback.
  std::function<std::vector<ai::translation::ReaderTranslateBlockOutcome>(
      const ai::translation::ReaderTranslateSectionContext&,
      const ai::translation::ReaderTranslateBatch&)>
      translate_batch;
  // Absent when the caller gave no progress token.
  std::function<void(uint64_t completed, uint64_t total)> progress;
  // Each finished batch's recorded blocks, just before that batch's progress
  // call, so that the reader can show them before the section is done.
  std::function<void(const std::vector<SectionBatchBlock>&)> batch_blocks;
  // After each stored block, with the count stored so far in this run.
  std::function<void(uint64_t stored)> stored;
  // Answers true once the program is exiting: calls still waiting end, and
  // their blocks stay pending instead of being marked failed.
  std::function<bool()> cancel;
  int64_t now = 0;
};

struct SectionRunOutcome {
  // Every translated block of the section by block index, or the first
  // failed block's error (the other blocks are stored all the same).
  Result<std::vector<ai::translation::ReaderTranslatedBlock>> reply;
  // Everything the run changed, to be published whatever the result.
  domain::CoreDomainChangeBatch changes;
};

// Worker threads for a stored setting: 3 when blank or not a number, 0 gives
// 1, above 5 gives 5.
size_t translation_worker_count(const std::optional<std::string>& setting);

Result<ai::translation::ReaderTranslateSectionContext> prepare_reader_translate_section(
    db::Connection& conn, const SectionRunSettings& settings,
    const ReaderTranslateSectionRequest& request, int64_t now);

SectionRunOutcome run_reader_section_translation(const SectionRunEnv& env,
                                                 const ReaderTranslateSectionRequest& request);

}  // namespace bq::services::reader_translation
