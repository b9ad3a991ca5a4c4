// The runs beside each shard: books written as small databases, merged in
// tiers, found by searches at once, kept whole across a stop at any point,
// and merged into their shards with their ids by the compaction.
#include "core/search/index_runs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/pair_postings.h"
#include "core/search/query_engine.h"
#include "core/search/search_test_support.h"
#include "core/search/stored_data.h"
#include "testing/full_disk_env.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

namespace fs = std::filesystem;
using test_support::book_chunk;

using bq::test_support::FullDiskEnv;

class IndexRunsTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open();
  }

  void open(Env& env = Env::default_env()) {
    handle_ = create_search_index_handle(index_dir_, env);
    ASSERT_TRUE(handle_->index_lock.lock()->index);
  }

  static std::string book(size_t shard, int n) {
    for (int i = 0;; ++i) {
      std::string uuid = "book-" + std::to_string(i);
      if (shard_of_book(uuid, kSearchIndexShards) == shard && n-- == 0) return uuid;
    }
  }

  void write(const std::string& b, const std::string& text) {
    ASSERT_TRUE(index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, text)}));
  }

  // Each run of the shard as "first-last:level".
  std::vector<std::string> runs(size_t shard) {
    auto guard = handle_->index_lock.lock();
    IndexShard& s = *guard->index->shards[shard];
    std::lock_guard<std::mutex> lock(s.lock);
    std::vector<std::string> out;
    for (const ShardRun& r : s.runs)
      out.push_back(fmt::format("{}-{}:{}", r.first, r.last, r.level));
    return out;
  }

  std::vector<std::string> run_dirs() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(index_dir_)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("shard-") && entry.is_directory()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  size_t found(const std::string& query, const std::string& in_book) {
    return test_support::hits_in_book(*handle_, query, in_book);
  }

  uint64_t documents() {
    auto guard = handle_->index_lock.lock();
    return guard->index->reader.get_doccount();
  }

  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(IndexRunsTest, RunsAreMergedInTiersAndEveryBookIsFoundAsSoonAsWritten) {
  // 67 books of shard 1: eight runs of a level make one of the next.
  const int count = static_cast<int>(kRunsPerMerge * kRunsPerMerge) + 3;
  for (int n = 0; n < count; ++n) {
    const std::string b = book(1, n);
    write(b, "harbour lantern " + b);
    ASSERT_EQ(found("lantern", b), 1u) << b;
  }
  EXPECT_EQ(runs(1), (std::vector<std::string>{"1-64:2", "65-65:0", "66-66:0", "67-67:0"}));
  // The runs merged away are gone from the disk once no reader has them.
  EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-1-1-64-2", "run-1-65-65-0", "run-1-66-66-0",
                                                  "run-1-67-67-0"}));
  EXPECT_TRUE(runs(0).empty());
  for (int n = 0; n < count; ++n)
    EXPECT_EQ(check_book_search_index(*handle_, book(1, n)), true) << n;
  EXPECT_EQ(documents(), static_cast<uint64_t>(count));

  // A reindexed or removed book goes from the run that holds it.
  write(book(1, 3), "a new text about a quay");
  ASSERT_TRUE(remove_book_from_search_index(*handle_, book(1, 66)));
  EXPECT_EQ(found("lantern", book(1, 3)), 0u);
  EXPECT_EQ(found("quay", book(1, 3)), 1u);
  EXPECT_EQ(check_book_search_index(*handle_, book(1, 66)), false);
  EXPECT_EQ(documents(), static_cast<uint64_t>(count - 1));

  // The compaction merges every run into its shard.
  auto outcome = compact_search_index(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_TRUE(run_dirs().empty());
  EXPECT_TRUE(runs(1).empty());
  EXPECT_EQ(documents(), static_cast<uint64_t>(count - 1));
  EXPECT_EQ(found("quay", book(1, 3)), 1u);
  write(book(1, 70), "after the compaction, a lantern");
  EXPECT_EQ(found("lantern", book(1, 70)), 1u);
}

