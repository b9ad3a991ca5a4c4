/*
 * Checks the three shaping functions on records built in memory, with no store involved. Small
 * builders make domain entries, and the commit-side encoders turn them into change records, so a
 * test covers encoding and folding together. The cases concentrate on tie-breaking, ordering,
 * filtering by book and the limits.
 */
#include "core/sync/engine/book_loads.h"

#include <gtest/gtest.h>

#include "core/sync/records/entity_codecs.h"

namespace bq::sync::engine {
namespace {

using domain::CloudReadingPositionEntry;
using Records = std::vector<CloudFileBackedChangeRecord>;

CloudReadingPositionEntry position(std::string book, std::string device, int64_t updated_at,
                                   std::optional<int64_t> deleted_at = std::nullopt,
                                   double percentage = 0.5) {
  CloudReadingPositionEntry p;
  p.book_uuid = std::move(book);
  p.device_uuid = std::move(device);
  p.last_cfi = "epubcfi(/6/4)";
  p.last_percentage = percentage;
  p.updated_at = updated_at;
  p.deleted_at = deleted_at;
  return p;
}

// Goes through the encoder used for commits, leaving the other lists of the account view empty.
Records position_records(std::vector<CloudReadingPositionEntry> positions) {
  AccountScopeEntries entries;
  entries.reading_positions = std::move(positions);
  return *account_records_for_commit(entries);
}

TEST(BookReadingStateTest, OneDeletedPositionWinsAtEqualTimesWhateverItsPlace) {
  const auto live = position("b1", "d1", 50);
  // Updated at 40 but deleted at 50, so it ties with the live version's 50 and the deletion has to
  // break the tie.
  const auto deleted = position("b1", "d1", 40, 50);
  // Both input orders must give the same winner, which rules out a fold that just keeps the first
  // or last record.
  for (const auto& order : {std::vector{live, deleted}, std::vector{deleted, live}}) {
    auto state = book_reading_state_of(position_records(order), "b1", std::nullopt);
    ASSERT_TRUE(state) << state.error().chain();
    ASSERT_EQ(state->reading_positions.size(), 1u);
    EXPECT_EQ(state->reading_positions[0].deleted_at, 50);
  }
}

// The two versions differ only in percentage, so neither time nor deletion can decide and the
// comparison falls through to the text, where 0.75 beats 0.25.
TEST(BookReadingStateTest, EqualLivePositionsKeepTheGreaterCanonicalText) {
  const auto low = position("b1", "d1", 50, std::nullopt, 0.25);
  const auto high = position("b1", "d1", 50, std::nullopt, 0.75);
  for (const auto& order : {std::vector{low, high}, std::vector{high, low}}) {
    auto state = book_reading_state_of(position_records(order), "b1", std::nullopt);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->reading_positions.size(), 1u);
    EXPECT_EQ(state->reading_positions[0].last_percentage, 0.75);
  }
}

TEST(BookReadingStateTest, DevicesOldestFirstOnlyOfTheBookAndSinceTheTime) {
  // The input is out of time order, and the b2 position at 65 falls between two of b1's, so both
  // the sort and the book filter must work to get d3 (10), d1 (60), d2 (70).
  const Records records = position_records({position("b1", "d2", 70), position("b1", "d1", 60),
                                            position("b2", "d1", 65), position("b1", "d3", 10)});
  auto state = book_reading_state_of(records, "b1", std::nullopt);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->reading_positions.size(), 3u);
  EXPECT_EQ(state->reading_positions[0].device_uuid, "d3");
  EXPECT_EQ(state->reading_positions[1].device_uuid, "d1");
  EXPECT_EQ(state->reading_positions[2].device_uuid, "d2");
  // The bound is inclusive: d1 at exactly 60 stays, while d3 at 10 drops out.
  auto since = book_reading_state_of(records, "b1", 60);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->reading_positions.size(), 2u);
  EXPECT_EQ(since->reading_positions[0].device_uuid, "d1");
  EXPECT_TRUE(since->user_accounts.empty() && since->settings.empty() && since->devices.empty());
}

Records file_records(const std::vector<CatalogFileItem>& files) {
  return *catalog_records_for_commit({}, files);
}

// The initializer is positional, so its values must follow the field order of CatalogFileItem;
// source and uploaded are both integers, and swapping them would still compile.
CatalogFileItem file(std::string book, std::string sha, int64_t source, int64_t uploaded) {
  return {std::move(book),
          "id-" + sha,
          "Brindlequay/v3/objects/books/" + sha,
          sha,
          10,
          "application/epub+zip",
          source,
          uploaded,
          std::nullopt};
}

TEST(BookFileEntriesTest, LatestFirstAndCutToTheLimit) {
  // The sort times are 20 for a, 40 for b and 30 for c, giving b, c, a. Upload time alone would
  // put b last. The b2 file at 99 would lead the list if the book filter failed.
  const Records records = file_records(
      {file("b1", std::string(64, 'a'), 10, 20), file("b1", std::string(64, 'b'), 40, 5),
       file("b1", std::string(64, 'c'), 30, 30), file("b2", std::string(64, 'd'), 99, 99)});
  struct Case {
    std::optional<int64_t> limit;
    std::vector<char> digests;
  };
  // Covers no limit, a limit below the three files, one above them, zero and a negative one.
  const Case cases[] = {
      {std::nullopt, {'b', 'c', 'a'}}, {2, {'b', 'c'}}, {5, {'b', 'c', 'a'}}, {0, {}}, {-1, {}}};
  for (const Case& c : cases) {
    // In a failure message, 1000 marks the case without a limit.
    SCOPED_TRACE(c.limit.value_or(1000));
    auto files = book_file_entries_of(records, "b1", c.limit);
    ASSERT_TRUE(files) << files.error().chain();
    // Stops the test on a wrong count, before the loop indexes both lists.
    ASSERT_EQ(files->size(), c.digests.size());
    for (size_t i = 0; i < c.digests.size(); ++i) {
      EXPECT_EQ((*files)[i].sha256[0], c.digests[i]);
    }
  }
}

CatalogBookItem book(std::string uuid, int64_t at, std::optional<int64_t> deleted = std::nullopt) {
  CatalogBookItem b;
  b.book_uuid = std::move(uuid);
  // Reads the uuid back from the member because the parameter has just been moved from.
  b.title = "Title " + b.book_uuid;
  b.source_updated_at = at;
  b.last_uploaded_at = at;
  b.deleted_at = deleted;
  return b;
}

// b1 is live at 10 in one list and deleted at 20 in the other, and must fold to one entry that
// keeps its deletion mark. Asking for b1 twice adds no second entry, b2 has no records and yields
// nothing, and b3 is left out as not asked for.
TEST(BookCatalogEntriesTest, VersionsFromSeveralListsFoldAndOnlyTheAskedBooksStay) {
  const Records first = *catalog_records_for_commit({book("b1", 10), book("b3", 10)}, {});
  const Records second = *catalog_records_for_commit({book("b1", 20, 20)}, {});
  auto entries = book_catalog_entries_of({first, second}, {"b1", "b1", "b2"});
  ASSERT_TRUE(entries) << entries.error().chain();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].book_uuid, "b1");
  EXPECT_EQ((*entries)[0].deleted_at, 20);
}

}  // namespace
}  // namespace bq::sync::engine
