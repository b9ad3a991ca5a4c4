#include "core/search/ranked_documents.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/index_schema.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_term_source.h"
#include "core/search/phrase_holders.h"
#include "core/search/search_test_support.h"
#include "core/search/stored_data.h"
#include "core/search/tokenizer/index_tokenizers.h"
#include "core/search/whole_index_weight.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

using test_support::book_chunk;

class RankedDocumentsTest : public test_support::TempDirTest {
 protected:
  // An index of `books` generated books.
  std::shared_ptr<SearchIndexHandle> generated_index(int books, unsigned seed) {
    auto handle = create_search_index_handle(index_dir_);
    std::mt19937 rng(seed);
    for (int b = 0; b < books; ++b) {
      auto docs = testing::generated_book(b, rng);
      EXPECT_TRUE(index_book_search_documents(*handle, docs.front().book_uuid, docs));
    }
    return handle;
  }

  // The first `count` words (their terms) of the first passage of `book`
  // that are longer than two letters.
  static std::vector<std::string> passage_words(OpenSearchIndex& index, const std::string& book,
                                                size_t count) {
    const SearchFields f = search_fields(index);
    std::vector<std::string> words;
    const Xapian::Document passage = index.reader.get_document(
        *index.reader.postlist_begin(field_term(f.book_uuid->prefix, book)));
    for (auto t = passage.termlist_begin(); t != passage.termlist_end() && words.size() < count;
         ++t) {
      if ((*t).rfind(f.content->prefix, 0) == 0 && (*t).size() > f.content->prefix.size() + 2)
        words.push_back(*t);
    }
    return words;
  }
};

