/*
 * Drives the on-disk index through its life in a real temporary directory: creation, reopening
 * under different version files, a contended writer lock, note batches and a reset. Tests act
 * through a handle, then check both the handle's locked state and the raw marker and version
 * files. Reopening depends on the earlier handle being gone, since an open index keeps the writer
 * lock. A fresh index leaves a rebuild marker of its own, so tests about later markers remove that
 * one first.
 */
#include "core/search/search_index_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::search {
namespace {

using test_support::book_chunk;
using test_support::stored_doc_ids;

class SearchIndexStoreTest : public test_support::TempDirTest {
 protected:
  // Returns the file's text untrimmed, so a test sees whether the store rewrote it or left it
  // alone.
  std::string version_text() const {
    return read_file(index_dir_ / std::string(kSchemaVersionFileName));
  }
  std::string marker_text() const {
    return read_file(index_dir_ / std::string(kRebuildMarkerFileName));
  }
};

// The guard is a temporary that ends with the return statement, so the caller can take the index
// lock again straight away.
bool is_open(SearchIndexHandle& h) { return h.index_lock.lock()->index != nullptr; }

TEST_F(SearchIndexStoreTest, FreshDirectoryGetsIndexVersionAndNewIndexMarker) {
  auto handle = create_search_index_handle(index_dir_);
  EXPECT_TRUE(is_open(*handle));
  EXPECT_EQ(version_text(), "10");
  EXPECT_EQ(marker_text(), "new index\n");
  for (size_t k = 0; k < kSearchIndexShards; ++k) {
    EXPECT_TRUE(std::filesystem::exists(index_dir_ / shard_dir_name(k) /
                                        std::string(kIndexPresenceFileName)));
  }
  // The presence files lie in the shard directories and not in the index directory itself, which
  // is what tells this layout from the unsplit one.
  EXPECT_TRUE(holds_search_index(index_dir_));
  EXPECT_FALSE(holds_unsplit_search_index(index_dir_));
}

// Each case builds an index with one document, closes it, swaps the version file and opens it
// again; the document count then shows whether the index was kept or emptied.
TEST_F(SearchIndexStoreTest, VersionFileDecidesWhetherAnExistingIndexIsKept) {
  struct Case {
    const char* version;  // nullptr: file missing
    bool kept;
  };
  // Surrounding white space, leading zeros and one plus sign still read as 10; another number, a
  // missing or empty file, trailing letters and a minus sign do not.
  const Case cases[] = {{" 10\n", true},  {"010", true}, {"+10", true}, {"9", false},
                        {nullptr, false}, {"10a", false}, {"-10", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "(missing)");
    // Without this, the version file left by the previous case would decide how the first open
    // below behaves.
    std::filesystem::remove_all(index_dir_);
    {
      // The inner scope closes this handle before the second open, which would otherwise find the
      // writer lock busy.
      auto handle = create_search_index_handle(index_dir_);
      ASSERT_TRUE(index_book_search_documents(*handle, "b1", {book_chunk("b1", 0, 0, "hello")}));
    }
    // The fresh index left its "new index" marker; once it is gone, a marker seen after the reopen
    // can only come from that reopen.
    ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
    if (c.version) {
      write_file(index_dir_ / std::string(kSchemaVersionFileName), c.version);
    } else {
      std::filesystem::remove(index_dir_ / std::string(kSchemaVersionFileName));
    }
    auto handle = create_search_index_handle(index_dir_);
    ASSERT_TRUE(is_open(*handle));
    if (c.kept) {
      EXPECT_FALSE(marker_present());
      EXPECT_EQ(stored_doc_ids(*handle).size(), 1u);
      // A kept index keeps its version file byte for byte: " 10\n" is accepted but not rewritten
      // as "10".
      EXPECT_EQ(version_text(), c.version);
    } else {
      EXPECT_EQ(marker_text(), "schema migration\n");
      EXPECT_EQ(version_text(), "10");
      EXPECT_TRUE(stored_doc_ids(*handle).empty());
    }
  }
}

TEST(SchemaVersionText, ParsesOnlyUnsignedDecimalTen) {
  EXPECT_TRUE(schema_version_matches("10"));
  EXPECT_TRUE(schema_version_matches("\t10 \r\n"));
  EXPECT_TRUE(schema_version_matches("0010"));
  // 4294967306 is 2^32 + 10, which would pass as 10 if the value wrapped to 32 bits, and the
  // twenty nines do not fit in 64 bits either. White space is trimmed only at the ends, so "+ 10"
  // and "1 0" fail.
  for (const char* bad :
       {"", "+", "9", "10.0", "-10", "4294967306", "99999999999999999999", "+ 10", "10 10", "1 0"})
    EXPECT_FALSE(schema_version_matches(bad)) << bad;
}

TEST_F(SearchIndexStoreTest, SecondOpenFindsTheWriterLockBusyUntilTheFirstCloses) {
  auto first = create_search_index_handle(index_dir_);
  ASSERT_TRUE(is_open(*first));
  auto second = create_search_index_handle(index_dir_);
  {
    // The guard lives in its own block because ensure_search_index_available takes the same lock.
    auto state = second->index_lock.lock();
    ASSERT_EQ(state->index, nullptr);
    EXPECT_TRUE(state->lock_busy);
    EXPECT_TRUE(is_lock_busy_text(state->reason)) << state->reason;
  }
  // A busy lock is a successful result that asks for a retry in one second, not an error.
  auto retry = ensure_search_index_available(*second);
  ASSERT_TRUE(retry) << retry.error().display();
  ASSERT_TRUE(std::holds_alternative<SearchIndexRetryAfter>(*retry));
  EXPECT_EQ(std::get<SearchIndexRetryAfter>(*retry).seconds.count(), 1);
  EXPECT_EQ(std::get<SearchIndexRetryAfter>(*retry).nanos.count(), 0);

  // Dropping the first handle frees the writer lock, and the next call opens the index within the
  // second handle, with no new handle needed.
  first.reset();
  auto ready = ensure_search_index_available(*second);
  ASSERT_TRUE(ready) << ready.error().display();
  EXPECT_TRUE(std::holds_alternative<SearchIndexReady>(*ready));
  EXPECT_TRUE(is_open(*second));
}

TEST_F(SearchIndexStoreTest, IndexWithoutAFieldIsIncompatibleAndNotRetried) {
  std::filesystem::create_directories(index_dir_);
  {
    // Makes an index of the old layout by hand, its database directly in the directory, whose
    // recorded field list lacks content_ngram. The block closes the database so that its write
    // lock is free for the open below.
    Xapian::WritableDatabase db(index_dir_.string(), Xapian::DB_CREATE_OR_OPEN);
    std::string names;
    for (const auto& f : build_search_schema().fields)
      if (f.name != "content_ngram") names += std::string(f.name) + "\n";
    db.set_metadata(kSchemaFieldsMetadataKey, names);
    db.commit();
  }
  // With the current version on file the index is not emptied as outdated, so the open gets as far
  // as the missing field.
  write_file(index_dir_ / std::string(kSchemaVersionFileName), "10");
  auto handle = create_search_index_handle(index_dir_);
  {
    auto state = handle->index_lock.lock();
    EXPECT_EQ(state->index, nullptr);
    EXPECT_EQ(state->reason, "search index cache is incompatible");
    EXPECT_FALSE(state->lock_busy);
  }
  auto ensured = ensure_search_index_available(*handle);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().display(),
            "search index is unavailable: search index cache is incompatible");
  // The incompatible index is refused but left on disk, not reset.
  EXPECT_TRUE(std::filesystem::exists(index_dir_ / std::string(kIndexPresenceFileName)));
}

