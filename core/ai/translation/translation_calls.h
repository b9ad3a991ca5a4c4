// The model calls of reader translation: one text on its own, and one batch
// of consecutive blocks with a per-block fallback when the batch fails.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/ai/translation/translation_records.h"
#include "core/utils/error.h"

namespace bq::ai::translation {

// One block of a batch with its translation or its error.
struct ReaderTranslateBlockOutcome {
  ReaderTranslatePendingBlock block;
  Result<ReaderTranslatedBlock> result;
};

// The error of a call not made, or ended, because `cancel` answered true.
inline constexpr std::string_view kTranslationCancelled = "translation cancelled";

// Sends the single-block request; the reply trimmed, or "empty ai response".
// A call waiting for the service ends once `cancel` answers true.
Result<std::string> translate_reader_block(const domain::LlmConfig& config,
                                           const ReaderTranslateBlockRequest& request,
                                           const PromptOverrides& overrides,
                                           const std::function<bool()>& cancel = {});

Result<ReaderTranslatedBlock> translate_single_reader_block(
    const ReaderTranslateSectionContext& section, const ReaderTranslatePendingBlock& block);

// One outcome per block, in batch order; never fails as a whole. A batch that
// cannot be built, fails at the model or comes back unacceptable is retried
// block by block, so a bad reply costs calls but no translations.
std::vector<ReaderTranslateBlockOutcome> translate_reader_batch(
    const ReaderTranslateSectionContext& section, const ReaderTranslateBatch& batch);

}  // namespace bq::ai::translation
