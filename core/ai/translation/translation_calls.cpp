/*
 * Runs the model calls that translate a text or a batch of blocks. A batch with several blocks
 * goes out as one request whose reply is parsed strictly, and if any step of that fails, its
 * blocks are sent one at a time. Both routes pass through one helper that looks at cancellation
 * before it sends. The batch route reports errors per block, so a caller receives an outcome for
 * each block it handed in.
 */
#include "core/ai/translation/translation_calls.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/ai/clients/dispatch.h"
#include "core/ai/translation/batch_response.h"
#include "core/ai/translation/translation_prompts.h"

namespace bq::ai::translation {
namespace {

// Every call gets its own HTTP clients: batches run on several threads.
Result<std::string> complete(const domain::LlmConfig& config, const clients::LlmRequest& request,
                             const std::function<bool()>& cancel) {
  // Asked before a client is built, so a call that is already cancelled sends nothing.
  if (cancel && cancel()) return fail(std::string(kTranslationCancelled));
  // The callback also goes to the clients, so that a call in progress can be ended; an empty
  // std::function must not be called, hence the two forms.
  auto reply = clients::complete_llm_request(
      cancel ? clients::build_llm_client_set(cancel) : clients::build_llm_client_set(), config,
      request);
  if (!reply) return fail(reply.error());
  return std::move(reply->content);
}

Result<std::vector<ReaderTranslatedBlock>> translate_as_batch(
    const ReaderTranslateSectionContext& section, const ReaderTranslateBatch& batch) {
  ReaderTranslateBatchPromptInput input;
  input.target_locale = section.target_locale;
  input.href = section.href;
  input.book_title = section.book_title;
  input.book_author = section.book_author;
  input.context_before = batch.context_before;
  input.context_after = batch.context_after;
  for (const auto& block : batch.blocks) {
    ReaderTranslateBatchBlock b;
    b.source_text = block.source_text;
    b.previous_text = block.previous_text;
    b.next_text = block.next_text;
    b.block_index = block.block_index;
    input.blocks.push_back(std::move(b));
  }
  auto request = build_reader_translate_batch_request(input, section.prompt_overrides);
  if (!request) return fail(request.error());
  auto reply = complete(section.config, *request, section.cancel);
  if (!reply) return fail(reply.error());
  // The batch's own blocks serve as the list of requested indexes, so the reply is held to exactly
  // what was sent.
  return parse_reader_translate_batch_response(*reply, batch.blocks);
}

}  // namespace

Result<std::string> translate_reader_block(const domain::LlmConfig& config,
                                           const ReaderTranslateBlockRequest& request,
                                           const PromptOverrides& overrides,
                                           const std::function<bool()>& cancel) {
  auto built = build_reader_translate_block_request(request, overrides);
  if (!built) return fail(built.error());
  auto reply = complete(config, *built, cancel);
  if (!reply) return fail(reply.error());
  // A reply without text becomes an error here and does not pass as an empty translation.
  return require_nonempty_ai_response(*reply);
}

Result<ReaderTranslatedBlock> translate_single_reader_block(
    const ReaderTranslateSectionContext& section, const ReaderTranslatePendingBlock& block) {
  ReaderTranslateBlockRequest request{block.source_text, section.target_locale};
  auto text =
      translate_reader_block(section.config, request, section.prompt_overrides, section.cancel);
  if (!text) return fail(text.error());
  // Index and uuid are copied from the block, since the single-block reply is bare text.
  return ReaderTranslatedBlock{std::move(*text), "done", block.uuid, block.block_index};
}

std::vector<ReaderTranslateBlockOutcome> translate_reader_batch(
    const ReaderTranslateSectionContext& section, const ReaderTranslateBatch& batch) {
  std::vector<ReaderTranslateBlockOutcome> outcomes;
  if (batch.blocks.empty()) return outcomes;
  // Appends exactly one outcome, success or error, so calling it in batch order keeps the outcomes
  // in that order.
  auto single = [&](const ReaderTranslatePendingBlock& block) {
    outcomes.push_back({block, translate_single_reader_block(section, block)});
  };
  // A lone block goes straight to the single-block prompt, which spares the JSON round trip and a
  // second call on a bad reply.
  if (batch.blocks.size() == 1) {
    single(batch.blocks.front());
    return outcomes;
  }
  auto parsed = translate_as_batch(section, batch);
  // After a cancellation this loop still runs, but each call stops at the check in `complete`
  // while `cancel` stays true, so every block ends with the cancelled error.
  if (!parsed) {
    // The batch error is dropped: each block gets its own chance.
    for (const auto& block : batch.blocks) single(block);
    return outcomes;
  }
  // The reply may list blocks in another order, so the results are looked up by index and emitted
  // in batch order.
  std::map<uint32_t, ReaderTranslatedBlock> by_index;
  for (auto& item : *parsed) by_index.emplace(item.block_index, std::move(item));
  for (const auto& block : batch.blocks) {
    const auto it = by_index.find(block.block_index);
    // The parser has already refused replies with gaps, so this is reached when two blocks of the
    // batch share an index and the first has used up the item.
    if (it == by_index.end()) {
      outcomes.push_back(
          {block, fail(fmt::format("missing translated block {}", block.block_index))});
      continue;
    }
    ReaderTranslatedBlock translated = std::move(it->second);
    // Removed because its text has been moved out; a second block with this index must not find
    // the emptied entry.
    by_index.erase(it);
    translated.uuid = block.uuid;
    outcomes.push_back({block, std::move(translated)});
  }
  return outcomes;
}

}  // namespace bq::ai::translation