// When a run of indexing ends with too little written to compact, each
// shard's runs become one; once the runs hold a quarter of the index, also
// after a restart, the index is compacted.
TEST_F(IndexRunsTest, RunsLeftWhenIndexingEndsAreMergedOrCompacted) {
  for (int n = 0; n < 5; ++n) {
    write(book(0, 200 + n), "new lantern " + std::to_string(n));
    write(book(1, 200 + n), "new lantern " + std::to_string(n));
  }
  write(book(2, 0), "one lantern alone");
  EXPECT_EQ(runs(0).size(), 5u);
  const uint64_t held = documents();

  auto outcome = compact_search_index_if_due(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_FALSE(outcome->compacted);
  EXPECT_EQ(runs(0), (std::vector<std::string>{"1-5:0"}));
  EXPECT_EQ(runs(1), (std::vector<std::string>{"1-5:0"}));
  EXPECT_EQ(runs(2), (std::vector<std::string>{"1-1:0"}));
  EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-0-1-5-0", "run-1-1-5-0", "run-2-1-1-0"}));
  EXPECT_EQ(documents(), held);
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(found("lantern", book(0, 200 + n)), 1u) << n;
    EXPECT_EQ(found("lantern", book(1, 200 + n)), 1u) << n;
  }
  // A larger run is not copied again for one book written after it; once
  // the runs after it hold half as much, they are merged with it, also
  // after a reopen.
  write(book(0, 300), "later lantern");
  ASSERT_TRUE(compact_search_index_if_due(*handle_));
  EXPECT_EQ(runs(0), (std::vector<std::string>{"1-5:0", "6-6:0"}));
  write(book(0, 301), "later lantern");
  write(book(0, 302), "later lantern");
  handle_.reset();
  open();
  EXPECT_FALSE(search_index_compaction_due(*handle_));
  ASSERT_TRUE(compact_search_index_if_due(*handle_));
  EXPECT_EQ(runs(0), (std::vector<std::string>{"1-8:0"}));
  for (int n = 300; n < 303; ++n) EXPECT_EQ(found("lantern", book(0, n)), 1u) << n;

  // Books written before a restart count towards the compaction.
  for (int n = 0; n < 120; ++n) {
    const std::string b = book(3, n);
    std::vector<SearchIndexDocument> chunks;
    for (uint32_t c = 0; c < 9; ++c) chunks.push_back(book_chunk(b, 0, c, "quay " + b));
    ASSERT_TRUE(index_book_search_documents(*handle_, b, chunks));
  }
  handle_.reset();
  open();
  EXPECT_TRUE(search_index_compaction_due(*handle_));
  outcome = compact_search_index_if_due(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_TRUE(run_dirs().empty());
  EXPECT_EQ(found("lantern", book(0, 300)), 1u);
}

// While the index's compaction is due, which copies every run again when
// the run of indexing ends, a shard's runs are merged twice as many at a
// time; once compacted, eight again.
TEST_F(IndexRunsTest, RunsAreMergedInLargerTiersWhileACompactionIsDue) {
  const std::string large = book(0, 0);
  std::vector<SearchIndexDocument> chunks;
  for (uint32_t c = 0; c < kCompactionMinDocuments; ++c)
    chunks.push_back(book_chunk(large, 0, c, "quay " + std::to_string(c)));
  ASSERT_TRUE(index_book_search_documents(*handle_, large, chunks));
  ASSERT_TRUE(search_index_compaction_due(*handle_));

  const int wider = static_cast<int>(kRunsPerMergeBeforeCompaction);
  for (int n = 0; n < wider - 1; ++n) write(book(1, n), "harbour lantern");
  EXPECT_EQ(runs(1).size(), static_cast<size_t>(wider - 1));
  write(book(1, wider - 1), "harbour lantern");
  EXPECT_EQ(runs(1), (std::vector<std::string>{fmt::format("1-{}:1", wider)}));
  for (int n = 0; n < wider; ++n) EXPECT_EQ(found("lantern", book(1, n)), 1u) << n;

  auto outcome = compact_search_index_if_due(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_TRUE(run_dirs().empty());
  for (int n = 0; n < static_cast<int>(kRunsPerMerge); ++n) write(book(2, n), "later lantern");
  EXPECT_EQ(runs(2), (std::vector<std::string>{fmt::format("1-{}:1", kRunsPerMerge)}));
  EXPECT_GE(found("quay", large), 1u);
  for (int n = 0; n < wider; ++n) EXPECT_EQ(found("lantern", book(1, n)), 1u) << n;
}

TEST_F(IndexRunsTest, WhatAStopLeftBehindIsTidiedWhenTheIndexIsOpened) {
  for (int n = 0; n < 3; ++n) write(book(2, n), "lantern " + std::to_string(n));
  ASSERT_EQ(runs(2), (std::vector<std::string>{"1-1:0", "2-2:0", "3-3:0"}));
  handle_.reset();
  // A merge of runs 1 and 2 put in place, its sources not yet removed; a
  // merge left unfinished; and a run whose write stopped before its rename
  // (its book's job never ended, so the book is indexed again).
  {
    Xapian::Database sources;
    sources.add_database(Xapian::Database((index_dir_ / run_dir_name(2, 1, 1, 0)).string()));
    sources.add_database(Xapian::Database((index_dir_ / run_dir_name(2, 2, 2, 0)).string()));
    sources.compact((index_dir_ / run_dir_name(2, 1, 2, 1)).string(),
                    Xapian::DBCOMPACT_NO_RENUMBER);
    // With its pair postings, as a merge writes them before the rename.
    std::vector<std::shared_ptr<const PairFile>> files;
    std::vector<PairMergeSource> pair_sources;
    for (uint32_t r = 1; r <= 2; ++r) {
      auto file = PairFile::load(index_dir_ / run_dir_name(2, r, r, 0) /
                                 std::string(kPairPostingsFileName));
      ASSERT_TRUE(file) << file.error().display();
      files.push_back(*file);
      pair_sources.push_back({files.back().get(), nullptr});
    }
    auto merged = merge_pair_files(pair_sources);
    ASSERT_TRUE(merged);
    ASSERT_TRUE(write_pair_file(index_dir_ / run_dir_name(2, 1, 2, 1), *merged));
    sources.compact((index_dir_ / ("unfinished-" + run_dir_name(2, 1, 3, 1))).string(),
                    Xapian::DBCOMPACT_NO_RENUMBER);
    fs::copy(index_dir_ / run_dir_name(2, 3, 3, 0),
             index_dir_ / ("unfinished-" + run_dir_name(2, 4, 4, 0)));
  }
  open();
  EXPECT_EQ(runs(2), (std::vector<std::string>{"1-2:1", "3-3:0"}));
  EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-2-1-2-1", "run-2-3-3-0"}));
  EXPECT_EQ(documents(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(found("lantern", book(2, n)), 1u) << n;

  // Later writes take new numbers and ids, so that the compaction, which
  // keeps every id, takes them all.
  write(book(2, 5), "lantern five");
  EXPECT_EQ(runs(2), (std::vector<std::string>{"1-2:1", "3-3:0", "4-4:0"}));
  auto outcome = compact_search_index(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_EQ(documents(), 4u);
  EXPECT_EQ(found("lantern", book(2, 5)), 1u);
}

TEST_F(IndexRunsTest, AnUnreadableRunIsRemovedAndTheIndexMarkedToBeBuiltAgain) {
  for (int n = 0; n < 2; ++n) write(book(1, n), "lantern " + std::to_string(n));
  handle_.reset();
  const fs::path damaged = index_dir_ / run_dir_name(1, 2, 2, 0);
  fs::remove_all(damaged);
  fs::create_directory(damaged);
  std::ofstream(damaged / "postlist.glass") << std::string("not\0a database", 15);
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  open();
  EXPECT_EQ(runs(1), (std::vector<std::string>{"1-1:0"}));
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_EQ(found("lantern", book(1, 0)), 1u) << "the rest of the index still reads";
  EXPECT_TRUE(*search_rebuild_marker_exists(index_dir_));
  // The next write does not take the removed run's number.
  write(book(1, 2), "lantern two");
  EXPECT_EQ(runs(1), (std::vector<std::string>{"1-1:0", "3-3:0"}));
}

// A pair postings file that cannot be read is never followed: a run's is
// removed with the run, and the index marked to be built again; a shard's,
// whose books are in no other database, has the index built again at once.
TEST_F(IndexRunsTest, DamagedPairPostingsHaveTheIndexBuiltAgain) {
  const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
  const auto flip = [](std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    return bytes;
  };
  // The magic, then a document count of 2^40, with the CRC right.
  const auto huge = [](const std::string&) {
    std::string body = "BQPAIRS1";
    body += std::string(5, '\x80') + '\x20';
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int k = 0; k < 4; ++k) body.push_back(static_cast<char>(crc >> (8 * k)));
    return body;
  };
  // A well-formed file that keeps stored fields, but of other documents
  // than its database holds (as one put beside another database).
  const auto of_others = [](const std::string& bytes) -> std::optional<std::string> {
    auto file = PairFile::parse(bytes);
    if (!file) return std::string();
    PairFileBuilder others;
    for (const uint32_t id : (*file)->docids())
      others.add(id + 1000, *(*file)->length_of(id), {{"ab", 1}}, "fields");
    return others.finish();
  };
  struct Case {
    const char* name;
    bool in_run;
    std::function<std::optional<std::string>(const std::string&)> damage;  // none: removed
  };
  const Case cases[] = {
      {"a run's file cut short", true, cut},
      {"a run's file with a byte changed", true, flip},
      {"a run's file claiming 2^40 documents", true, huge},
      {"a run's file gone", true, [](const std::string&) { return std::nullopt; }},
      {"a shard's file cut short", false, cut},
      {"a shard's file with a byte changed", false, flip},
      {"a shard's file gone", false, [](const std::string&) { return std::nullopt; }},
      {"a run's file of other documents", true, of_others},
      {"a shard's file of other documents", false, of_others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handle_.reset();
    fs::remove_all(index_dir_);
    open();
    write(book(1, 0), "lantern one");
    write(book(1, 1), "lantern two");
    // The shard holds the first book once compacted; the second stands in
    // a run.
    ASSERT_TRUE(compact_search_index(*handle_));
    write(book(1, 1), "lantern again");
    ASSERT_EQ(runs(1).size(), 1u);
    fs::path run_dir;
    {
      auto guard = handle_->index_lock.lock();
      IndexShard& shard = *guard->index->shards[1];
      std::lock_guard<std::mutex> lock(shard.lock);
      run_dir = shard.runs.front().path;
    }
    handle_.reset();
    ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
    const fs::path dir = c.in_run ? run_dir : index_dir_ / shard_dir_name(1);
    const fs::path file = dir / std::string(kPairPostingsFileName);
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(bytes.empty());
    if (const auto damaged = c.damage(bytes)) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << *damaged;
    } else {
      fs::remove(file);
    }
    open();
    EXPECT_TRUE(*search_rebuild_marker_exists(index_dir_));
    if (c.in_run) {
      EXPECT_TRUE(runs(1).empty());
      EXPECT_FALSE(fs::exists(dir));
      EXPECT_EQ(found("lantern", book(1, 0)), 1u) << "the rest of the index still reads";
    } else {
      EXPECT_EQ(documents(), 0u);
      std::ifstream in(index_dir_ / std::string(kRebuildMarkerFileName));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                "damaged pair postings\n");
    }
    write(book(1, 2), "lantern three");
    EXPECT_EQ(found("lantern", book(1, 2)), 1u);
  }
}

// A book whose text draws a graph in spaces and punctuation (a profiler's
// manual) has character pairs as long as the graph: it is written, found,
// read back from disk, merged and compacted like any other.
TEST_F(IndexRunsTest, ABookWithAGraphDrawnInTextIsWrittenFoundAndKept) {
  const std::string graph = testing::drawn_heap_graph(24, 72);
  const std::string b = book(1, 0);
  write(b, "The heap of the harbour lantern program:\n" + graph + "\nwhere the lantern peaks.");
  write(book(1, 1), "lantern two");
  EXPECT_EQ(check_book_search_index(*handle_, b), true);
  EXPECT_EQ(found("harbour lantern", b), 1u);
  EXPECT_EQ(found("lantern peaks", b), 1u);
  // The index opened again reads the files from disk, whole.
  handle_.reset();
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  open();
  EXPECT_FALSE(*search_rebuild_marker_exists(index_dir_));
  EXPECT_EQ(found("lantern peaks", b), 1u);
  ASSERT_TRUE(compact_search_index(*handle_));
  handle_.reset();
  open();
  EXPECT_FALSE(*search_rebuild_marker_exists(index_dir_));
  EXPECT_EQ(found("harbour lantern", b), 1u);
  EXPECT_EQ(found("lantern", book(1, 1)), 1u);
}

// Documents deleted from a shard or a run since their pair postings were
// written are not found by their pairs and do not count in the pairs'
// frequencies: the hits are those the index gives once compacted, which
// leaves them out of its files.
TEST_F(IndexRunsTest, DeletedDocumentsLeaveThePairsAsTheCompactionWould) {
  const std::vector<std::string> queries = {"灯塔", "港口灯塔", "灯塔守护", "守护"};
  const auto listing = [&] {
    std::string out;
    for (const std::string& q : queries) {
      TextSearchRequest r;
      r.query = q;
      r.limit = 20;
      auto hits = search_text_chunks(*handle_, r);
      EXPECT_TRUE(hits);
      if (hits) out += testing::hits_listing(q, *hits);
    }
    return out;
  };
  for (int n = 0; n < 6; ++n) {
    std::vector<SearchIndexDocument> chunks;
    for (uint32_t c = 0; c < 3; ++c)
      chunks.push_back(book_chunk(book(n % 2, n), 0, c,
                                  n % 3 == 0 ? "港口灯塔守护着夜里的船" : "灯塔在远处，守护无言"));
    ASSERT_TRUE(index_book_search_documents(*handle_, book(n % 2, n), chunks));
  }
  ASSERT_TRUE(compact_search_index(*handle_));
  // Deleted from the shards: one book written again, one removed.
  write(book(0, 0), "没有那个词");
  ASSERT_TRUE(remove_book_from_search_index(*handle_, book(1, 1)));
  // Deleted from a run: a book written in a run, then again.
  write(book(0, 40), "港口灯塔");
  write(book(0, 40), "灯塔");
  const std::string standing = listing();
  EXPECT_EQ(test_support::hits_in_book(*handle_, "港口灯塔", book(0, 0)), 0u);
  EXPECT_EQ(test_support::hits_in_book(*handle_, "灯塔", book(1, 1)), 0u);
  EXPECT_EQ(test_support::hits_in_book(*handle_, "港口", book(0, 40)), 0u);
  ASSERT_TRUE(compact_search_index(*handle_));
  EXPECT_EQ(listing(), standing);
}

TEST_F(IndexRunsTest, WritesThatMeetAtAShardShareOneRunAndTheLastOfABookWins) {
  std::shared_ptr<OpenSearchIndex> index = handle_->index_lock.lock()->index;
  IndexShard& shard = *index->shards[3];
  const std::string a = book(3, 0), b = book(3, 1);
  std::vector<std::future<Status>> writes;
  {
    // While the shard is busy, three writes queue for it.
    std::unique_lock<std::mutex> busy(shard.lock);
    const auto queue = [&](const std::string& owner, const std::string& text) {
      writes.push_back(std::async(std::launch::async, [&, owner, text] {
        return index_book_search_documents(*handle_, owner, {book_chunk(owner, 0, 0, text)});
      }));
      for (size_t queued = writes.size();;) {
        {
          std::lock_guard<std::mutex> waiting(shard.waiting_lock);
          if (shard.waiting.size() == queued) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    queue(a, "first lantern");
    queue(b, "harbour");
    queue(a, "second quay");
  }
  for (auto& w : writes) EXPECT_TRUE(w.get());
  EXPECT_EQ(runs(3), (std::vector<std::string>{"1-1:0"}));
  EXPECT_EQ(found("lantern", a), 0u);
  EXPECT_EQ(found("quay", a), 1u);
  EXPECT_EQ(found("harbour", b), 1u);
  EXPECT_EQ(documents(), 2u);
}

// The lanes of a batch: the books of one shard go into one run, whichever
// lane comes first, and each is found as soon as its own write returns; a
// lane that writes nothing holds nobody up; and the batch is served by
// however many threads serve it, one as well as several.
TEST_F(IndexRunsTest, TheBooksOfABatchShareARunForEachShard) {
  struct Lane {
    std::string book;  // empty: the lane ends without a write
    std::string text;
  };
  for (const size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(threads);
    const std::string round = std::to_string(threads);
    const std::vector<Lane> lanes = {{book(0, 0), "anchor" + round},  {book(2, 0), "bollard" + round},
                                     {"", ""},                         {book(0, 1), "capstan" + round},
                                     {book(2, 1), "davit" + round},    {book(0, 2), "ensign" + round}};
    const std::vector<std::string> runs_before[] = {runs(0), runs(2)};
    // The reloads that bring the readers up: one for each run at most, not
    // one for each book, since the books of a run come back together.
    std::atomic<size_t> reloads{0};
    handle_->index_lock.lock()->index->reload_step_check = [&] { ++reloads; };
    std::vector<size_t> found_after_write(lanes.size());
    BookWriteBatch batch(lanes.size(), [&](size_t k) {
      if (lanes[k].book.empty()) return;
      EXPECT_TRUE(index_book_search_documents(*handle_, lanes[k].book,
                                              {book_chunk(lanes[k].book, 0, 0, lanes[k].text)}));
      found_after_write[k] = found(lanes[k].text, lanes[k].book);
    });
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back([&] { batch.serve(); });
    batch.serve();
    for (std::thread& t : helpers) t.join();
    // One run more in each shard written, none in the others.
    EXPECT_EQ(runs(0).size(), runs_before[0].size() + 1);
    EXPECT_EQ(runs(2).size(), runs_before[1].size() + 1);
    EXPECT_TRUE(runs(1).empty());
    handle_->index_lock.lock()->index->reload_step_check = nullptr;
    EXPECT_GE(reloads.load(), 1u);
    EXPECT_LE(reloads.load(), 2u);
    for (size_t k = 0; k < lanes.size(); ++k) {
      if (lanes[k].book.empty()) continue;
      EXPECT_EQ(found_after_write[k], 1u) << lanes[k].book;
      EXPECT_EQ(found(lanes[k].text, lanes[k].book), 1u) << lanes[k].book;
    }
  }
  EXPECT_EQ(documents(), 5u);

  // A batch whose waiting text is over its bound lets the books waiting go
  // on without the lanes still to come: on one thread, the first book is
  // written, and searchable, before the second lane begins.
  const std::string early = book(0, 3), late = book(0, 4);
  bool early_found_first = false;
  BookWriteBatch bounded(
      2,
      [&](size_t k) {
        if (k == 0) {
          EXPECT_TRUE(
              index_book_search_documents(*handle_, early, {book_chunk(early, 0, 0, "gunwale")}));
          return;
        }
        early_found_first = found("gunwale", early) == 1;
        EXPECT_TRUE(
            index_book_search_documents(*handle_, late, {book_chunk(late, 0, 0, "fathom")}));
      },
      /*held_bytes=*/1);
  bounded.serve();
  EXPECT_TRUE(early_found_first);
  EXPECT_EQ(found("fathom", late), 1u);
}

// The reload after a book's write is left out only while no shard counted
// a change since the readers were last brought up and no reload left them
// unsure: a change made without one (here a merge of the shard's runs) is
// brought up by the next.
TEST_F(IndexRunsTest, AReloadAfterAWriteIsLeftOutOnlyWhenNothingChanged) {
  write(book(0, 0), "lantern");
  write(book(0, 1), "harbour");
  {
    auto guard = handle_->index_lock.lock();
    OpenSearchIndex& index = *guard->index;
    size_t reloads = 0;
    index.reload_step_check = [&] { ++reloads; };
    const std::vector<fs::path> before = index.reader_paths;
    ASSERT_TRUE(reload_reader_if_changed(index));
    EXPECT_EQ(reloads, 0u);
    // A reload that stopped part-way: the next one opens the readers anew.
    index.readers_unsure = true;
    ASSERT_TRUE(reload_reader_if_changed(index));
    EXPECT_FALSE(index.readers_unsure);
    {
      IndexShard& shard = *index.shards[0];
      std::lock_guard<std::mutex> lock(shard.lock);
      auto merged = merge_shard_runs(shard, index);
      ASSERT_TRUE(merged && *merged);
    }
    EXPECT_EQ(index.reader_paths, before);
    ASSERT_TRUE(reload_reader_if_changed(index));
    EXPECT_NE(index.reader_paths, before);
    EXPECT_EQ(index.reader_paths, current_reader_paths(index));
    index.reload_step_check = nullptr;
  }
  EXPECT_EQ(runs(0).size(), 1u);
  EXPECT_EQ(found("lantern", book(0, 0)), 1u);
  EXPECT_EQ(found("harbour", book(0, 1)), 1u);
}

// Runs found damaged when a run of indexing ends and the runs left standing
// are merged fail that merge as damage of the index, which has the index
// built again, where the merge was only logged and every later one met the
// same runs. The runs stay as they were and the other shards are merged; a
// merge refused for another cause (a full disk) is no damage.
TEST_F(IndexRunsTest, StandingRunsFoundDamagedFailTheirMergeAsDamage) {
  const auto cut = [](const fs::path& file) { fs::resize_file(file, 0); };
  // Each block's bytes changed, the file's size kept: a structure that
  // makes no sense rather than one cut short.
  const auto scramble = [](const fs::path& file) {
    std::string bytes(fs::file_size(file), '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(0x5a ^ (k * 31));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* name;
    std::string table;  // of the shard's first run
    std::function<void(const fs::path&)> damage;
    bool full_disk;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"a run's postings cut to nothing", "postlist.glass", cut, false, true},
      {"a run's term lists cut to nothing", "termlist.glass", cut, false, true},
      {"a run's postings scrambled", "postlist.glass", scramble, false, true},
      {"the merged run cannot be put in place", "", nullptr, true, false},
  };
  FullDiskEnv disk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk.refused = nullptr;
    handle_.reset();
    fs::remove_all(index_dir_);
    open(disk);
    write(book(0, 0), "lantern zero");
    write(book(0, 1), "lantern one");
    write(book(1, 0), "lantern other");
    write(book(1, 1), "lantern another");
    ASSERT_EQ(runs(0).size(), 2u);
    if (c.damage) {
      fs::path first;
      {
        auto guard = handle_->index_lock.lock();
        first = guard->index->shards[0]->runs.front().path;
      }
      c.damage(first / c.table);
    }
    if (c.full_disk)
      disk.refused = [](std::string_view name) { return name.starts_with("run-0-"); };
    ASSERT_FALSE(search_index_compaction_due(*handle_));

    ::testing::internal::CaptureStderr();
    auto outcome = compact_search_index_if_due(*handle_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome) << log;
    EXPECT_EQ(is_index_damaged_error(outcome.error()), c.damaged) << outcome.error().chain();
    EXPECT_NE(log.find("Search index runs"), std::string::npos) << log;
    EXPECT_EQ(runs(0), (std::vector<std::string>{"1-1:0", "2-2:0"}));
    EXPECT_EQ(runs(1), (std::vector<std::string>{"1-2:0"}));
    EXPECT_EQ(found("lantern", book(1, 1)), 1u) << "the merged shard is read";
    for (const std::string& dir : run_dirs()) EXPECT_FALSE(dir.starts_with("unfinished-")) << dir;
  }
  handle_.reset();
}

// Every document of a shard's newest run by its id: stored data, then each
// term with its count and positions.
std::vector<std::string> newest_run_documents(SearchIndexHandle& handle, size_t shard,
                                              Xapian::rev* revision) {
  auto guard = handle.index_lock.lock();
  IndexShard& s = *guard->index->shards[shard];
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.runs.empty()) return {};
  *revision = s.runs.back().revision;
  const Xapian::Database db(s.runs.back().path.string());
  std::vector<std::string> out;
  for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
    const Xapian::Document doc = db.get_document(*id);
    std::string line =
        fmt::format("{} {}", *id, test_support::stored_data_in(db, s.runs.back().path, *id));
    for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
      line += fmt::format(" {}:{}@", *t, t.get_wdf());
      for (auto p = t.positionlist_begin(); p != t.positionlist_end(); ++p)
        line += fmt::format("{},", *p);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// A book of more than a slice's text is built and committed a slice at a
// time into its run, and must end as the very run one commit of it all
// makes: the same ids, terms, counts, positions and stored data.
TEST_F(IndexRunsTest, ABookWrittenInSlicesHoldsTheSameDocumentsAsOneWrittenWhole) {
  struct Case {
    const char* name;
    int chunks;
    // The chunk changed when the book is written a second time, if any.
    int rewritten;
    // Commits of the book's (last) run with four chunks to a slice.
    Xapian::rev commits;
  };
  const Case cases[] = {
      {"fewer chunks than a slice", 3, -1, 1},
      {"exactly a slice", 4, -1, 1},
      {"several slices, the last one short", 10, -1, 3},
      {"a chunk in a later slice replaced", 10, 9, 3},
  };
  constexpr size_t kChunkBytes = 48;
  const auto chunks = [&](const std::string& b, int count, int rewritten) {
    std::vector<SearchIndexDocument> docs;
    for (int k = 0; k < count; ++k) {
      std::string text = fmt::format("harbour lantern {} quay {}", k, k == rewritten ? "tide" : "");
      text.resize(kChunkBytes, ' ');
      docs.push_back(book_chunk(b, static_cast<uint32_t>(k / 3), static_cast<uint32_t>(k), text));
    }
    return docs;
  };
  auto whole = create_search_index_handle(root_ / "whole", Env::default_env());
  whole->index_lock.lock()->index->write_slice_bytes = SIZE_MAX;
  handle_->index_lock.lock()->index->write_slice_bytes = 4 * kChunkBytes;
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Case& t = cases[c];
    SCOPED_TRACE(t.name);
    const std::string b = book(2, static_cast<int>(c));
    for (SearchIndexHandle* h : {handle_.get(), whole.get()}) {
      ASSERT_TRUE(index_book_search_documents(*h, b, chunks(b, t.chunks, -1)));
      if (t.rewritten >= 0)
        ASSERT_TRUE(index_book_search_documents(*h, b, chunks(b, t.chunks, t.rewritten)));
    }
    Xapian::rev sliced_commits = 0, whole_commits = 0;
    const auto sliced_docs = newest_run_documents(*handle_, 2, &sliced_commits);
    EXPECT_EQ(sliced_docs.size(), static_cast<size_t>(t.chunks));
    EXPECT_EQ(sliced_docs, newest_run_documents(*whole, 2, &whole_commits));
    EXPECT_EQ(sliced_commits, t.commits);
    EXPECT_EQ(whole_commits, 1u);
    EXPECT_EQ(found("lantern", b), static_cast<size_t>(t.chunks));
    EXPECT_EQ(found("tide", b), t.rewritten >= 0 ? 1u : 0u);
  }
}

// A compaction copies the index from outside its locks, while books go on
// being written: the runs it reads stay on disk while it reads them, even
// once a write merged them away, and go at the first reload after it.
TEST_F(IndexRunsTest, RunsACompactionsCopyReadsStayOnDiskUntilItIsDoneWithThem) {
  for (int n = 0; n < 7; ++n) write(book(2, n), "lantern " + std::to_string(n));
  auto outcome = compact_search_index(*handle_, [&](std::string_view step) -> Status {
    if (step != "copy") return {};
    // The eighth run of the shard merges the seven the copy reads with it.
    const std::string b = book(2, 7);
    BQ_CHECK(index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, "lantern 7")}));
    EXPECT_EQ(runs(2), (std::vector<std::string>{"1-8:1"}));
    for (uint32_t n = 1; n <= 7; ++n)
      EXPECT_TRUE(fs::exists(index_dir_ / run_dir_name(2, n, n, 0))) << n;
    return {};
  });
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_FALSE(outcome->compacted);
  write(book(0, 0), "harbour");
  EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-0-1-1-0", "run-2-1-8-1"}));
  for (int n = 0; n < 8; ++n) EXPECT_EQ(found("lantern", book(2, n)), 1u) << n;
}

// A run whose directory goes from under the index fails neither the next
// write of its shard nor any later one, nor the readers: it leaves the
// shard's runs, the rest is found, and the index is marked to be built
// again, since its books are in no other database.
TEST_F(IndexRunsTest, ARunGoneFromUnderTheIndexFailsNoLaterWrite) {
  for (int n = 0; n < 3; ++n) write(book(1, n), "lantern " + std::to_string(n));
  ASSERT_EQ(runs(1), (std::vector<std::string>{"1-1:0", "2-2:0", "3-3:0"}));
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  fs::remove_all(index_dir_ / run_dir_name(1, 2, 2, 0));

  for (int n = 3; n < 6; ++n) {
    const std::string b = book(1, n);
    auto written = index_book_search_documents(*handle_, b, {book_chunk(b, 0, 0, "lantern")});
    EXPECT_TRUE(written) << written.error().chain();
  }
  write(book(0, 0), "harbour");
  EXPECT_EQ(runs(1), (std::vector<std::string>{"1-1:0", "3-3:0", "4-4:0", "5-5:0", "6-6:0"}));
  for (int n : {0, 2, 3, 4, 5}) EXPECT_EQ(found("lantern", book(1, n)), 1u) << n;
  EXPECT_EQ(found("lantern", book(1, 1)), 0u);
  EXPECT_EQ(found("harbour", book(0, 0)), 1u);
  EXPECT_TRUE(*search_rebuild_marker_exists(index_dir_));
}

// A write that throws while the index lock is held (an allocation refused
// while a large book is held in memory) fails that book alone: the lock is
// not left poisoned, the readers half brought up to date are opened anew,
// and the next book is written and found, as is the first.
TEST_F(IndexRunsTest, AWriteThatThrowsInsideTheIndexLockFailsAloneAndTheNextOneIsWritten) {
  {
    auto guard = handle_->index_lock.lock();
    guard->index->reload_step_check = [thrown = false]() mutable {
      if (!std::exchange(thrown, true)) throw std::bad_alloc();
    };
  }
  const std::string first = book(2, 0), second = book(2, 1);
  Status failed = Status();
  EXPECT_NO_THROW(
      failed = index_book_search_documents(*handle_, first, {book_chunk(first, 0, 0, "lantern")}));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(handle_->index_lock.is_poisoned());
  write(second, "harbour");
  EXPECT_EQ(found("harbour", second), 1u);
  EXPECT_EQ(found("lantern", first), 1u);
  EXPECT_EQ(documents(), 2u);
}

// A run that cannot be put in place (the disk is full) fails its book's
// write alone: nothing unfinished stays behind, the rest of the index is
// read as before, the book is not in the index (so its job is not ended
// and it is indexed again), and once there is room again it is written and
// found.
TEST_F(IndexRunsTest, ARunThatCannotBePutInPlaceFailsItsBookAndLeavesTheIndexReadable) {
  FullDiskEnv disk;
  handle_.reset();
  open(disk);
  const std::string kept = book(1, 0), refused = book(1, 1);
  write(kept, "harbour lantern");
  disk.refused = [](std::string_view name) { return name.starts_with("run-"); };
  auto written =
      index_book_search_documents(*handle_, refused, {book_chunk(refused, 0, 0, "lantern")});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().chain().find("No space left on device"), std::string::npos)
      << written.error().chain();
  EXPECT_EQ(disk.refusals, 1);
  EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-1-1-1-0"}));
  EXPECT_EQ(found("lantern", kept), 1u);
  EXPECT_EQ(found("lantern", refused), 0u);
  EXPECT_EQ(check_book_search_index(*handle_, refused), false);

  disk.refused = nullptr;
  write(refused, "lantern again");
  EXPECT_EQ(found("lantern", refused), 1u);
  EXPECT_EQ(found("lantern", kept), 1u);
  handle_.reset();
  open();
  EXPECT_EQ(found("lantern", refused), 1u);
  EXPECT_EQ(found("lantern", kept), 1u);
}