TEST_F(RankedDocumentsTest, RangesRankedApartGiveWhatOneRankingGives) {
  auto handle = generated_index(10, 3);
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

// Each shard ranked on its own with the runs beside it, weighed with the
// statistics of the whole index, gives to the last bit what BM25 over all
// shards gives once every run is merged into its shard, the documents of
// equal weight in the same order: for terms repeated in a query, scaled,
// filtered, in phrases and in boolean parts too.
TEST_F(RankedDocumentsTest, ShardsRankedOnTheirOwnWeighAsTheWholeIndex) {
  auto handle = generated_index(24, 5);
  using Term = std::function<Xapian::Query(const std::string&)>;
  std::vector<std::function<Xapian::Query(const Term&)>> queries;
  const std::vector<uint32_t> counts{1u, 16u, 5000u};
  // By query, then count, what the groups give, ids as compacted; first
  // with the runs standing, then once they are merged.
  const auto rank_by_groups = [&](bool runs_expected) {
    auto guard = handle->index_lock.lock();
    OpenSearchIndex& index = *guard->index;
    const std::vector<ShardGroup>& groups = index.reader.groups();
    const size_t shards = groups.size();
    EXPECT_GT(shards, 1u);
    EXPECT_EQ(index.reader.shards().size() > shards, runs_expected);
    const SearchFields f = search_fields(index);
    if (queries.empty()) {
      const std::string book = "book-0001";
      // Three character pairs in a row of one of the book's passages.
      const Xapian::Document passage = index.reader.get_document(
          *index.reader.postlist_begin(field_term(f.book_uuid->prefix, book)));
      std::vector<std::string> pairs;
      for (const Token& t : cjk_bigram_tokens(stored_content(test_support::stored_data_in(
               index.reader,
               *index.reader.postlist_begin(field_term(f.book_uuid->prefix, book)))))) {
        if (std::find(pairs.begin(), pairs.end(), t.text) != pairs.end()) pairs.clear();
        pairs.push_back(t.text);
        if (pairs.size() == 3) break;
      }
      EXPECT_EQ(pairs.size(), 3u);
      pairs.resize(3);
      std::vector<std::string> words;
      for (const std::string& p : pairs) words.push_back(field_term(f.content_ngram->prefix, p));
      const auto word = [words](const Term& term, size_t w) { return term(words[w]); };
      // Three of its words: repeated in a query, a term's weights add up to
      // one of a higher within-query frequency, which a pair's source,
      // given once in a weighed part of a query, does not need to give.
      std::vector<std::string> texts;
      auto t = passage.termlist_begin();
      t.skip_to(std::string(f.content->prefix));
      for (; t != passage.termlist_end() && texts.size() < 3 && (*t).starts_with(f.content->prefix);
           ++t)
        texts.push_back(*t);
      EXPECT_EQ(texts.size(), 3u);
      texts.resize(3);
      const auto text = [texts](const Term& term, size_t w) { return term(texts[w]); };
      const std::string in_book = field_term(f.book_uuid->prefix, book);
      const std::string nowhere = field_term(f.content->prefix, "nowhere");
      queries = {
          [=](const Term& t) { return word(t, 0); },
          [=](const Term& t) {
            const std::vector<Xapian::Query> ws{text(t, 0), text(t, 1), text(t, 0),
                                                text(t, 2), text(t, 1), text(t, 0)};
            return Xapian::Query(Xapian::Query::OP_OR, ws.begin(), ws.end());
          },
          [=](const Term& t) {
            return Xapian::Query(
                Xapian::Query::OP_OR, word(t, 2),
                Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT,
                              Xapian::Query(Xapian::Query::OP_AND, word(t, 0), word(t, 1)), 4.0));
          },
          [=](const Term& t) {
            return Xapian::Query(Xapian::Query::OP_FILTER,
                                 Xapian::Query(Xapian::Query::OP_OR, word(t, 2), word(t, 1)),
                                 pair_run_query({pairs[0], pairs[1]}, {words[0], words[1]}));
          },
          [=](const Term& t) { return Xapian::Query(Xapian::Query::OP_FILTER, word(t, 0), t(in_book)); },
          [=](const Term& t) { return t(nowhere); },
      };
    }
    // Each reader database's shard, for its ids once compacted.
    std::vector<size_t> shard_of_place(index.reader.shards().size());
    for (const ShardGroup& g : groups)
      for (const size_t place : g.places) shard_of_place[place] = g.shard;
    const auto compacted = [&](Xapian::docid id) {
      const size_t n = shard_of_place.size();
      return whole_docid((id - 1) / static_cast<Xapian::docid>(n) + 1, shard_of_place[(id - 1) % n],
                         shards);
    };
    std::vector<IndexReader> others;
    for (size_t i = 0; i + 1 < shards; ++i) others.emplace_back(index.shard_paths());
    std::vector<Xapian::Database*> readers{&index.reader};
    std::vector<const ShardGroup*> own{&groups[0]};
    for (size_t i = 0; i + 1 < shards; ++i) {
      readers.push_back(&others[i]);
      own.push_back(&others[i].groups()[i + 1]);
    }
    SearchWorkers workers(3);
    // The reference: every document at its id once compacted in one Xapian
    // database that keeps the pairs as terms (in place of the term of
    // their count, so of the same length) and its stored fields, as an
    // index of the old layout.
    const std::filesystem::path reference_dir = root_ / "reference";
    std::filesystem::remove_all(reference_dir);
    Xapian::WritableDatabase reference(reference_dir.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    for (auto it = index.reader.postlist_begin(""); it != index.reader.postlist_end(""); ++it) {
      Xapian::Document doc = index.reader.get_document(*it);
      const std::string stored = test_support::stored_data_in(index.reader, *it);
      set_stored_data(doc, stored);
      std::map<std::string, Xapian::termcount> pair_terms;
      for (const Token& t : cjk_bigram_tokens(stored_content(stored)))
        ++pair_terms[field_term(f.content_ngram->prefix, t.text)];
      test_support::pairs_as_terms(doc, pair_terms);
      reference.replace_document(compacted(*it), doc);
    }
    reference.commit();
    const Term plain = [](const std::string& name) { return Xapian::Query(name); };
    std::vector<RankedDocuments> out;
    for (size_t qi = 0; qi < queries.size(); ++qi) {
      // BM25 over the whole index, every document, in the order of weight
      // and then of the ids once compacted.
      // A query of no pair is asked of the index itself, whose databases
      // Xapian adds the weights of a document's terms in the same order.
      const Xapian::Query asked = queries[qi](plain);
      const bool of_pairs =
          std::any_of(asked.get_terms_begin(), asked.get_terms_end(), [&](const std::string& t) {
            return t.starts_with(f.content_ngram->prefix);
          });
      std::vector<Xapian::Database*> one{of_pairs ? static_cast<Xapian::Database*>(&reference)
                                                  : &index.reader};
      const RankedDocuments all = rank_documents(
          one, [&] { return queries[qi](plain); }, 100000, workers);
      if (qi + 1 < queries.size()) EXPECT_FALSE(all.ids.empty()) << "query " << qi;
      std::vector<std::pair<double, Xapian::docid>> order;
      for (size_t k = 0; k < all.ids.size(); ++k)
        order.emplace_back(-all.weights[k], of_pairs ? all.ids[k] : compacted(all.ids[k]));
      std::sort(order.begin(), order.end());
      for (const uint32_t wanted : counts) {
        RankedDocuments expected;
        for (size_t k = 0; k < std::min<size_t>(wanted, order.size()); ++k) {
          expected.ids.push_back(order[k].second);
          expected.weights.push_back(-order[k].first);
        }
        WholeIndexTerms terms(index.reader);
        TermFrequencyCache cache;
        // Pairs from the pair postings files, other terms from Xapian.
        const std::string pair_prefix(f.content_ngram->prefix);
        const Term coded = [&](const std::string& name) {
          if (name.starts_with(pair_prefix))
            return terms.pair(name, name.substr(pair_prefix.size()));
          return terms.term(name);
        };
        const auto make = [&] { return queries[qi](coded); };
        std::vector<const Xapian::Database*> members;
        for (const Xapian::Database& db : index.reader.shards()) members.push_back(&db);
        terms.learn(make(), "", cache, [&](const std::vector<std::string>& names) {
          return member_frequencies(members, names, pair_prefix);
        });
        const auto weight = terms.weight();
        for (const bool spread : {true, false}) {
          RankedDocuments ranked =
              rank_documents(readers, make, wanted, workers, spread, weight.get(), own);
          for (Xapian::docid& id : ranked.ids) id = compacted(id);
          EXPECT_EQ(ranked.ids, expected.ids) << "query " << qi << ", " << wanted << " wanted";
          EXPECT_EQ(ranked.weights, expected.weights) << "query " << qi;
        }
        out.push_back(std::move(expected));
      }
    }
    return out;
  };
  const std::vector<RankedDocuments> with_runs = rank_by_groups(true);
  ASSERT_TRUE(compact_search_index(*handle));
  const std::vector<RankedDocuments> compacted = rank_by_groups(false);
  // Merging the runs changes the order in which a document's weights of
  // several terms are added up, so only the last bits may differ.
  ASSERT_EQ(with_runs.size(), compacted.size());
  for (size_t k = 0; k < with_runs.size(); ++k) {
    ASSERT_EQ(with_runs[k].weights.size(), compacted[k].weights.size()) << k;
    for (size_t i = 0; i < with_runs[k].weights.size(); ++i)
      EXPECT_NEAR(with_runs[k].weights[i], compacted[k].weights[i], 1e-12) << k;
  }
}

// Term frequencies cached for one state of the index give way to the
// index's own once it changed: the weights follow the books written since.
TEST_F(RankedDocumentsTest, CachedTermFrequenciesHoldForOneStateOfTheIndex) {
  auto handle = generated_index(10, 7);
  TermFrequencyCache cache;
  std::string term;
  std::vector<double> before;
  const auto weights_match = [&](const std::string& state) {
    auto guard = handle->index_lock.lock();
    OpenSearchIndex& index = *guard->index;
    if (term.empty())
      term = *index.reader.allterms_begin(std::string(search_fields(index).content->prefix));
    SearchWorkers workers(2);
    std::vector<Xapian::Database*> one{&index.reader};
    const RankedDocuments expected = rank_documents(
        one, [&] { return Xapian::Query(term); }, 50, workers);
    WholeIndexTerms terms(index.reader);
    const auto make = [&] { return terms.term(term); };
    terms.learn(make(), state, cache, frequencies_in(index.reader));
    const auto weight = terms.weight();
    EXPECT_EQ(rank_documents(one, make, 50, workers, true, weight.get()).weights, expected.weights);
    return expected.weights;
  };
  before = weights_match("first");
  for (int b = 10; b < 20; ++b) {
    std::mt19937 rng(b);
    auto docs = testing::generated_book(b, rng);
    ASSERT_TRUE(index_book_search_documents(*handle, docs.front().book_uuid, docs));
  }
  ASSERT_TRUE(reload_reader(*handle->index_lock.lock()->index));
  EXPECT_NE(weights_match("second"), before);
}

// A probe whose first call on a helper thread waits until the test lets it
// go, long after the ranking it is part of has returned; every search's
// first call on its own thread waits until that helper is held, so that a
// lane is late in one of the searches.
struct LateLane {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool hold = false;
  static inline bool held = false;
  static inline thread_local bool searching = false;

  static std::vector<Xapian::docid> probe(const Xapian::Database& db, const Xapian::Query& query) {
    {
      std::unique_lock wait(lock);
      if (searching && hold) {
        changed.wait(wait, [] { return held; });
      } else if (!searching && hold && !held) {
        held = true;
        changed.notify_all();
        changed.wait(wait, [] { return !hold; });
      }
    }
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    const Xapian::MSet found = enquire.get_mset(0, 1000);
    std::vector<Xapian::docid> ids;
    for (auto it = found.begin(); it != found.end(); ++it) ids.push_back(*it);
    return ids;
  }
};

TEST_F(RankedDocumentsTest, ShardsTakenUpByAnyLaneOrRankedAgainGiveWhatOneThreadGives) {
  auto handle = generated_index(24, 11);
  ASSERT_TRUE(compact_search_index(*handle));
  auto guard = handle->index_lock.lock();
  OpenSearchIndex& index = *guard->index;
  const size_t shards = index.reader.groups().size();
  ASSERT_GT(shards, 1u);
  const SearchFields f = search_fields(index);
  // Words of one passage, and its book.
  const std::vector<std::string> words = passage_words(index, "book-0003", 4);
  const std::string book = field_term(f.book_uuid->prefix, "book-0003");
  ASSERT_EQ(words.size(), 4u);
  WholeIndexTerms terms(index.reader);
  TermFrequencyCache cache;
  const auto any_of = [&](size_t from, size_t to) {
    std::vector<Xapian::Query> ws;
    for (size_t w = from; w < to; ++w) ws.push_back(terms.term(words[w]));
    return Xapian::Query(Xapian::Query::OP_OR, ws.begin(), ws.end());
  };
  struct Case {
    std::function<Xapian::Query()> query;
    std::function<Xapian::Query()> probe;
    uint32_t wanted;
    bool spread;
  };
  const std::vector<Case> cases = {
      {[&] { return any_of(0, 1); }, [&] { return any_of(0, 1); }, 1, true},
      {[&] { return any_of(0, 4); }, [&] { return any_of(1, 2); }, 16, true},
      {[&] { return any_of(0, 4); }, [&] { return terms.term(book); }, 16, false},
      {[&] { return any_of(1, 3); },
       [&] { return Xapian::Query(Xapian::Query::OP_AND, any_of(1, 2), any_of(2, 3)); }, 5000,
       true},
  };
  for (const Case& c : cases) terms.learn(c.query(), "", cache, frequencies_in(index.reader));
  const auto weight = terms.weight();
  const auto rank = [&](const Case& c, SearchWorkers& workers,
                        const std::shared_ptr<HeldIndexReaders>& readers) {
    const ShardProbe probe{c.probe, &LateLane::probe};
    ShardRanking out = rank_shards(readers, c.query, c.wanted, workers, c.spread, *weight, &probe);
    std::sort(out.probed.begin(), out.probed.end());
    return out;
  };
  // On the calling thread alone.
  std::vector<ShardRanking> expected;
  {
    SearchWorkers alone(0);
    for (const Case& c : cases) {
      expected.push_back(
          rank(c, alone, index.lane_readers.take(shards, index.shard_paths(),
                                                  index.reader.revision())));
      EXPECT_FALSE(expected.back().ranked.ids.empty());
    }
  }
  // All cases at once on threads of their own sharing one pool, one lane
  // held until every search has returned.
  SearchWorkers workers(3);
  std::vector<std::shared_ptr<HeldIndexReaders>> readers;
  std::vector<std::weak_ptr<HeldIndexReaders>> watched;
  for (size_t k = 0; k < cases.size(); ++k) {
    readers.push_back(index.lane_readers.take(shards, index.shard_paths(), index.reader.revision()));
    ASSERT_NE(readers.back(), nullptr);
    watched.push_back(readers.back());
  }
  LateLane::hold = true;
  LateLane::held = false;
  std::vector<ShardRanking> found(cases.size());
  std::vector<std::thread> searches;
  for (size_t k = 0; k < cases.size(); ++k) {
    searches.emplace_back([&, k, held = std::move(readers[k])]() mutable {
      LateLane::searching = true;
      found[k] = rank(cases[k], workers, std::exchange(held, nullptr));
    });
  }
  for (std::thread& s : searches) s.join();
  {
    std::lock_guard let_go(LateLane::lock);
    EXPECT_TRUE(LateLane::held);
    LateLane::hold = false;
  }
  LateLane::changed.notify_all();
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(found[k].ranked.ids, expected[k].ranked.ids) << "case " << k;
    EXPECT_EQ(found[k].ranked.weights, expected[k].ranked.weights) << "case " << k;
    EXPECT_EQ(found[k].probed, expected[k].probed) << "case " << k;
  }
  // The late lane ends on its own and gives its readers back.
  for (const auto& w : watched)
    while (!w.expired()) std::this_thread::yield();
}

