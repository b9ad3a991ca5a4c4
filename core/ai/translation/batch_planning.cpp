/*
 * Splits pending blocks into consecutive batches by dynamic programming from the end of the list.
 * Prefix sums give the size of a run of blocks in one subtraction, and the backward pass stores
 * for each start the lowest total cost and the end that gives it. A forward walk then follows
 * these ends, copies the blocks out and attaches the clipped context of the batch edges.
 */
#include "core/ai/translation/batch_planning.h"

#include <algorithm>
#include <limits>

#include "core/utils/text.h"

namespace bq::ai::translation {
namespace {

using Cost = unsigned __int128;

constexpr Cost kBatchPenalty = 20'000'000;
constexpr Cost kOverWeight = 4;

Cost batch_cost(size_t chars) {
  const Cost under = chars < kBatchTargetChars ? Cost(kBatchTargetChars - chars) : 0;
  const Cost over = chars > kBatchTargetChars ? Cost(chars - kBatchTargetChars) : 0;
  // 7000 characters cost 1000² + 20,000,000 = 21,000,000, and 9000 cost 4 · 1000² + 20,000,000 =
  // 24,000,000.
  return under * under + kOverWeight * over * over + kBatchPenalty;
}

std::optional<std::string> clipped(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return clip_translation_context(*text);
}

}  // namespace

std::string clip_translation_context(std::string_view text) {
  return std::string(utf8_prefix(trim_unicode_whitespace(text), kContextMaxChars));
}

std::vector<ReaderTranslateBatch> plan_reader_translate_batches(
    const std::vector<ReaderTranslatePendingBlock>& pending) {
  const size_t n = pending.size();
  std::vector<size_t> prefix(n + 1, 0);
  for (size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + utf8_length(pending[k].source_text);

  constexpr Cost kUnreached = std::numeric_limits<Cost>::max();
  std::vector<Cost> cost(n + 1, kUnreached);
  std::vector<size_t> next(n + 1, 0);
  cost[n] = 0;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = i + 1; j <= std::min(n, i + kBatchMaxBlocks); ++j) {
      const size_t chars = prefix[j] - prefix[i];
      // The limit binds from the second block on, so a block of 20000 characters still gets a
      // batch of its own.
      if (j > i + 1 && chars > kBatchHardLimitChars) break;
      // A single enormous block may push the sum past the range; saturate.
      const Cost own = batch_cost(chars);
      const Cost candidate = cost[j] > kUnreached - own ? kUnreached : own + cost[j];
      // Strictly smaller, so a tie keeps the earlier end: three blocks of 4000 become 1 and 2,
      // though 2 and 1 would also cost 56,000,000.
      if (candidate < cost[i]) {
        cost[i] = candidate;
        next[i] = j;
      }
    }
  }

  std::vector<ReaderTranslateBatch> batches;
  for (size_t i = 0; i < n;) {
    const size_t end = next[i] > i && next[i] <= n ? next[i] : i + 1;
    ReaderTranslateBatch batch;
    batch.blocks.assign(pending.begin() + static_cast<std::ptrdiff_t>(i),
                        pending.begin() + static_cast<std::ptrdiff_t>(end));
    batch.context_before = clipped(batch.blocks.front().previous_text);
    batch.context_after = clipped(batch.blocks.back().next_text);
    batches.push_back(std::move(batch));
    i = end;
  }
  return batches;
}

}  // namespace bq::ai::translation
