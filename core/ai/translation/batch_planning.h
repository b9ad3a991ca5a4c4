// Cuts a section's pending blocks into batches of consecutive blocks, one
// model request each, keeping batches near 8000 characters of source text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ai/translation/translation_records.h"

namespace bq::ai::translation {

inline constexpr size_t kBatchTargetChars = 8000;
inline constexpr size_t kBatchHardLimitChars = 12000;
inline constexpr size_t kBatchMaxBlocks = 10;
inline constexpr size_t kContextMaxChars = 900;

// Batches in section order, together covering every block exactly once. The
// cut minimises, over all cuts, the sum per batch of (8000 - size)² below the
// target, 4·(size - 8000)² above it, plus 20,000,000; a batch holds at most
// ten blocks and, with two or more, at most 12000 characters.
std::vector<ReaderTranslateBatch> plan_reader_translate_batches(
    const std::vector<ReaderTranslatePendingBlock>& pending);

// The text trimmed, then its first 900 characters.
std::string clip_translation_context(std::string_view text);

}  // namespace bq::ai::translation
