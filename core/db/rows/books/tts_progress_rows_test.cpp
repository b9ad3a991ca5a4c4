/*
 * Checks which stored rows count as a position, how section indexes at the edges of the range are
 * read, and the exact JSON of a position. The row cases go through a real table, the JSON case
 * needs no database.
 */
#include "core/db/rows/books/tts_progress_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class TtsProgressRowsTest : public LibraryTest {};

TEST_F(TtsProgressRowsTest, ClearedDeletedAndOutOfRangeSections) {
  struct Case {
    // Held as SQL text so that a case can insert NULL as well as a number.
    std::string section;
    int cleared;
    std::string deleted_at;
    bool present;
    std::optional<uint32_t> section_index;
  };
  // 4294967295 is the largest index that fits and 4294967296 the first that does not; the latter
  // loses its index but stays present.
  const Case cases[] = {
      {"3", 0, "NULL", true, 3},
      {"4294967295", 0, "NULL", true, 4294967295u},
      {"-1", 0, "NULL", true, std::nullopt},
      {"4294967296", 0, "NULL", true, std::nullopt},
      {"NULL", 0, "NULL", true, std::nullopt},
      {"3", 1, "NULL", false, std::nullopt},
      {"3", 0, "9", false, std::nullopt},
  };
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.section, c.cleared, c.deleted_at));
    // Each case starts without a row, so the insert cannot meet the previous one.
    exec("DELETE FROM book_tts_progress");
    exec(
        fmt::format("INSERT INTO book_tts_progress (book_uuid, section_index, locator, "
                    "sentence_mark, cleared, updated_at, deleted_at) "
                    "VALUES ('b1', {}, 'loc', 'm', {}, 42, {})",
                    c.section, c.cleared, c.deleted_at));
    auto progress = read_book_tts_progress(conn_, "b1");
    ASSERT_TRUE(progress) << progress.error().chain();
    ASSERT_EQ(progress->has_value(), c.present);
    if (!c.present) continue;
    // The hash is left out of the insert and therefore reads as absent.
    EXPECT_EQ(**progress, (BookTtsProgress{"b1", c.section_index, "loc", "m", std::nullopt, 42}));
  }
  EXPECT_EQ(read_book_tts_progress(conn_, "other").value(), std::nullopt);
}

// Absent optionals must appear as null, not be dropped.
TEST(TtsProgressJson, WritesEveryKeyInOrder) {
  const BookTtsProgress p{"b1", 2, std::nullopt, "m", std::nullopt, 7};
  EXPECT_EQ(json::write(p),
            "{\"book_uuid\":\"b1\",\"section_index\":2,\"locator\":null,\"sentence_mark\":\"m\","
            "\"sentence_text_hash\":null,\"updated_at\":7}");
}

}  // namespace
}  // namespace bq::db
