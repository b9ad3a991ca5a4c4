// The index's shards: which shard holds a book, that a book's writes touch
// its shard alone, that books of different shards are written side by side,
// and the split of an index of the old layout.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/open_search_index.h"
#include "core/search/query_engine.h"
#include "core/search/ranked_documents.h"
#include "core/search/search_test_support.h"
#include "core/search/search_workers.h"
#include "core/search/stored_data.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

namespace fs = std::filesystem;
using test_support::book_chunk;
using test_support::note_text;

class IndexShardsTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handle_ = create_search_index_handle(index_dir_);
    ASSERT_TRUE(handle_->index_lock.lock()->index);
  }

  // A book uuid that goes to `shard`.
  static std::string book_in_shard(size_t shard, int n = 0) {
    for (int i = 0;; ++i) {
      std::string uuid = "book-" + std::to_string(i);
      if (shard_of_book(uuid, kSearchIndexShards) == shard && n-- == 0) return uuid;
    }
  }

  // Each shard's revision with its runs' numbers and revisions.
  std::vector<std::vector<uint64_t>> revisions() {
    auto guard = handle_->index_lock.lock();
    std::vector<std::vector<uint64_t>> out;
    for (auto& shard : guard->index->shards) {
      std::lock_guard<std::mutex> lock(shard->lock);
      std::vector<uint64_t> r{shard->writer.get_revision()};
      for (const ShardRun& run : shard->runs)
        r.insert(r.end(), {run.first, run.last, run.revision});
      out.push_back(std::move(r));
    }
    return out;
  }

  // The stored book uuid of every document of each shard, read from the
  // shard's own database and its runs'.
  std::vector<std::vector<std::string>> books_by_shard() {
    std::vector<std::vector<std::string>> out(kSearchIndexShards);
    for (const auto& entry : fs::directory_iterator(index_dir_)) {
      const std::string name = entry.path().filename().string();
      size_t k = kSearchIndexShards;
      for (size_t s = 0; s < kSearchIndexShards; ++s) {
        if (name == shard_dir_name(s) || name.starts_with("run-" + std::to_string(s) + "-")) k = s;
      }
      if (k == kSearchIndexShards) continue;
      Xapian::Database db(entry.path().string());
      for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it)
        out[k].push_back(decode_stored_fields(test_support::stored_data_in(db, entry.path(), *it))
                             .book_uuid.value());
    }
    return out;
  }

  std::string hits(const std::vector<std::string>& queries) {
    std::string listing;
    for (const std::string& q : queries) {
      TextSearchRequest r;
      r.query = q;
      auto found = search_text_chunks(*handle_, r);
      listing += found ? testing::hits_listing(q, *found) : "failed " + q + "\n";
    }
    return listing;
  }

  // Ten generated books and a note on one of them.
  void write_books_and_a_note(std::mt19937& rng) {
    for (int b = 0; b < 10; ++b) {
      auto docs = testing::generated_book(b, rng);
      ASSERT_TRUE(index_book_search_documents(*handle_, docs.front().book_uuid, docs));
    }
    ASSERT_TRUE(index_note_search_documents(*handle_, "n1",
                                            {note_text("n1", "book-0002", "river lighthouse")}));
  }

  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(IndexShardsTest, ABooksShardIsFixedByItsUuid) {
  // The shard of a book must never change between builds: its documents
  // would be looked for in another shard.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 1},   {"b1", 0},          {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", 1},
      {"书", 0}, {"sha256-00ff", 1},
  };
  for (const auto& [uuid, shard] : cases) {
    EXPECT_EQ(shard_of_book(uuid, kSearchIndexShards), shard) << uuid;
    EXPECT_EQ(shard_of_book(uuid, 1), 0u) << uuid;
  }
}

