/*
 * Builds a small index in a temporary directory, compacts it or arranges by hand what a cut-short
 * compaction leaves, and compares what the index holds and answers before and after. An
 * IndexPicture is the measure: equal pictures mean the same documents, terms and hits. The step
 * callback of compact_search_index serves twice, to fail a compaction at a chosen step and to
 * write to the index while a copy is pending. The recovery test never compacts; it copies whole
 * index directories into place and opens a handle on them, so the handle must be closed before
 * each rearrangement.
 */
#include "core/search/index_compaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "core/search/index_operations.h"
#include "core/search/query_engine.h"
#include "core/search/search_test_support.h"
#include "core/search/stored_data.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

namespace fs = std::filesystem;
using test_support::book_chunk;
using test_support::note_text;
using ::testing::HasSubstr;

// The last word comes with the book "late", which some tests add, so its hits tell an index with
// that book from one without it.
const std::vector<std::string> kQueries = {"river",      "quick brown fox", "关系数据库",
                                           "lighthouse", "salt pepper",     "zeppelin"};

// Everything the index holds and gives: each document's shard and id there
// with its stored data (a document in a run of the shard has the id it
// keeps when the run is merged into it), each term with its frequency, and
// the hits of every query.
struct IndexPicture {
  std::vector<std::tuple<size_t, Xapian::docid, std::string>> documents;
  // Frequencies are totals over all shards and runs, so merging a run into its shard leaves them
  // as they were.
  std::vector<std::pair<std::string, Xapian::doccount>> terms;
  // One listing per query, joined in the order of kQueries.
  std::string hits;
  bool operator==(const IndexPicture&) const = default;
};

IndexPicture picture(SearchIndexHandle& handle) {
  IndexPicture p;
  {
    auto guard = handle.index_lock.lock();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing index is
    // recorded as a failure here and an empty picture is returned.
    EXPECT_TRUE(guard->index);
    if (!guard->index) return p;
    Xapian::Database& db = guard->index->reader;
    // A Xapian reader stays at the revision it was opened at until it is reopened.
    db.reopen();
    const auto& parts = guard->index->reader.shards();
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string name = guard->index->reader_paths[k].filename().string();
      // A run's name carries its shard's number right after "run-", and stoul stops at the first
      // character that is no digit. Any other database takes its place in the list as its shard
      // number, which needs the shards to stand first there and in order.
      const size_t shard = name.starts_with("run-") ? std::stoul(name.substr(4)) : k;
      std::string kept;
      for (auto it = parts[k].postlist_begin(""); it != parts[k].postlist_end(""); ++it)
        p.documents.emplace_back(
            shard, *it,
            stored_data_of(parts[k], guard->index->reader.pair_files()[k].get(), *it, kept));
    }
    // Runs are visited apart from their shards, so before a compaction the documents come in
    // another order than after it; sorting by shard, id and data removes that difference.
    std::sort(p.documents.begin(), p.documents.end());
    for (auto it = db.allterms_begin(); it != db.allterms_end(); ++it)
      p.terms.emplace_back(*it, it.get_termfreq());
  }
  // The block above has released the index lock by now; the searches go through the handle.
  for (const std::string& q : kQueries) {
    TextSearchRequest r;
    r.query = q;
    auto hits = search_text_chunks(handle, r);
    // A failed search becomes a line of the picture, so it shows up as a difference from a picture
    // in which the query worked.
    p.hits += hits ? testing::hits_listing(q, *hits) : "failed " + q + "\n";
  }
  return p;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

class IndexCompactionTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handle_ = create_search_index_handle(index_dir_);
    // Replaced and removed books leave free space in the tables behind.
    std::mt19937 rng(7);
    // One generator runs through all the books, so a book's text depends on those made before it;
    // changing the order or the count changes the later ones.
    for (int b = 0; b < 12; ++b) {
      auto docs = testing::generated_book(b, rng);
      ASSERT_TRUE(index_book_search_documents(*handle_, docs.front().book_uuid, docs));
    }
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "en",
        {book_chunk("en", 0, 0, "The quick brown fox jumps over the lazy dog near the river."),
         book_chunk("en", 1, 0, "Nothing here is about animals, only about salt & pepper.")}));
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "zh", {book_chunk("zh", 0, 0, "我们在北京大学学习关系数据库系统的设计。")}));
    // The same book again with one chunk's text changed: the new documents take the place of the
    // old.
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "en",
        {book_chunk("en", 0, 0, "The quick brown fox jumps over the lazy dog near the river bank."),
         book_chunk("en", 1, 0, "Nothing here is about animals, only about salt & pepper.")}));
    ASSERT_TRUE(remove_book_from_search_index(*handle_, "book-0003"));
    ASSERT_TRUE(index_note_search_documents(
        *handle_, "n1", {note_text("n1", "en", "A lighthouse by the quick river.")}));
  }

  fs::path compacting() const { return compacting_dir_of(index_dir_); }
  fs::path replaced() const { return replaced_dir_of(index_dir_); }

  size_t hits_in_book(const std::string& query, const std::string& book) {
    return test_support::hits_in_book(*handle_, query, book);
  }

  // The index still takes writes and finds them.
  void expect_writable() {
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "late", {book_chunk("late", 0, 0, "A zeppelin drifted over the harbour.")}));
    EXPECT_EQ(hits_in_book("zeppelin drifted", "late"), 1u);
  }

  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(IndexCompactionTest, SwapKeepsEveryDocumentTermAndHitAndTheMarkerFiles) {
  // Written before the compaction, since Xapian's compact writes only its own tables: this file
  // reaches the new directory only through copy_own_files.
  ASSERT_TRUE(write_search_rebuild_marker(index_dir_, "pending note batch\n"));
  const IndexPicture before = picture(*handle_);
  // Two empty pictures would compare equal and prove nothing.
  ASSERT_FALSE(before.documents.empty());

  auto outcome = compact_search_index(*handle_);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->compacted) << outcome->skipped;
  EXPECT_LT(outcome->bytes_after, outcome->bytes_before);

  EXPECT_EQ(picture(*handle_), before);
  // After an exchange the old index sits at the compacting path, after two renames at the replaced
  // path; both must be gone whichever way the swap went.
  EXPECT_FALSE(fs::exists(compacting()));
  EXPECT_FALSE(fs::exists(replaced()));
  EXPECT_EQ(read_file(index_dir_ / std::string(kSchemaVersionFileName)),
            std::to_string(kSearchSchemaVersion));
  EXPECT_EQ(read_file(index_dir_ / std::string(kRebuildMarkerFileName)), "pending note batch\n");
  expect_writable();

  // A handle opened afresh finds the compacted index as it is.
  const IndexPicture after_write = picture(*handle_);
  // Closed first on its own: in a plain assignment the new handle would be made while the old one
  // still had the index open.
  handle_.reset();
  handle_ = create_search_index_handle(index_dir_);
  EXPECT_EQ(picture(*handle_), after_write);
}

// A compacted copy that reads as damaged once swapped in is no damage of
// the old index, put back in its place: the failure does not say the index
// is damaged, which would have it emptied and built again.
TEST_F(IndexCompactionTest, AFailureAtAnyStepLeavesTheOldIndexInUse) {
  struct Case {
    std::string step;
    Error error;
  };
  // "copy" fails before the fresh directory is made, "compact" once the copies are written, "swap"
  // with the index locked but nothing moved, and "open" after the swap, so that swap_back has to
  // run.
  const std::vector<Case> cases = {
      {"copy", Error("disk full")},
      {"compact", Error("disk full")},
      {"swap", Error("disk full")},
      {"open", Error("disk full")},
      {"open", Error(std::string(kIndexDamagedCode), "Error reading block 3: got end of file")},
  };
  // The cases share one index, each starting from what the failure before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + ": " + c.error.message);
    const IndexPicture before = picture(*handle_);
    const std::vector<std::string> files = names_in(index_dir_);
    ::testing::internal::CaptureStderr();
    auto outcome = compact_search_index(*handle_, [&](std::string_view at) -> Status {
      if (at == c.step) return fail(c.error);
      return {};
    });
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().chain(), HasSubstr(c.error.message));
    // For the last case the compaction makes a new error from the chain's words alone, so the
    // message is still found while the code is gone.
    EXPECT_FALSE(is_index_damaged_error(outcome.error()));
    EXPECT_EQ(names_in(index_dir_), files);
    EXPECT_FALSE(fs::exists(compacting()));
    EXPECT_FALSE(fs::exists(replaced()));
    EXPECT_EQ(picture(*handle_), before);
  }
  expect_writable();
}

TEST_F(IndexCompactionTest, AWriteDuringTheCopyDropsTheCopy) {
  auto outcome = compact_search_index(*handle_, [&](std::string_view at) -> Status {
    // At this step the copy is written and the index lock is free. From "swap" on, the compaction
    // holds the index lock and the shards' locks, so a write must not be made there.
    if (at == "compact") {
      return index_book_search_documents(
          *handle_, "meanwhile", {book_chunk("meanwhile", 0, 0, "A lighthouse keeper's quokka.")});
    }
    return {};
  });
  // A dropped copy is a success with a reason in skipped, not an error.
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_FALSE(outcome->compacted);
  EXPECT_THAT(outcome->skipped, HasSubstr("changed"));
  EXPECT_FALSE(fs::exists(compacting()));
  EXPECT_EQ(hits_in_book("quokka", "meanwhile"), 1u);
}

