// `book_translation_blocks` rows: one block of a section translated (or to be
// translated) into a target locale for one source revision of a book.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/utils/error.h"

namespace bq::db {

struct BookTranslationBlock {
  std::string uuid;
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  int64_t section_index = 0;
  int64_t chunk_index = 0;
  int64_t block_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  std::string source_text_hash;
  std::optional<std::string> source_prefix_hash;
  std::optional<std::string> source_suffix_hash;
  std::string source_text;
  std::string translated_text;
  std::string status;
  std::optional<std::string> model;
  int64_t prompt_version = 0;
  std::optional<std::string> error;
  int64_t attempt_count = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
  std::optional<int64_t> deleted_at;
  bool operator==(const BookTranslationBlock&) const = default;
};

BQ_ROW_RECORD(BookTranslationBlock,
              BQ_ROW_COLUMNS(BookTranslationBlock, uuid, book_uuid, source_revision, target_locale,
                             section_index, chunk_index, block_index, href, locator_json,
                             source_text_hash, source_prefix_hash, source_suffix_hash, source_text,
                             translated_text, status, model, prompt_version, error, attempt_count,
                             created_at, updated_at, completed_at, deleted_at))

// The 23 columns in declaration order.
inline const std::string kTranslationBlockColumns = row_columns<BookTranslationBlock>();
// The row's block, or its first conversion error.
inline constexpr RowReader<BookTranslationBlock> translation_block_from_row{};

}  // namespace bq::db
