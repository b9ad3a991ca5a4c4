#include "core/search/words_and_pairs_ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/index_schema.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_term_source.h"
#include "core/search/search_test_support.h"
#include "core/search/tokenizer/index_tokenizers.h"
#include "core/search/word_lists.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

class WordsAndPairsRankingTest : public test_support::TempDirTest {};

// As many of the documents holding all the pairs as a ranking is asked for:
// fewer than some shards hold.
constexpr size_t kHolding = 5;

// Every shard's group ranks a query of words and pairs as Xapian's matcher
// ranks it with the index's weight: the same documents in the same order,
// with weights equal but for the last bits (the terms' weights are added in
// another order), and finds the lowest of those holding all the pairs as
// Xapian finds them. The shards hold runs written after the compaction and
// documents deleted from the databases that their pair files still list.
TEST_F(WordsAndPairsRankingTest, ShardsRankAsXapianRanksTheSameQuery) {
  auto handle = create_search_index_handle(index_dir_);
  std::mt19937 rng(17);
  for (int b = 0; b < 36; ++b) {
    std::string phrase;
    auto docs = testing::generated_chinese_book(b, 12, 300, rng, phrase);
    // A sentence in every passage, whose pairs' lists are dense.
    for (SearchIndexDocument& d : docs) d.content += "我们在这里。";
    ASSERT_TRUE(index_book_search_documents(*handle, docs.front().book_uuid, docs));
    if (b == 27) {
      ASSERT_TRUE(compact_search_index(*handle));
    }
  }
  ASSERT_TRUE(remove_book_from_search_index(*handle, "zh-book-0003"));
  ASSERT_TRUE(remove_book_from_search_index(*handle, "zh-book-0030"));
  std::optional<decltype(handle->index_lock.lock())> guard(handle->index_lock.lock());
  OpenSearchIndex& index = *(*guard)->index;
  const IndexReader& reader = index.reader;
  ASSERT_GT(reader.groups().size(), 1u);
  ASSERT_GT(reader.shards().size(), reader.groups().size()) << "no runs stand";
  const SearchFields f = search_fields(index);

  // The words of one passage by their frequency in the index, and three
  // character pairs in a row of its text.
  const Xapian::docid passage_id =
      *reader.postlist_begin(field_term(f.book_uuid->prefix, "zh-book-0010"));
  const Xapian::Document passage = reader.get_document(passage_id);
  std::vector<std::pair<Xapian::doccount, std::string>> by_frequency;
  for (auto t = passage.termlist_begin(); t != passage.termlist_end(); ++t) {
    if ((*t).starts_with(f.content->prefix) && !(*t).starts_with(f.content_ngram->prefix))
      by_frequency.emplace_back(reader.get_termfreq(*t), *t);
  }
  std::sort(by_frequency.begin(), by_frequency.end());
  ASSERT_GE(by_frequency.size(), 3u);
  const std::string rare = by_frequency.front().second;
  const std::string middle = by_frequency[by_frequency.size() / 2].second;
  const std::string common = by_frequency.back().second;
  const std::string next_to_common = by_frequency[by_frequency.size() - 2].second;
  // In many passages, each weighing little: read only where it may count.
  ASSERT_GT(by_frequency.back().first * 8, reader.get_doccount());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Token& t :
       cjk_bigram_tokens(stored_content(test_support::stored_data_in(reader, passage_id)))) {
    if (pairs.size() == 3) break;
    pairs.emplace_back(t.text, field_term(f.content_ngram->prefix, t.text));
  }
  ASSERT_EQ(pairs.size(), 3u);
  // The passage's commonest pairs, whose lists are dense in the shards:
  // their documents are told by bits.
  std::vector<const Xapian::Database*> all_members;
  for (const Xapian::Database& db : reader.shards()) all_members.push_back(&db);
  std::vector<std::pair<Xapian::doccount, std::pair<std::string, std::string>>> pairs_by_frequency;
  for (const Token& t :
       cjk_bigram_tokens(stored_content(test_support::stored_data_in(reader, passage_id)))) {
    const std::string term = field_term(f.content_ngram->prefix, t.text);
    pairs_by_frequency.push_back(
        {member_frequencies(all_members, {term}, std::string(f.content_ngram->prefix))[0],
         {t.text, term}});
  }
  std::sort(pairs_by_frequency.begin(), pairs_by_frequency.end(), std::greater<>());
  std::vector<std::pair<std::string, std::string>> common_pairs;
  for (const auto& [n, pair] : pairs_by_frequency) {
    if (common_pairs.size() == 3) break;
    if (std::find(common_pairs.begin(), common_pairs.end(), pair) == common_pairs.end())
      common_pairs.push_back(pair);
  }
  ASSERT_EQ(common_pairs.size(), 3u);
  const std::string nowhere = field_term(f.content->prefix, "nowhere");
  // More words than a ranking opens the lists of ahead: the rest are opened
  // as they are read.
  std::vector<std::string> many;
  for (const auto& [n, term] : by_frequency)
    if (many.size() < 24) many.push_back(term);
  ASSERT_GT(many.size(), 16u);

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const std::vector<Case> cases = {
      {"words and pairs", {rare, common, middle}, pairs},
      {"a word given twice", {middle, common, middle}, pairs},
      {"common words alone", {common}, {}},
      {"words alone", {rare, middle, common}, {}},
      {"pairs alone", {}, pairs},
      {"a pair of one passage", {common}, {pairs[0], {"~~", "~~"}}},
      {"nothing held", {nowhere}, {{"~~", "~~"}}},
      {"many words", many, pairs},
      // Most passages of the first word's list may still count when the
      // second is read: it is stepped through rather than skipped in.
      {"two common words", {next_to_common, common}, {}},
      {"common pairs", {rare}, common_pairs},
      {"a rare pair among common ones", {}, {pairs[0], common_pairs[0], common_pairs[1]}},
  };
  const std::string pair_prefix(f.content_ngram->prefix);
  // Every case ranked on each group, several times: the lists of the
  // commonest words are read from Xapian by the first ranking and kept,
  // and read from there by the others.
  const auto rank_every_case = [&](const std::string& pass) {
    std::vector<const Xapian::Database*> members;
    for (const Xapian::Database& db : reader.shards()) members.push_back(&db);
    for (const Case& c : cases) {
      SCOPED_TRACE(pass);
      WholeIndexTerms terms(reader);
      const auto query = [&] {
        std::vector<Xapian::Query> words;
        for (const std::string& w : c.words) words.push_back(terms.term(w));
        std::vector<Xapian::Query> all;
        for (const auto& [text, name] : c.pairs) all.push_back(terms.pair(name, text));
        std::vector<Xapian::Query> parts;
        if (!words.empty()) parts.emplace_back(Xapian::Query::OP_OR, words.begin(), words.end());
        if (!all.empty()) {
          parts.emplace_back(Xapian::Query::OP_SCALE_WEIGHT,
                             Xapian::Query(Xapian::Query::OP_AND, all.begin(), all.end()), 4.0);
        }
        return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
      };
      TermFrequencyCache cache;
      terms.learn(query(), "", cache, [&](const std::vector<std::string>& names) {
        return member_frequencies(members, names, pair_prefix);
      });
      const auto weight = terms.weight();
      const std::optional<WordsAndPairs> own =
          weighed_words_and_pairs(terms, c.words, c.pairs, 4.0);
      ASSERT_TRUE(own) << c.name;
      size_t matched = 0;
      for (const ShardGroup& group : reader.groups()) {
        // Xapian's ranking of every document, for the weight cut at its tenth.
        const auto xapian = [&](uint32_t count, double least) {
          Xapian::Enquire enquire(group.database);
          enquire.set_query(query());
          enquire.set_weighting_scheme(*weight);
          if (least > 0) enquire.set_cutoff(0, least);
          std::vector<std::pair<double, Xapian::docid>> out;
          const Xapian::MSet found = enquire.get_mset(0, count);
          for (auto it = found.begin(); it != found.end(); ++it)
            out.emplace_back(it.get_weight(), *it);
          return out;
        };
        const auto all = xapian(100000, 0);
        matched += all.size();
        // Xapian's documents holding all the pairs, by id.
        std::vector<Xapian::docid> holding_all_pairs;
        if (!c.pairs.empty()) {
          std::vector<Xapian::Query> all_pairs;
          for (const auto& [text, name] : c.pairs)
            all_pairs.push_back(terms.pair(name, text, false));
          Xapian::Enquire enquire(group.database);
          enquire.set_query(
              Xapian::Query(Xapian::Query::OP_AND, all_pairs.begin(), all_pairs.end()));
          enquire.set_weighting_scheme(Xapian::BoolWeight());
          enquire.set_docid_order(Xapian::Enquire::ASCENDING);
          const Xapian::MSet found = enquire.get_mset(0, kHolding);
          for (auto it = found.begin(); it != found.end(); ++it) holding_all_pairs.push_back(*it);
        }
        const double tenth = all.size() > 10 ? all[9].first : 0;
        for (const uint32_t count : {1u, 16u, 100000u}) {
          for (const double least : {0.0, tenth}) {
            const auto expected = xapian(count, least);
            const auto ranked = rank_words_and_pairs(group, *own, count, least, kHolding);
            ASSERT_TRUE(ranked);
            ASSERT_EQ(ranked->best.size(), expected.size())
                << c.name << ", shard " << group.shard << ", " << count << " wanted, " << least;
            for (size_t k = 0; k < expected.size(); ++k) {
              EXPECT_EQ(ranked->best[k].second, expected[k].second) << c.name << " at " << k;
              EXPECT_NEAR(ranked->best[k].first, expected[k].first, 1e-12 * expected[k].first)
                  << c.name << " at " << k;
            }
            // The lowest of the documents holding every pair, whatever the
            // weights; none told without pairs.
            ASSERT_EQ(ranked->probed.has_value(), !c.pairs.empty()) << c.name;
            if (ranked->probed) {
              EXPECT_EQ(*ranked->probed, holding_all_pairs) << c.name;
            }
          }
        }
      }
      EXPECT_EQ(matched == 0, std::string_view(c.name) == "nothing held") << c.name;
    }
  };
  // The databases where the commonest word's list is long enough to keep,
  // and whether it is kept for the revision read.
  const auto kept_common = [&] {
    size_t long_lists = 0, kept = 0;
    for (size_t m = 0; m < reader.shards().size(); ++m) {
      const Xapian::Database& db = reader.shards()[m];
      if (db.get_termfreq(common) < WordLists::kMinPostings) continue;
      ++long_lists;
      if (reader.pair_files()[m]->word_lists().find(common, db.get_revision())) ++kept;
    }
    return std::pair(long_lists, kept);
  };
  // Some shard holds the commonest pair in one document in eight or more.
  size_t dense = 0;
  for (const auto& file : reader.pair_files()) {
    const std::optional<PairEntry> entry = file->find(common_pairs[0].first);
    if (entry && entry->holders) ++dense;
  }
  ASSERT_GT(dense, 0u) << "no dense list of a pair";
  rank_every_case("first pass");
  const auto [long_lists, kept] = kept_common();
  ASSERT_GT(long_lists, 0u) << "no list long enough to keep";
  EXPECT_EQ(kept, long_lists);
  // A book taken out of the shards moves their revisions on: the lists
  // kept hold its passages, and are read again.
  guard.reset();
  ASSERT_TRUE(remove_book_from_search_index(*handle, "zh-book-0012"));
  guard.emplace(handle->index_lock.lock());
  rank_every_case("after a book is taken out");
  EXPECT_EQ(kept_common(), std::pair(long_lists, long_lists));
}

}  // namespace
}  // namespace bq::search
