#include "core/search/ranked_documents.h"

#include <gtest/gtest.h>

#include <random>

#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

using test_support::book_chunk;

class RankedDocumentsTest : public test_support::TempDirTest {};

TEST_F(RankedDocumentsTest, RangesRankedApartGiveWhatOneRankingGives) {
  auto handle = create_search_index_handle(index_dir_);
  std::mt19937 rng(3);
  for (int b = 0; b < 10; ++b) {
    auto docs = testing::generated_book(b, rng);
    ASSERT_TRUE(index_book_search_documents(*handle, docs.front().book_uuid, docs));
  }
  // Many documents of equal weight, spread over the index: their order is
  // the order of their ids.
  for (int b = 0; b < 30; ++b) {
    const std::string book = "same-" + std::to_string(b);
    ASSERT_TRUE(index_book_search_documents(
        *handle, book,
        {book_chunk(book, 0, 0, "alpha beta gamma"), book_chunk(book, 0, 1, "alpha alpha delta"),
         book_chunk(book, 1, 0, "gamma the of and")}));
  }
  auto guard = handle->index_lock.lock();
  OpenSearchIndex& index = *guard->index;
  const SearchFields f = search_fields(index);
  const auto word = [&](const char* w) { return Xapian::Query(field_term(f.content->prefix, w)); };
  const auto in_book = [&](const char* b) {
    return Xapian::Query(field_term(f.book_uuid->prefix, b));
  };
  const std::vector<std::function<Xapian::Query()>> queries = {
      [&] { return word("alpha"); },
      [&] {
        const std::vector<Xapian::Query> ws{word("alpha"), word("gamma"), word("the"), word("of")};
        return Xapian::Query(Xapian::Query::OP_OR, ws.begin(), ws.end());
      },
      [&] {
        return Xapian::Query(
            Xapian::Query::OP_OR, word("and"),
            Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT,
                          Xapian::Query(Xapian::Query::OP_AND, word("alpha"), word("beta")), 8.0));
      },
      [&] { return Xapian::Query(Xapian::Query::OP_FILTER, word("the"), in_book("same-7")); },
      // Only the last books hold it, so their range holds more of the best
      // than a range is first asked for.
      [&] { return word("delta"); },
      [&] { return word("nowhere"); },
  };
  std::vector<IndexReader> others;
  for (int i = 0; i < 7; ++i) others.emplace_back(index.shard_paths());
  SearchWorkers workers(3);
  for (size_t qi = 0; qi < queries.size(); ++qi) {
    for (const uint32_t wanted : {1u, 16u, 60u, 5000u}) {
      std::vector<Xapian::Database*> one{&index.reader};
      const RankedDocuments expected = rank_documents(one, queries[qi], wanted, workers);
      if (qi + 1 < queries.size()) EXPECT_FALSE(expected.ids.empty());
      for (const size_t shards : {2u, 3u, 4u, 5u, 8u}) {
        std::vector<Xapian::Database*> readers{&index.reader};
        for (size_t i = 0; i + 1 < shards; ++i) readers.push_back(&others[i]);
        for (const bool spread : {true, false}) {
          const RankedDocuments ranked =
              rank_documents(readers, queries[qi], wanted, workers, spread);
          EXPECT_EQ(ranked.ids, expected.ids) << "query " << qi << ", " << wanted << " wanted, "
                                              << shards << " ranges, spread " << spread;
          EXPECT_EQ(ranked.weights, expected.weights);
        }
      }
    }
  }
}

}  // namespace
}  // namespace bq::search
