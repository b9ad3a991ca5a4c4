/*
 * Turns the raw text of a model reply into translated blocks, or into one error that rejects the
 * reply as a whole. It first finds the JSON in the text, either a complete object with a `blocks`
 * array or a bracketed stretch inside other prose, and reads it into typed items. The items are
 * then checked against the set of requested indexes for strangers, repeats, blank texts and gaps.
 */
#include "core/ai/translation/batch_response.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::ai::translation {

BQ_JSON_RECORD(ReaderTranslateBatchResponseItem, "ReaderTranslateBatchResponseItem",
               field("block_index", &ReaderTranslateBatchResponseItem::block_index),
               field("translated_text", &ReaderTranslateBatchResponseItem::translated_text))

namespace {

struct BatchReplyObject {
  std::vector<ReaderTranslateBatchResponseItem> blocks;
};
BQ_JSON_OBJECT_RECORD(BatchReplyObject, "BatchReplyObject",
                      field("blocks", &BatchReplyObject::blocks))

using Items = std::vector<ReaderTranslateBatchResponseItem>;

// True when the whole text is one JSON object whose `blocks` is an array.
bool is_blocks_object(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, so ordinary prose is a
  // plain "no" here and not an error.
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto it = value.find("blocks");
  return it != value.end() && it->is_array();
}

Result<Items> read_items(std::string_view trimmed) {
  // Once the text has this shape the choice is final: an item that fails the typed read is
  // reported and the bracket rule is not tried.
  if (is_blocks_object(trimmed)) {
    auto object = json::read_text<BatchReplyObject>(trimmed);
    if (!object) return fail(fmt::format("invalid translation JSON: {}", object.error().message));
    return std::move(object->blocks);
  }
  std::string_view taken;
  if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
    taken = trimmed;
  } else {
    const size_t first = trimmed.find('[');
    const size_t last = trimmed.rfind(']');
    // The order test matters for text such as "] before [", where both brackets exist but enclose
    // nothing.
    if (first == std::string_view::npos || last == std::string_view::npos || last <= first)
      return fail("translation response is not a JSON array or object");
    taken = trimmed.substr(first, last - first + 1);
  }
  auto items = json::read_text<Items>(taken);
  if (!items) return fail(fmt::format("invalid translation JSON: {}", items.error().message));
  return std::move(*items);
}

}  // namespace

Result<std::vector<ReaderTranslatedBlock>> parse_reader_translate_batch_response(
    std::string_view reply, const std::vector<ReaderTranslatePendingBlock>& requested) {
  // A set, so two requested blocks with the same index ask for one item.
  std::set<uint32_t> wanted;
  for (const auto& block : requested) wanted.insert(block.block_index);

  auto items = read_items(trim_unicode_whitespace(reply));
  if (!items) return fail(items.error());

  std::set<uint32_t> seen;
  std::vector<ReaderTranslatedBlock> kept;
  for (const auto& item : *items) {
    if (!wanted.contains(item.block_index))
      return fail(fmt::format("translation response contains unexpected block {}", item.block_index));
    if (seen.contains(item.block_index))
      return fail(fmt::format("translation response repeats block {}", item.block_index));
    const std::string_view text = trim_unicode_whitespace(item.translated_text);
    if (text.empty())
      return fail(
          fmt::format("translation response has empty text for block {}", item.block_index));
    seen.insert(item.block_index);
    // The reply carries no uuid; translate_reader_batch fills it in from the requested block.
    kept.push_back({.translated_text = std::string(text),
                    .status = "done",
                    .uuid = std::nullopt,
                    .block_index = item.block_index});
  }
  // Each seen index is also a wanted one, so comparing the sizes is enough to detect a gap.
  if (seen.size() < wanted.size()) {
    std::vector<uint32_t> missing;
    // The set iterates in ascending order, so with 1 answered out of 1, 2, 3 and 5 the message
    // lists "2, 3, 5".
    for (const uint32_t index : wanted)
      if (!seen.contains(index)) missing.push_back(index);
    return fail(fmt::format("translation response missing blocks: {}", fmt::join(missing, ", ")));
  }
  return kept;
}

}  // namespace bq::ai::translation
