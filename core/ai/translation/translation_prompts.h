// The two model requests of reader translation: a batch of consecutive
// blocks answered as JSON, and one text answered as plain translation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/ai/prompt_blocks.h"
#include "core/ai/translation/translation_records.h"
#include "core/utils/error.h"

namespace bq::ai::translation {

inline constexpr size_t kTranslationSourceMaxChars = 6000;

struct ReaderTranslateBatchBlock {
  std::string source_text;
  std::optional<std::string> previous_text;
  std::optional<std::string> next_text;
  uint32_t block_index = 0;
};

struct ReaderTranslateBatchPromptInput {
  std::string target_locale;
  std::vector<ReaderTranslateBatchBlock> blocks;
  std::optional<std::string> href;
  std::optional<std::string> book_title;
  std::optional<std::string> book_author;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
};

// The English name of a target locale for prompts; unknown gives "English".
std::string_view translation_target_language_name(std::optional<std::string_view> locale);

// The prompt locale of a target locale, "en" when it names none.
std::string_view translation_prompt_locale(std::string_view target_locale);

std::string_view reader_translate_batch_system_prompt(std::string_view locale);

// The user message of the batch request; block texts go into CDATA sections
// as given (already prepared), everything else is trimmed and escaped.
std::string build_reader_translate_batch_prompt(
    const std::optional<std::string>& title, const std::optional<std::string>& author,
    const std::optional<std::string>& href, const std::optional<std::string>& context_before,
    const std::optional<std::string>& context_after,
    const std::vector<std::pair<std::string, uint32_t>>& blocks, std::string_view locale);

Result<clients::LlmRequest> build_reader_translate_batch_request(
    const ReaderTranslateBatchPromptInput& input, const PromptOverrides& overrides);

Result<clients::LlmRequest> build_reader_translate_block_request(
    const ReaderTranslateBlockRequest& request, const PromptOverrides& overrides);

}  // namespace bq::ai::translation
