// The records one section translation passes between its steps: the block
// that came back translated, the block that still needs the model, the
// prepared section the workers share and the batches they take.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/prompt_blocks.h"
#include "core/domain/llm_config.h"

namespace bq::ai::translation {

struct ReaderTranslatedBlock {
  std::string translated_text;
  std::string status = "done";
  std::optional<std::string> uuid;
  uint32_t block_index = 0;
  bool operator==(const ReaderTranslatedBlock&) const = default;
};

// One text to translate on its own, with the section's target locale.
struct ReaderTranslateBlockRequest {
  std::string source_text;
  std::string target_locale;
};

struct ReaderTranslatePendingBlock {
  // The block's row in `book_translation_blocks`.
  std::string uuid;
  // Guards the store: a translation lands only on the text it was made for.
  std::string source_text_hash;
  std::string source_text;
  ReaderTranslateBlockRequest request;
  std::optional<std::string> previous_text;
  std::optional<std::string> next_text;
  uint32_t block_index = 0;
};

// The prepared section; read-only while the workers run.
struct ReaderTranslateSectionContext {
  std::vector<ReaderTranslatedBlock> done;
  std::vector<ReaderTranslatePendingBlock> pending;
  std::string target_locale;
  domain::LlmConfig config;
  std::optional<std::string> book_title;
  std::optional<std::string> book_author;
  std::optional<std::string> href;
  PromptOverrides prompt_overrides;
  // Answers true once the run must end (the program is exiting): a call
  // still waiting for the service ends at once.
  std::function<bool()> cancel;
};

// Consecutive pending blocks sent to the model as one request.
struct ReaderTranslateBatch {
  std::vector<ReaderTranslatePendingBlock> blocks;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
};

}  // namespace bq::ai::translation