TEST_F(SearchIndexStoreTest, PoisonedIndexLockIsRefusedWithItsMessage) {
  auto handle = create_search_index_handle(index_dir_);
  handle->index_lock.poison();
  auto ensured = ensure_search_index_available(*handle);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().display(),
            "search index lock poisoned: poisoned lock: another task failed inside");
  // The index lock is still poisoned here, yet the error names the batch state.
  handle->batch_lock.poison();
  auto batch = mark_search_rebuild_required(handle);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), "note batch state poisoned");
}

TEST_F(SearchIndexStoreTest, NoteBatchesRemoveOnlyTheirOwnMarkerAndOnlyWhenAllSucceed) {
  auto handle = create_search_index_handle(index_dir_);
  // Batches remove only a marker they made, so the one from the fresh index must go first.
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));

  {  // Overlapping batches that all succeed: the marker goes with the last.
    auto a = mark_search_rebuild_required(handle);
    auto b = mark_search_rebuild_required(handle);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(marker_text(), "pending note batch\n");
    a->finish(true);
    EXPECT_TRUE(marker_present());
    b->finish(true);
    EXPECT_FALSE(marker_present());
  }
  {  // One failure keeps it past the end of the run.
    auto a = mark_search_rebuild_required(handle);
    auto b = mark_search_rebuild_required(handle);
    ASSERT_TRUE(a && b);
    // The failure comes first and the success last, which shows that the failure is remembered
    // until the run ends. The marker left here is the earlier marker of the next block.
    a->finish(false);
    b->finish(true);
    EXPECT_TRUE(marker_present());
  }
  {  // An earlier marker is never removed by batches; a dropped batch fails.
    auto c = mark_search_rebuild_required(handle);
    ASSERT_TRUE(c);
    c->finish(true);
    EXPECT_TRUE(marker_present());
    // Clears the way for the dropped batch to make its own marker, so that its presence afterwards
    // comes from that batch's failure.
    ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
    { auto dropped = mark_search_rebuild_required(handle); }
    EXPECT_TRUE(marker_present());
  }
}

TEST_F(SearchIndexStoreTest, BatchOverANewIndexMarkerRewritesItButKeepsIt) {
  auto handle = create_search_index_handle(index_dir_);
  ASSERT_EQ(marker_text(), "new index\n");
  auto batch = mark_search_rebuild_required(handle);
  ASSERT_TRUE(batch);
  // The new text is not among the opened-empty reasons, so search_rebuild_marker_says_opened_empty
  // no longer holds for this index.
  EXPECT_EQ(marker_text(), "pending note batch\n");
  batch->finish(true);
  EXPECT_TRUE(marker_present());
}

TEST_F(SearchIndexStoreTest, ResetRemovesTheDirectoryContentAndRecreatesIt) {
  std::filesystem::create_directories(index_dir_ / "sub");
  write_file(index_dir_ / "sub" / "x", "x");
  ASSERT_TRUE(reset_search_index_directory(index_dir_));
  EXPECT_TRUE(std::filesystem::is_directory(index_dir_));
  EXPECT_TRUE(std::filesystem::is_empty(index_dir_));
  // The second reset starts with nothing to clear and has to create the missing parent directories
  // as well.
  std::filesystem::remove_all(root_);
  ASSERT_TRUE(reset_search_index_directory(index_dir_));
  EXPECT_TRUE(std::filesystem::is_directory(index_dir_));
}

}  // namespace
}  // namespace bq::search