// Records what a ranking of shards gives its side work, and reads each
// document given through the groups of the reader of the lane that steps.
class RecordingSideWork final : public ShardSideWork {
 public:
  struct Given {
    std::vector<Xapian::docid> group_ids;
    std::vector<Xapian::docid> reader_ids;
    std::vector<double> weights;
    size_t read = 0;
  };

  void ranked(size_t shard, const std::vector<Xapian::docid>& group_ids,
              const std::vector<Xapian::docid>& reader_ids,
              const std::vector<double>& weights) override {
    std::lock_guard hold(lock);
    ++calls[shard];
    given[shard] = {group_ids, reader_ids, weights, 0};
  }

  bool step(const std::vector<ShardGroup>& groups) override {
    size_t shard = 0;
    Xapian::docid group_id = 0, reader_id = 0;
    {
      std::lock_guard hold(lock);
      const auto at = std::find_if(given.begin(), given.end(), [](const auto& g) {
        return g.second.read < g.second.group_ids.size();
      });
      if (at == given.end()) return false;
      shard = at->first;
      group_id = at->second.group_ids[at->second.read];
      reader_id = at->second.reader_ids[at->second.read];
      ++at->second.read;
      ++busy;
    }
    std::string data = test_support::stored_data_in(groups.at(shard), group_id);
    std::lock_guard hold(lock);
    read[reader_id] = std::move(data);
    --busy;
    idle.notify_all();
    return true;
  }