TEST_F(IndexShardsTest, ABooksChunksAndItsNotesGoToItsShard) {
  std::vector<std::string> books;
  for (size_t k = 0; k < kSearchIndexShards; ++k) books.push_back(book_in_shard(k));
  for (const std::string& b : books) {
    ASSERT_TRUE(index_book_search_documents(
        *handle_, b, {book_chunk(b, 0, 0, "harbour lights"), book_chunk(b, 0, 1, "more")}));
  }
  ASSERT_TRUE(index_note_search_documents(*handle_, "n1",
                                          {note_text("n1", books[2], "a note on the harbour")}));
  handle_.reset();
  const auto by_shard = books_by_shard();
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    const size_t expected = k == 2 ? 3 : 2;
    EXPECT_EQ(by_shard[k].size(), expected) << "shard " << k;
    for (const std::string& b : by_shard[k]) EXPECT_EQ(b, books[k]);
  }
}

TEST_F(IndexShardsTest, ReindexingOrRemovingABookOrNoteWritesOnlyItsShard) {
  std::vector<std::string> books;
  for (size_t k = 0; k < kSearchIndexShards; ++k) books.push_back(book_in_shard(k));
  for (const std::string& b : books)
    ASSERT_TRUE(index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, "old text " + b)}));
  ASSERT_TRUE(index_note_search_documents(*handle_, "n1", {note_text("n1", books[3], "a note")}));

  struct Case {
    std::string name;
    std::function<Status()> change;
    size_t shard;
  };
  const std::vector<Case> cases = {
      {"reindex",
       [&] {
         return index_book_search_documents(*handle_, books[1],
                                            {book_chunk(books[1], 0, 0, "new lighthouse text")});
       },
       1},
      {"remove book", [&] { return remove_book_from_search_index(*handle_, books[2]); }, 2},
      {"remove note", [&] { return remove_note_from_search_index(*handle_, "n1"); }, 3},
      {"replace note",
       [&] {
         return index_note_search_documents(*handle_, "n2", {note_text("n2", books[0], "x")});
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = revisions();
    ASSERT_TRUE(c.change());
    const auto after = revisions();
    for (size_t k = 0; k < kSearchIndexShards; ++k) {
      if (k == c.shard) {
        EXPECT_NE(after[k], before[k]);
      } else {
        EXPECT_EQ(after[k], before[k]) << "shard " << k;
      }
    }
  }
  EXPECT_EQ(check_book_search_index(*handle_, books[2]), false);
  EXPECT_EQ(check_book_search_index(*handle_, books[1]), true);
  EXPECT_NE(hits({"lighthouse"}).find(books[1]), std::string::npos);
}

TEST_F(IndexShardsTest, BooksWrittenSideBySideAreAllKeptAndFoundMeanwhile) {
  constexpr int kBooksPerWriter = 12;
  std::atomic<bool> writing{true};
  std::atomic<int> searches{0};
  std::thread searcher([&] {
    while (writing) {
      TextSearchRequest r;
      r.query = "harbour";
      EXPECT_TRUE(search_text_chunks(*handle_, r));
      ++searches;
    }
  });
  std::vector<std::thread> writers;
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    writers.emplace_back([&, k] {
      for (int n = 0; n < kBooksPerWriter; ++n) {
        const std::string b = book_in_shard(k, n);
        EXPECT_TRUE(index_book_search_documents(
            *handle_, b, {book_chunk(b, 0, 0, "harbour " + b), book_chunk(b, 1, 0, "quay")},
            WriteSync::kDeferred));
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  searcher.join();
  EXPECT_GT(searches.load(), 0);
  ASSERT_TRUE(sync_search_index(*handle_));
  EXPECT_FALSE(fs::exists(index_dir_ / std::string(kUnsyncedWritesFileName)));
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    for (int n = 0; n < kBooksPerWriter; ++n)
      EXPECT_EQ(check_book_search_index(*handle_, book_in_shard(k, n)), true);
  }
  auto guard = handle_->index_lock.lock();
  EXPECT_EQ(guard->index->reader.get_doccount(), 2u * kBooksPerWriter * kSearchIndexShards);
}

TEST_F(IndexShardsTest, ABooksWriteWaitsForNoOtherShard) {
  // A book's documents and the deletion of its old ones lie in its own
  // shard; a writer that looked into the other shards would queue behind
  // their commits.
  const std::string b = book_in_shard(2);
  ASSERT_TRUE(index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, "old harbour")}));
  std::shared_ptr<OpenSearchIndex> index = handle_->index_lock.lock()->index;
  std::vector<std::unique_lock<std::mutex>> others;
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    if (k != 2) others.emplace_back(index->shards[k]->lock);
  }
  auto written = std::async(std::launch::async, [&] {
    return index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, "new lighthouse")},
                                       WriteSync::kDeferred);
  });
  const bool finished = written.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  others.clear();
  ASSERT_TRUE(finished) << "the write waited for another shard's lock";
  ASSERT_TRUE(written.get());
  EXPECT_NE(hits({"lighthouse"}).find(b), std::string::npos);
  EXPECT_EQ(hits({"old harbour"}).find(b), std::string::npos);
}

