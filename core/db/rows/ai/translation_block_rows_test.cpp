/*
 * Inserts translation blocks with plain SQL and reads them back through the shared column list and
 * row reader. One test covers absent and present optional values, the other a value of the wrong
 * type.
 */
#include "core/db/rows/ai/translation_block_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class TranslationBlockRowsTest : public test_support::LibraryTest {
 protected:
  // A missing row fails with "no row", while a conversion error passes through unchanged so that a
  // test can compare its text.
  Result<BookTranslationBlock> read(std::string_view uuid) {
    auto stmt = BQ_TRY(conn_.prepare(fmt::format(
        "SELECT {} FROM book_translation_blocks WHERE uuid = ?1", kTranslationBlockColumns)));
    stmt.bind(1, uuid);
    if (!BQ_TRY(stmt.step())) return fail("no row");
    return translation_block_from_row(stmt);
  }
};

TEST_F(TranslationBlockRowsTest, ReadsEveryColumnWithAbsentOptionals) {
  exec(
      "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, created_at, "
      "updated_at) VALUES ('t1', 'b1', 'rev', 'zh-Hans', 3, 1, 7, 'h', 'Hello', 10, 11)");
  // The columns left out of the insert come back as NULL or as the table's defaults: an empty
  // translation, the status "pending" and prompt version 1.
  auto block = read("t1");
  ASSERT_TRUE(block) << block.error().chain();
  EXPECT_EQ(block->section_index, 3);
  EXPECT_EQ(block->chunk_index, 1);
  EXPECT_EQ(block->block_index, 7);
  EXPECT_EQ(block->href, std::nullopt);
  EXPECT_EQ(block->source_prefix_hash, std::nullopt);
  EXPECT_EQ(block->translated_text, "");
  EXPECT_EQ(block->status, "pending");
  EXPECT_EQ(block->prompt_version, 1);
  EXPECT_EQ(block->completed_at, std::nullopt);
  EXPECT_EQ(block->updated_at, 11);

  exec(
      "UPDATE book_translation_blocks SET href = 'c.xhtml', model = 'm', error = 'e', "
      "completed_at = 12, deleted_at = 13, translated_text = '你好', status = 'done' "
      "WHERE uuid = 't1'");
  block = read("t1");
  ASSERT_TRUE(block) << block.error().chain();
  EXPECT_EQ(block->href, "c.xhtml");
  EXPECT_EQ(block->model, "m");
  EXPECT_EQ(block->translated_text, "你好");
  EXPECT_EQ(block->completed_at, 12);
  EXPECT_EQ(block->deleted_at, 13);
}

TEST_F(TranslationBlockRowsTest, AWrongColumnTypeFailsTheRow) {
  // SQLite keeps 'x' as text even in an integer column, since it cannot be converted, so the
  // insert succeeds and the failure comes on reading.
  exec(
      "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
      "section_index, block_index, source_text_hash, source_text, created_at, updated_at) "
      "VALUES ('t2', 'b1', 'rev', 'en', 'x', 0, 'h', 'Hi', 1, 1)");
  auto block = read("t2");
  ASSERT_FALSE(block);
  // The index counts from 0: uuid, book_uuid, source_revision and target_locale come before
  // section_index.
  EXPECT_EQ(block.error().display(), "Invalid column type Text at index: 4, name: section_index");
}

}  // namespace
}  // namespace bq::db
