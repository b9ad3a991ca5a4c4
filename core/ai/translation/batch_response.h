// Strict reading of the model's reply to a batch request, checked against
// the blocks that were asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/translation/translation_records.h"
#include "core/utils/error.h"

namespace bq::ai::translation {

struct ReaderTranslateBatchResponseItem {
  uint32_t block_index = 0;
  std::string translated_text;
};

// Accepts {"blocks":[…]}, or failing that the text from its first "[" to its
// last "]" as an array; items are objects or [index, text] pairs. Every
// requested index must come back once, with non-blank text. The blocks come
// back trimmed, without uuid, in reply order.
Result<std::vector<ReaderTranslatedBlock>> parse_reader_translate_batch_response(
    std::string_view reply, const std::vector<ReaderTranslatePendingBlock>& requested);

}  // namespace bq::ai::translation