// Ids of the whole index, and ranges of them, keep a query to those
// documents in every shard, where each shard sees ids of its own.
TEST_F(IndexShardsTest, IdListsAndRangesOfTheWholeIndexHoldInEveryShard) {
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    for (int n = 0; n < 3; ++n) {
      const std::string b = book_in_shard(k, n);
      ASSERT_TRUE(index_book_search_documents(
          *handle_, b, {book_chunk(b, 0, 0, "harbour"), book_chunk(b, 0, 1, "harbour quay")}));
    }
  }
  auto guard = handle_->index_lock.lock();
  OpenSearchIndex& index = *guard->index;
  const SearchFields f = search_fields(index);
  std::vector<Xapian::docid> all;
  for (auto it = index.reader.postlist_begin(""); it != index.reader.postlist_end(""); ++it)
    all.push_back(*it);
  ASSERT_EQ(all.size(), 24u);
  const auto found = [&](const Xapian::Query& filter) {
    Xapian::Enquire enquire(index.reader);
    enquire.set_query(Xapian::Query(
        Xapian::Query::OP_FILTER, Xapian::Query(field_term(f.content->prefix, "harbour")), filter));
    std::vector<Xapian::docid> ids;
    const Xapian::MSet mset = enquire.get_mset(0, 100);
    for (auto it = mset.begin(); it != mset.end(); ++it) ids.push_back(*it);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  for (const std::vector<size_t>& picks :
       std::vector<std::vector<size_t>>{{0}, {1, 2, 3}, {0, 5, 6, 7, 8, 23}, {}}) {
    std::vector<Xapian::docid> wanted;
    for (const size_t p : picks) wanted.push_back(all[p]);
    EXPECT_EQ(found(docid_list_query(wanted, index.reader)), wanted);
  }
  // Ranges of the ids, each ranked on its own, give what one ranking gives.
  SearchWorkers workers(3);
  // Readers of their own: copies of one would share its state between lanes.
  std::vector<IndexReader> others;
  for (int i = 0; i < 2; ++i) others.emplace_back(index.shard_paths());
  std::vector<Xapian::Database*> readers{&index.reader, &others[0], &others[1]};
  const auto query = [&] { return Xapian::Query(field_term(f.content->prefix, "harbour")); };
  const RankedDocuments one = rank_documents({readers.data(), 1}, query, 30, workers);
  const RankedDocuments ranged = rank_documents(readers, query, 30, workers, false);
  EXPECT_EQ(ranged.ids, one.ids);
  EXPECT_EQ(one.ids.size(), 24u);
}