  std::mutex lock;
  // Steps begun and not ended: a late lane may still be in one after the
  // ranking has returned.
  size_t busy = 0;
  std::condition_variable idle;
  std::map<size_t, size_t> calls;
  std::map<size_t, Given> given;
  std::map<Xapian::docid, std::string> read;
};

TEST_F(RankedDocumentsTest, SideWorkIsGivenEachShardsBestAndLeavesTheRankingAsItWas) {
  auto handle = generated_index(24, 12);
  ASSERT_TRUE(compact_search_index(*handle));
  auto guard = handle->index_lock.lock();
  OpenSearchIndex& index = *guard->index;
  const size_t shards = index.reader.groups().size();
  ASSERT_GT(shards, 1u);
  const std::vector<std::string> words = passage_words(index, "book-0005", 3);
  ASSERT_EQ(words.size(), 3u);
  WholeIndexTerms terms(index.reader);
  TermFrequencyCache cache;
  const auto query = [&] {
    std::vector<Xapian::Query> ws;
    for (const std::string& w : words) ws.push_back(terms.term(w));
    return Xapian::Query(Xapian::Query::OP_OR, ws.begin(), ws.end());
  };
  terms.learn(query(), "", cache, frequencies_in(index.reader));
  const auto weight = terms.weight();
  // A few documents, all of them, and as many as spread over the shards.
  for (const auto& [wanted, spread] : std::vector<std::pair<uint32_t, bool>>{
           {3, true}, {5000, true}, {40, false}}) {
    SCOPED_TRACE(::testing::Message() << wanted << (spread ? " spread" : " together"));
    const auto take = [&] {
      return index.lane_readers.take(shards, index.shard_paths(), index.reader.revision());
    };
    SearchWorkers alone(0);
    const ShardRanking expected = rank_shards(take(), query, wanted, alone, spread, *weight);
    ASSERT_FALSE(expected.ranked.ids.empty());
    SearchWorkers workers(3);
    const auto side = std::make_shared<RecordingSideWork>();
    const std::shared_ptr<HeldIndexReaders> readers = take();
    const ShardRanking found =
        rank_shards(readers, query, wanted, workers, spread, *weight, nullptr, side);
    EXPECT_EQ(found.ranked.ids, expected.ranked.ids);
    EXPECT_EQ(found.ranked.weights, expected.ranked.weights);
    // A late lane may still be in a step after the ranking has returned; once
    // it is done, what the lanes did not read yet is read here, as a lane
    // would, through the first lane's readers (which no lane uses then).
    {
      std::unique_lock wait(side->lock);
      ASSERT_TRUE(side->idle.wait_for(wait, std::chrono::seconds(30), [&] { return side->busy == 0; }));
    }
    while (side->step(*readers->groups.front())) {
    }
    // A late lane may also have taken a step of its own while this thread
    // read the rest: its document is kept once that step ends.
    std::unique_lock hold(side->lock);
    ASSERT_TRUE(
        side->idle.wait_for(hold, std::chrono::seconds(30), [&] { return side->busy == 0; }));
    ASSERT_EQ(side->given.size(), shards);
    for (const auto& [shard, calls] : side->calls) EXPECT_EQ(calls, 1u) << "shard " << shard;
    // Each shard's documents, best first, are the start of that shard's
    // part of the ranking, or it of them; each read by its id in the group
    // is the reader's document of that id.
    for (const auto& [shard, given] : side->given) {
      ASSERT_EQ(given.reader_ids.size(), given.group_ids.size());
      ASSERT_EQ(given.reader_ids.size(), given.weights.size());
      std::vector<std::pair<Xapian::docid, double>> in_ranking;
      for (size_t k = 0; k < found.ranked.ids.size(); ++k) {
        if (shard_of_docid(found.ranked.ids[k], shards) == shard)
          in_ranking.emplace_back(found.ranked.ids[k], found.ranked.weights[k]);
      }
      const size_t common = std::min(in_ranking.size(), given.reader_ids.size());
      for (size_t k = 0; k < common; ++k) {
        EXPECT_EQ(given.reader_ids[k], in_ranking[k].first) << "shard " << shard;
        EXPECT_EQ(given.weights[k], in_ranking[k].second) << "shard " << shard;
      }
      for (const Xapian::docid id : given.reader_ids) {
        ASSERT_TRUE(side->read.count(id)) << id;
        EXPECT_EQ(side->read[id], test_support::stored_data_in(index.reader, id)) << id;
      }
    }
  }
}

}  // namespace
}  // namespace bq::search
