/*
 * Turns a result row into a translation block by column position, stopping at the first column
 * that fails to convert.
 */
#include "core/db/rows/ai/translation_block_rows.h"

namespace bq::db {

// The statement must stand on a row and select these 23 values in this order, from position 0 to
// 22. The optional readers turn NULL into an absent value. On a failure the partly filled block is
// dropped and the column's error is returned.
Result<BookTranslationBlock> translation_block_from_row(const Statement& row) {
  BookTranslationBlock b;
  b.uuid = BQ_TRY(row.text(0));
  b.book_uuid = BQ_TRY(row.text(1));
  b.source_revision = BQ_TRY(row.text(2));
  b.target_locale = BQ_TRY(row.text(3));
  b.section_index = BQ_TRY(row.integer(4));
  b.chunk_index = BQ_TRY(row.integer(5));
  b.block_index = BQ_TRY(row.integer(6));
  b.href = BQ_TRY(row.optional_text(7));
  b.locator_json = BQ_TRY(row.optional_text(8));
  b.source_text_hash = BQ_TRY(row.text(9));
  b.source_prefix_hash = BQ_TRY(row.optional_text(10));
  b.source_suffix_hash = BQ_TRY(row.optional_text(11));
  b.source_text = BQ_TRY(row.text(12));
  b.translated_text = BQ_TRY(row.text(13));
  b.status = BQ_TRY(row.text(14));
  b.model = BQ_TRY(row.optional_text(15));
  b.prompt_version = BQ_TRY(row.integer(16));
  b.error = BQ_TRY(row.optional_text(17));
  b.attempt_count = BQ_TRY(row.integer(18));
  b.created_at = BQ_TRY(row.integer(19));
  b.updated_at = BQ_TRY(row.integer(20));
  b.completed_at = BQ_TRY(row.optional_integer(21));
  b.deleted_at = BQ_TRY(row.optional_integer(22));
  return b;
}

}  // namespace bq::db