// An index of the old layout takes a book of several slices in one
// transaction, a slice built at a time: the same documents as the book
// written whole.
TEST_F(IndexShardsTest, AnIndexOfTheOldLayoutTakesABookOfSeveralSlicesWhole) {
  handle_.reset();
  constexpr size_t kChunkBytes = 40;
  std::vector<SearchIndexDocument> docs;
  for (uint32_t k = 0; k < 10; ++k) {
    std::string text = "harbour lantern quay " + std::to_string(k);
    text.resize(kChunkBytes, ' ');
    docs.push_back(book_chunk("book-7", k / 4, k, text));
  }
  const auto written = [&](const fs::path& dir, size_t slice_bytes) {
    create_search_index_handle(dir).reset();
    test_support::merge_shards_into_old_layout(dir);
    auto handle = create_search_index_handle(dir);
    std::vector<std::string> out;
    {
      auto guard = handle->index_lock.lock();
      EXPECT_FALSE(guard->index->split());
      guard->index->write_slice_bytes = slice_bytes;
    }
    EXPECT_TRUE(index_book_search_documents(*handle, "book-7", docs));
    auto guard = handle->index_lock.lock();
    Xapian::Database& db = guard->index->reader;
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
      const Xapian::Document doc = db.get_document(*it);
      std::string entry = std::to_string(*it) + " " + stored_data(doc);
      for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
        entry += "|" + *t + ":" + std::to_string(t.get_wdf());
        for (auto p = t.positionlist_begin(); p != t.positionlist_end(); ++p)
          entry += "," + std::to_string(*p);
      }
      out.push_back(std::move(entry));
    }
    return out;
  };
  const auto sliced = written(root_ / "sliced", 4 * kChunkBytes);
  EXPECT_EQ(sliced.size(), docs.size());
  EXPECT_EQ(sliced, written(root_ / "whole", SIZE_MAX));
}

// An index of the layout before shards (one database in the index
// directory) is searched and written as it is, and split by its next
// compaction, with searches going on while the copy is made.
TEST_F(IndexShardsTest, AnIndexOfTheOldLayoutIsSplitByItsCompaction) {
  std::mt19937 rng(11);
  write_books_and_a_note(rng);
  // The old layout had no runs: they are merged into their shards first.
  ASSERT_TRUE(compact_search_index(*handle_));
  const std::vector<std::string> queries = {"river", "quick brown fox", "lighthouse", "关系数据库"};
  const std::string sharded_hits = hits(queries);
  ASSERT_NE(sharded_hits.find("book-"), std::string::npos);

  handle_.reset();
  test_support::merge_shards_into_old_layout(index_dir_);
  ASSERT_TRUE(holds_unsplit_search_index(index_dir_));

  handle_ = create_search_index_handle(index_dir_);
  {
    auto guard = handle_->index_lock.lock();
    ASSERT_TRUE(guard->index);
    EXPECT_FALSE(guard->index->split());
  }
  EXPECT_EQ(hits(queries), sharded_hits);
  EXPECT_TRUE(search_index_compaction_due(*handle_));
  const auto contents = [&] {
    // Each document's stored data and terms with their counts (the pairs'
    // in Xapian before the split, in the pair postings after).
    std::vector<std::string> out;
    auto guard = handle_->index_lock.lock();
    IndexReader& db = guard->index->reader;
    db.reopen();
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
      std::string entry = test_support::stored_data_in(db, *it);
      for (const auto& [term, wdf] : test_support::document_terms(db, *it))
        entry += "|" + term + ":" + std::to_string(wdf);
      out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = contents();

  std::string hits_during_copy;
  auto outcome = compact_search_index(*handle_, [&](std::string_view step) -> Status {
    if (step == "compact") hits_during_copy = hits(queries);
    return {};
  });
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_EQ(hits_during_copy, sharded_hits);
  EXPECT_FALSE(holds_unsplit_search_index(index_dir_));
  {
    auto guard = handle_->index_lock.lock();
    EXPECT_TRUE(guard->index->split());
  }
  EXPECT_EQ(hits(queries), sharded_hits);
  EXPECT_EQ(contents(), before);
  EXPECT_FALSE(search_index_compaction_due(*handle_));
  {
    // The old layout's documents kept their stored fields as their data;
    // the split's are kept in their databases' pair postings files.
    auto guard = handle_->index_lock.lock();
    IndexReader& db = guard->index->reader;
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
      const Xapian::Document doc = db.get_document(*it);
      EXPECT_EQ(doc.get_data(), "");
      EXPECT_EQ(doc.get_value(kStoredDataSlot), "");
      EXPECT_TRUE(decode_stored_fields(test_support::stored_data_in(db, *it)).doc_id);
    }
  }
  ASSERT_TRUE(index_book_search_documents(*handle_, "late",
                                          {book_chunk("late", 0, 0, "A zeppelin at the quay.")}));
  EXPECT_NE(hits({"zeppelin"}).find("late"), std::string::npos);

  handle_.reset();
  const auto by_shard = books_by_shard();
  size_t documents = 0;
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    documents += by_shard[k].size();
    for (const std::string& b : by_shard[k])
      EXPECT_EQ(shard_of_book(b, kSearchIndexShards), k) << b;
  }
  EXPECT_GT(documents, 10u);
}