// Documents the index cannot hold fail their write with a code of their
// own, which tells them from a fault of the index or the disk, and leave
// nothing behind; the index takes other writes as before.
TEST_F(IndexRunsTest, DocumentsTheIndexCannotHoldFailTheirWriteAsRefused) {
  const std::string kept = book(1, 0), other = book(1, 1);
  write(kept, "harbour lantern");
  {
    auto guard = handle_->index_lock.lock();
    OpenSearchIndex& index = *guard->index;
    const std::string data = encode_stored_fields(book_chunk(other, 0, 0, "lantern"));
    const BuiltDocument good = rebuild_search_document(index, data);
    BuiltDocument bad = rebuild_search_document(index, data);
    // Longer than any term Xapian takes.
    bad.add_term(std::string(search_fields(index).content->prefix) + std::string(300, 'x'));
    const std::vector<std::string> none;
    const std::vector<const BuiltDocument*> good_docs = {&good}, bad_docs = {&bad};
    IndexShard& shard = *index.shards[1];
    std::lock_guard<std::mutex> lock(shard.lock);
    auto st = write_shard_run(shard, index.path, *index.env,
                              {{&none, &good_docs, nullptr}, {&none, &bad_docs, nullptr}});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kDocumentsRefusedCode) << st.error().chain();
    EXPECT_EQ(run_dirs(), (std::vector<std::string>{"run-1-1-1-0"}));
    EXPECT_TRUE(write_shard_run(shard, index.path, *index.env, {{&none, &good_docs, nullptr}}));
  }
  {
    auto guard = handle_->index_lock.lock();
    ASSERT_TRUE(reload_reader(*guard->index));
  }
  EXPECT_EQ(found("lantern", kept), 1u);
  EXPECT_EQ(found("lantern", other), 1u);
  EXPECT_EQ(documents(), 2u);
}

// A merge of runs that cannot be put in place leaves the runs it would
// have merged as they were: the book that made it due is written and every
// book is found.
TEST_F(IndexRunsTest, AMergeThatCannotBePutInPlaceLeavesTheRunsItWouldHaveMerged) {
  FullDiskEnv disk;
  handle_.reset();
  open(disk);
  disk.refused = [](std::string_view name) { return name.ends_with("-1"); };
  for (size_t n = 0; n < kRunsPerMerge; ++n) write(book(2, static_cast<int>(n)), "lantern");
  EXPECT_EQ(disk.refusals, 1);
  EXPECT_EQ(runs(2).size(), kRunsPerMerge);
  EXPECT_EQ(run_dirs().size(), kRunsPerMerge);
  for (size_t n = 0; n < kRunsPerMerge; ++n)
    EXPECT_EQ(found("lantern", book(2, static_cast<int>(n))), 1u) << n;
}

}  // namespace
}  // namespace bq::search