TEST_F(IndexCompactionTest, IsDueOnceTheWritesAreAQuarterOfTheIndex) {
  // Over 4,000 documents held, so that a quarter of them is more than the
  // least that is compacted for.
  std::vector<SearchIndexDocument> many;
  for (uint32_t i = 0; i < 4000; ++i) many.push_back(book_chunk("many", i, 0, "word"));
  ASSERT_TRUE(index_book_search_documents(*handle_, "many", many));
  // Written to runs, they count until a compaction takes them in.
  EXPECT_TRUE(search_index_compaction_due(*handle_));
  // Empties the runs: the larger of documents_written and the runs' count decides, so documents
  // left in runs would hide the small values set below.
  ASSERT_TRUE(compact_search_index(*handle_));
  uint64_t held = 0;
  {
    auto guard = handle_->index_lock.lock();
    held = guard->index->reader.get_doccount();
  }
  struct Case {
    uint64_t written;
    bool due;
  };
  // With 4,101 held, 1,024 written is not due, as 4 * 1,024 = 4,096 falls short, while (4,101 + 3)
  // / 4 = 1,026 gives 4,104 and is due. Both are above kCompactionMinDocuments, so it is the
  // quarter that decides between them.
  for (const Case c : {Case{0, false}, Case{kCompactionMinDocuments - 1, false},
                       Case{held / 4 - 1, false}, Case{(held + 3) / 4, true}, Case{held, true}}) {
    {
      // Held in a block of its own, because search_index_compaction_due takes the same lock.
      auto guard = handle_->index_lock.lock();
      guard->index->documents_written = c.written;
    }
    EXPECT_EQ(search_index_compaction_due(*handle_), c.due) << c.written << " of " << held;
  }
  // The last case left documents_written equal to held, so this call compacts rather than merging
  // runs.
  auto outcome = compact_search_index_if_due(*handle_);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->compacted);
  // The compacted index starts counting again.
  EXPECT_FALSE(search_index_compaction_due(*handle_));
}

// What a compaction cut short at each point leaves on disk, and the index
// that opening finds afterwards.
TEST_F(IndexCompactionTest, OpeningRecoversFromEveryHalfSwap) {
  const IndexPicture old_picture = picture(*handle_);
  // A second index, with one book more, stands for the compacted copy.
  const fs::path other = root_ / "other";
  // Closed so that the directory is copied with no writer open on it.
  handle_.reset();
  fs::copy(index_dir_, other, fs::copy_options::recursive);
  {
    auto h = create_search_index_handle(other);
    ASSERT_TRUE(index_book_search_documents(
        *h, "late", {book_chunk("late", 0, 0, "A zeppelin drifted over the harbour.")}));
  }
  // Each case deletes the index directory, so the old index is put back from this copy.
  const fs::path old_copy = root_ / "old";
  fs::copy(index_dir_, old_copy, fs::copy_options::recursive);

  enum class Found { kOld, kNew };
  struct Case {
    std::string name;
    // Runs with none of the three directories present and makes those the case needs.
    std::function<void()> arrange;
    Found found;
  };
  const auto put = [](const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
  };
  const std::vector<Case> cases = {
      {"copy half written",
       [&] {
         put(old_copy, index_dir_);
         fs::create_directories(compacting());
         write_file(compacting() / "postlist.glass", "partial");
       },
       Found::kOld},
      {"copy written, not swapped",
       [&] {
         put(old_copy, index_dir_);
         // Even a whole copy is dropped here: recovery goes by which path holds an index, not by
         // how complete the copy is.
         put(other, compacting());
       },
       Found::kOld},
      {"exchanged, old not yet removed",
       [&] {
         put(other, index_dir_);
         put(old_copy, compacting());
       },
       Found::kNew},
      {"old renamed aside, copy not yet in place",
       [&] {
         // Nothing is at the index path, so the replaced directory is renamed back before the copy
         // is removed.
         put(old_copy, replaced());
         put(other, compacting());
       },
       Found::kOld},
      {"old renamed aside, an empty index directory made meanwhile",
       [&] {
         put(old_copy, replaced());
         fs::create_directories(index_dir_);
         // A directory with only the marker does not count as an index. The marker is copied into
         // the replaced directory before this one is removed, and so survives the rename.
         write_file(index_dir_ / std::string(kRebuildMarkerFileName), "pending note batch\n");
       },
       Found::kOld},
      {"copy in place, old not yet removed",
       [&] {
         put(other, index_dir_);
         put(old_copy, replaced());
       },
       Found::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {index_dir_, compacting(), replaced()}) fs::remove_all(p);
    c.arrange();
    // Noted before opening, which may remove this directory and put another in its place.
    const bool marker_written = fs::exists(index_dir_ / std::string(kRebuildMarkerFileName));
    ::testing::internal::CaptureStderr();
    handle_ = create_search_index_handle(index_dir_);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(compacting()));
    EXPECT_FALSE(fs::exists(replaced()));
    const IndexPicture found = picture(*handle_);
    if (c.found == Found::kOld) {
      EXPECT_EQ(found, old_picture);
    } else {
      EXPECT_NE(found, old_picture);
      EXPECT_THAT(found.hits, HasSubstr("zeppelin"));
    }
    if (marker_written) EXPECT_TRUE(marker_present());
    // The next case deletes the directories this handle has open.
    handle_.reset();
  }
}

}  // namespace
}  // namespace bq::search