// An index written while the spaces and punctuation among a passage's words
// were word terms of their own (now only counted, in the length term) finds
// the same passages with the same weights and snippets, as it is and once
// its next compaction has written it anew; a phrase holding punctuation is
// found by its pairs and the passage's text either way.
TEST_F(IndexShardsTest, AnIndexHoldingPunctuationAsWordsSearchesAsBefore) {
  std::mt19937 rng(5);
  write_books_and_a_note(rng);
  ASSERT_TRUE(index_book_search_documents(
      *handle_, "zh-p",
      {book_chunk("zh-p", 0, 0, "今天天气很好，我们去公园散步。"),
       book_chunk("zh-p", 0, 1, "天气很好。我们在北京大学学习，关系数据库！"),
       book_chunk("zh-p", 1, 0, "The tide came in, slowly. Then the river, cold and grey!")}));
  ASSERT_TRUE(compact_search_index(*handle_));
  const struct {
    std::string query;
    std::string found;  // the passage the phrase is in
  } phrases[] = {
      {"天气很好，我们", "zh-p 0 0 "},
      {"学习，关系数据库！", "zh-p 0 1 "},
      {"came in, slowly.", "zh-p 1 0 "},
      {"river, cold", "zh-p 1 0 "},
  };
  std::vector<std::string> queries = {"river", "quick brown fox", "天气", "，", "。"};
  for (const auto& p : phrases) {
    EXPECT_NE(hits({p.query}).find(p.found), std::string::npos) << p.query;
    queries.push_back(p.query);
  }
  const std::string expected = hits(queries);

  // Each document's spaces and punctuation back as word terms, as an index
  // written before kept them, their count taken from the length term.
  const std::string prefix(lookup_search_fields(build_search_schema()).content->prefix);
  const std::string length_term(kPairCountTerm);
  std::vector<std::filesystem::path> paths;
  std::vector<std::vector<std::pair<Xapian::docid, std::map<std::string, Xapian::termcount>>>>
      marks;
  {
    auto guard = handle_->index_lock.lock();
    IndexReader& db = guard->index->reader;
    paths = guard->index->shard_paths();
    ASSERT_EQ(db.shards().size(), paths.size());
    marks.resize(paths.size());
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
      std::map<std::string, Xapian::termcount> terms;
      const std::string content = stored_content(test_support::stored_data_in(db, *it));
      for (const Token& t : ZhWordsTokenizer().tokenize(content))
        if (!t.text.empty() && !is_word_term_text(t.text)) ++terms[prefix + t.text];
      const size_t n = paths.size();
      marks[(*it - 1) % n].emplace_back(static_cast<Xapian::docid>((*it - 1) / n + 1),
                                        std::move(terms));
    }
  }
  handle_.reset();
  size_t put_back = 0;
  for (size_t k = 0; k < paths.size(); ++k) {
    Xapian::WritableDatabase db(paths[k].string(), Xapian::DB_OPEN);
    for (const auto& [id, terms] : marks[k]) {
      if (terms.empty()) continue;
      Xapian::Document doc = db.get_document(id);
      const Xapian::termcount length = db.get_doclength(id);
      Xapian::termcount counted = 0;
      for (const auto& [term, count] : terms) {
        doc.add_term(term, count);
        counted += count;
      }
      auto t = doc.termlist_begin();
      t.skip_to(length_term);
      ASSERT_TRUE(t != doc.termlist_end() && *t == length_term);
      const Xapian::termcount rest = t.get_wdf() - counted;
      doc.remove_term(length_term);
      if (rest > 0) doc.add_term(length_term, rest);
      db.replace_document(id, doc);
      EXPECT_EQ(db.get_doclength(id), length);
      put_back += terms.size();
    }
    db.commit();
  }
  ASSERT_GT(put_back, 0u);

  handle_ = create_search_index_handle(index_dir_);
  EXPECT_EQ(hits(queries), expected);
  // A book indexed again beside them, and the compaction after it.
  ASSERT_TRUE(index_book_search_documents(
      *handle_, "zh-p",
      {book_chunk("zh-p", 0, 0, "今天天气很好，我们去公园散步。"),
       book_chunk("zh-p", 0, 1, "天气很好。我们在北京大学学习，关系数据库！"),
       book_chunk("zh-p", 1, 0, "The tide came in, slowly. Then the river, cold and grey!")}));
  EXPECT_EQ(hits(queries), expected);
  ASSERT_TRUE(compact_search_index(*handle_));
  EXPECT_EQ(hits(queries), expected);
}

