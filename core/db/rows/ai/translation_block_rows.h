// `book_translation_blocks` rows: one block of a section translated (or to be
// translated) into a target locale for one source revision of a book.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/sync_entities.h"
#include "core/utils/error.h"

namespace bq::db {

// The shared block with the row's local columns.
struct BookTranslationBlock : domain::TranslationBlock {
  std::optional<std::string> error;
  int64_t attempt_count = 0;
  bool operator==(const BookTranslationBlock&) const = default;
};

// The indexes are stored from 32-bit values and are read back as such.
BQ_ROW_RECORD(domain::TranslationBlock,
              BQ_ROW_COLUMNS(domain::TranslationBlock, uuid, book_uuid, source_revision,
                             target_locale, section_index, chunk_index, block_index, href,
                             locator_json, source_text_hash, source_prefix_hash, source_suffix_hash,
                             source_text, translated_text, status, model, prompt_version,
                             created_at, updated_at, completed_at, deleted_at))

BQ_ROW_RECORD(BookTranslationBlock, columns_of<domain::TranslationBlock>(),
              BQ_ROW_COLUMNS(BookTranslationBlock, error, attempt_count))

// The 21 columns of the shared block, then error and attempt_count.
inline const std::string kTranslationBlockColumns = row_columns<BookTranslationBlock>();
// The row's block, or its first conversion error.
inline constexpr RowReader<BookTranslationBlock> translation_block_from_row{};

}  // namespace bq::db
