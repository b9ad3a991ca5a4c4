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

BQ_ROW_RECORD(BookTranslationBlock, column("uuid", &BookTranslationBlock::uuid),
              column("book_uuid", &BookTranslationBlock::book_uuid),
              column("source_revision", &BookTranslationBlock::source_revision),
              column("target_locale", &BookTranslationBlock::target_locale),
              column("section_index", &BookTranslationBlock::section_index),
              column("chunk_index", &BookTranslationBlock::chunk_index),
              column("block_index", &BookTranslationBlock::block_index),
              column("href", &BookTranslationBlock::href),
              column("locator_json", &BookTranslationBlock::locator_json),
              column("source_text_hash", &BookTranslationBlock::source_text_hash),
              column("source_prefix_hash", &BookTranslationBlock::source_prefix_hash),
              column("source_suffix_hash", &BookTranslationBlock::source_suffix_hash),
              column("source_text", &BookTranslationBlock::source_text),
              column("translated_text", &BookTranslationBlock::translated_text),
              column("status", &BookTranslationBlock::status),
              column("model", &BookTranslationBlock::model),
              column("prompt_version", &BookTranslationBlock::prompt_version),
              column("error", &BookTranslationBlock::error),
              column("attempt_count", &BookTranslationBlock::attempt_count),
              column("created_at", &BookTranslationBlock::created_at),
              column("updated_at", &BookTranslationBlock::updated_at),
              column("completed_at", &BookTranslationBlock::completed_at),
              column("deleted_at", &BookTranslationBlock::deleted_at))

// The 23 columns in declaration order.
inline const std::string kTranslationBlockColumns = row_columns<BookTranslationBlock>();
// The row's block, or its first conversion error.
inline constexpr RowReader<BookTranslationBlock> translation_block_from_row{};

}  // namespace bq::db