// An index written while Xapian kept the passages' stored fields, its pair
// postings files only the pairs, is searched as it was; books written since
// keep their fields in their runs' files, and the compaction merges both.
TEST_F(IndexShardsTest, AnIndexWhoseFilesKeepNoStoredFieldsIsSearchedAndCompactedAsBefore) {
  std::mt19937 rng(11);
  write_books_and_a_note(rng);
  ASSERT_TRUE(compact_search_index(*handle_));
  // A book standing in a run beside the shards.
  auto standing = testing::generated_book(10, rng);
  ASSERT_TRUE(index_book_search_documents(*handle_, standing.front().book_uuid, standing));
  const std::vector<std::string> queries = {"river", "quick brown fox", "lighthouse", "关系数据库"};
  const std::string expected = hits(queries);
  ASSERT_NE(expected.find("book-"), std::string::npos);
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const StoredFields& f : test_support::stored_documents(*handle_))
      out.push_back(f.doc_id.value_or("?") + " " + f.content.value_or("?"));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = texts();

  handle_.reset();
  test_support::move_stored_fields_into_xapian(index_dir_);
  handle_ = create_search_index_handle(index_dir_);
  const auto files_keeping_fields = [&] {
    auto guard = handle_->index_lock.lock();
    size_t keeping = 0;
    for (const auto& file : guard->index->reader.pair_files()) {
      EXPECT_TRUE(file);
      keeping += file && file->keeps_stored_fields();
    }
    return keeping;
  };
  EXPECT_EQ(files_keeping_fields(), 0u);
  EXPECT_EQ(hits(queries), expected);
  EXPECT_EQ(texts(), before);

  ASSERT_TRUE(index_book_search_documents(*handle_, "late",
                                          {book_chunk("late", 0, 0, "A zeppelin at the quay.")}));
  EXPECT_EQ(files_keeping_fields(), 1u);
  EXPECT_NE(hits({"zeppelin"}).find("late"), std::string::npos);
  // The late book weighs in every ranking from here on.
  const std::string with_late = hits(queries);
  auto outcome = compact_search_index(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  // The late book's shard merged its fields with those Xapian keeps.
  EXPECT_EQ(files_keeping_fields(), 1u);
  EXPECT_EQ(hits(queries), with_late);
  EXPECT_NE(hits({"zeppelin"}).find("late"), std::string::npos);
  std::vector<std::string> after = before;
  after.push_back("book:late:section:0:chunk:0 A zeppelin at the quay.");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(texts(), after);
}

}  // namespace
}  // namespace bq::search
