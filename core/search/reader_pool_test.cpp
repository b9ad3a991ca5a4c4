/*
 * Checks how the pool shares out readers, over a small index of four generated books. Each case
 * uses a fresh pool: some readers are taken and kept, others are taken and given back, then a last
 * take is compared with both groups. The readers given back must be used again, and those still
 * held must not be.
 */
#include "core/search/reader_pool.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/search/index_operations.h"
#include "core/search/open_search_index.h"
#include "core/search/search_test_support.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

class ReaderPoolTest : public test_support::TempDirTest {};

TEST_F(ReaderPoolTest, AReaderIsHeldByOneTakerAtATimeAndUsedAgainOnceBack) {
  auto handle = create_search_index_handle(index_dir_);
  std::mt19937 rng(3);
  for (int b = 0; b < 4; ++b) {
    auto docs = testing::generated_book(b, rng);
    ASSERT_TRUE(index_book_search_documents(*handle, docs.front().book_uuid, docs));
  }
  auto guard = handle->index_lock.lock();
  OpenSearchIndex& index = *guard->index;
  struct Case {
    size_t kept;   // taken first and still held
    size_t given;  // taken first and given back
    size_t asked;  // taken then
  };
  for (const Case c : {Case{0, 3, 3}, Case{0, 3, 5}, Case{2, 0, 2}, Case{2, 2, 3}, Case{1, 1, 0}}) {
    // Declared before the holders, so that they are destroyed first: the pool's destructor waits
    // for their readers.
    ReaderPool pool;
    const auto take = [&](size_t n) {
      auto held = pool.take(n, index.shard_paths(), index.reader.revision());
      EXPECT_NE(held, nullptr);
      EXPECT_EQ(held->readers.size(), n);
      EXPECT_EQ(held->groups.size(), n);
      return held;
    };
    const auto kept = take(c.kept);
    std::set<IndexReader*> back;
    {
      const auto given = take(c.given);
      back.insert(given->readers.begin(), given->readers.end());
    }
    const auto asked = take(c.asked);
    // A set drops duplicates, so a full size below means no reader was handed out twice.
    const std::set<IndexReader*> now(asked->readers.begin(), asked->readers.end());
    EXPECT_EQ(now.size(), c.asked) << c.kept << "/" << c.given << "/" << c.asked;
    size_t again = 0;
    for (IndexReader* r : now) {
      again += back.count(r);
      EXPECT_EQ(std::count(kept->readers.begin(), kept->readers.end(), r), 0);
      EXPECT_EQ(r->revision(), index.reader.revision());
    }
    // For 2/2/3 both returned readers come again and one is opened; for 1/1/0 none is expected.
    EXPECT_EQ(again, std::min(c.given, c.asked)) << c.kept << "/" << c.given << "/" << c.asked;
  }
}

}  // namespace
}  // namespace bq::search
