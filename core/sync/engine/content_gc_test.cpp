/*
 * Tests content references, the marking of retired objects and the later review of those marks.
 * The first tests pass hand-built records straight to content_reference_set. The ContentRetirement
 * tests run an engine over an in-memory store: they put objects there, retire them or record
 * candidates, and then read the candidate list back. start() comes first in each of them, since it
 * precedes every use of the engine and its stores.
 */
#include "core/sync/engine/content_gc.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/sync/engine/own_log_test_support.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedChangeRecord;
using records::CloudSyncScope;

// A cover path ends in exactly 64 hex digits; the retirement test varies this length and alphabet
// to get paths refused.
const std::string kCover = "Brindlequay/v3/objects/covers/b1/" + std::string(64, 'a');

// Wraps an encoded entry in a change record. The times exist both in the entry and in the record,
// so callers pass the same deletion time to both.
template <class Entry>
CloudFileBackedChangeRecord record_of(CloudSyncScope scope, std::string type, std::string uuid,
                                      const Entry& entry, int64_t updated_at,
                                      std::optional<int64_t> deleted_at = std::nullopt) {
  CloudFileBackedChangeRecord r;
  r.scope = scope;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.updated_at = updated_at;
  r.deleted_at = deleted_at;
  r.payload.value = records::entry_to_value(entry);
  return r;
}

CloudFileBackedChangeRecord book_file(std::string uuid, std::string path,
                                      std::optional<int64_t> deleted_at = std::nullopt) {
  records::CloudBookFileCatalogEntry e;
  e.uuid = uuid;
  e.book_uuid = "b-" + uuid;
  e.cloud_path = path;
  e.sha256 = std::string(64, '1');
  e.uploaded_at = 10;
  e.deleted_at = deleted_at;
  return record_of(CloudSyncScope::Catalog, "book_file", uuid, e, 10, deleted_at);
}

// The uuid is fixed, so two calls give two versions of the same font and not two fonts.
CloudFileBackedChangeRecord font(std::string path, int64_t at, std::optional<int64_t> deleted_at) {
  domain::CloudUserFontEntry e;
  e.uuid = "f1";
  e.cloud_path = path;
  e.updated_at = at;
  e.deleted_at = deleted_at;
  return record_of(CloudSyncScope::Account, "user_font", "f1", e, at, deleted_at);
}

TEST(ContentReferences, OnlyLiveEntriesNameContent) {
  const std::vector<CloudFileBackedChangeRecord> records = {
      book_file("a", "Brindlequay/v3/objects/books/live.epub"),
      book_file("b", "Brindlequay/v3/objects/books/gone.epub", 20),
      // Same time, one live and one deleted: the deletion wins.
      font("Brindlequay/v3/objects/fonts/f.ttf", 30, std::nullopt),
      font("Brindlequay/v3/objects/fonts/f.ttf", 0, 30),
  };
  // The deleted font has an update time of 0, so it is its deletion time of 30 that ties with the
  // live version's 30. Neither the font nor the deleted book file leaves a path behind.
  EXPECT_EQ(content_reference_set(records).value(),
            std::set<std::string>{"Brindlequay/v3/objects/books/live.epub"});
}

TEST(ContentReferences, DefaultCoverImagesAreNamedAndABadValueEndsTheReview) {
  domain::CloudSettingEntry setting;
  setting.key = "library.default_cover.v1";
  setting.value = R"({"images":[{"sha256":")" + std::string(64, 'b') +
                  R"(","size_bytes":3,"cloud_path":"Brindlequay/v3/objects/covers/d/x"}]})";
  setting.updated_at = 5;
  auto record = record_of(CloudSyncScope::Account, "setting", setting.key, setting, 5);
  EXPECT_EQ(content_reference_set({record}).value(),
            std::set<std::string>{"Brindlequay/v3/objects/covers/d/x"});
  setting.value = "not json";
  // One unreadable default cover value fails the whole set instead of giving a smaller one.
  EXPECT_FALSE(content_reference_set(
      {record_of(CloudSyncScope::Account, "setting", setting.key, setting, 6)}));
}

class ContentRetirement : public testing::OwnLogTest {
 protected:
  std::vector<log::objects::CloudFileBackedV3ContentGcCandidate> candidates() {
    // Asking at the largest possible time makes every candidate due, so this lists them all
    // whatever their due time, up to 100.
    return store_->list_due_content_gc_candidates(100, std::numeric_limits<int64_t>::max()).value();
  }
};

TEST_F(ContentRetirement, OnlyContentObjectPathsAreKeptEachOnce) {
  start();
  const std::string book = "Brindlequay/v3/objects/books/x.epub";
  ASSERT_TRUE(memory_->put_immutable(book, "book"));
  ASSERT_TRUE(memory_->put_immutable(kCover, "cover"));
  const std::vector<std::string> references = {
      book,
      "/" + book,
      "Brindlequay/v3/objects/books/a/b.epub",
      "Brindlequay/v3/objects/books",
      "Brindlequay/v3/objects/covers/b1/" + std::string(63, 'a'),
      "Brindlequay/v3/objects/covers/b1/" + std::string(65, 'a'),
      "Brindlequay/v3/objects/covers/b1/" + std::string(63, 'a') + "g",
      "Brindlequay/v3/objects/covers/b1/" + std::string(64, 'A'),
      kCover,
      "Brindlequay/v3/heads/w.json",
      "Brindlequay/v3/transactions/w/00000000000000000001-t1.json",
      "Brindlequay/v3/objects/fonts/missing.ttf",
      "Brindlequay/../etc",
  };
  // Thirteen references shrink to four paths. The one with a leading slash becomes the same path
  // as the plain book and is merged with it; nested, bare-folder, wrong-length, non-hex and
  // non-content paths are refused. Upper-case hex is accepted and sorts before lower case.
  const auto retired = engine_->retire_content_objects(references, now_).value();
  EXPECT_EQ(retired, (std::vector<std::string>{
                         "Brindlequay/v3/objects/books/x.epub",
                         "Brindlequay/v3/objects/covers/b1/" + std::string(64, 'A'),
                         kCover,
                         "Brindlequay/v3/objects/fonts/missing.ttf",
                     }));
  const auto marked = candidates();
  // All four paths are returned, but only the two that exist in storage are marked.
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].path, book);
  EXPECT_EQ(marked[0].eligible_at, now_ + 86400);
  // The stored body "book" is four bytes long.
  EXPECT_EQ(marked[0].marked_size_bytes, 4);
  EXPECT_EQ(marked[0].marked_etag, memory_->stat(book).value()->etag);
  EXPECT_EQ(marked[1].path, kCover);
  // One request for each distinct path, whether or not the object exists.
  EXPECT_EQ(provider_->calls("stat"), 4);
}

TEST_F(ContentRetirement, EligibilitySaturatesNearTheEndOfTime) {
  start();
  ASSERT_TRUE(memory_->put_immutable(kCover, "cover"));
  // Adding a day to the maximum minus 10 would overflow.
  const int64_t late = std::numeric_limits<int64_t>::max() - 10;
  ASSERT_TRUE(engine_->retire_content_objects({kCover}, late));
  EXPECT_EQ(candidates().at(0).eligible_at, std::numeric_limits<int64_t>::max());
}

TEST_F(ContentRetirement, WithoutAStateStoreOnlyThePathsComeBack) {
  start(/*compare_and_swap=*/true, /*with_store=*/false);
  const int before = provider_->calls();
  // The repeated path is still merged, but the method returns before its first request, so the
  // call count stays the same.
  EXPECT_EQ(engine_->retire_content_objects({kCover, kCover}, now_).value(),
            std::vector<std::string>{kCover});
  EXPECT_EQ(provider_->calls(), before);
}

TEST_F(ContentRetirement, AMetadataFailureRecordsNothing) {
  start();
  ASSERT_TRUE(memory_->put_immutable(kCover, "cover"));
  // Paths are looked up in sorted order, so the book comes first and the fault hits the cover.
  // Candidates are recorded in a single call after the last lookup, so a failure on the way
  // records none.
  provider_->add_fault({.operation = "stat", .nth = 2});
  EXPECT_FALSE(
      engine_->retire_content_objects({kCover, "Brindlequay/v3/objects/books/x.epub"}, now_));
  EXPECT_TRUE(candidates().empty());
}

log::objects::CloudFileBackedV3ContentGcCandidate due_candidate(
    const records::CloudFileBackedObjectMetadata& object, int64_t now) {
  // One second before `now`, so the candidate is already due.
  return {object.path, now - 1, object.etag, object.size_bytes, object.updated_at};
}

TEST_F(ContentRetirement, TheReviewDropsWantedGoneAndRewrittenObjectsAndRearmsTheRest) {
  start();
  const std::string wanted = "Brindlequay/v3/objects/books/wanted.epub";
  const std::string gone = "Brindlequay/v3/objects/books/gone.epub";
  const std::string rewritten = "Brindlequay/v3/objects/books/rewritten.epub";
  const std::string unchanged = "Brindlequay/v3/objects/books/unchanged.epub";
  for (const auto& path : {wanted, gone, rewritten, unchanged}) {
    ASSERT_TRUE(memory_->put_immutable(path, "bytes"));
  }
  // Only this path gets a live record; the other three are named by nothing.
  commit({book_file("a", wanted)});
  std::vector<log::objects::CloudFileBackedV3ContentGcCandidate> marked;
  for (const auto& path : {wanted, gone, rewritten, unchanged}) {
    // The marks are taken before the deletion and the rewrite below, so they describe the objects
    // as they were.
    marked.push_back(due_candidate(*memory_->stat(path).value(), now_));
  }
  // Known only by size and time: still the same object.
  marked[3].marked_etag.reset();
  ASSERT_TRUE(store_->record_content_gc_candidates(marked, now_));
  ASSERT_TRUE(memory_->delete_object(gone));
  // The same bytes give the same size, so the rewrite has to be noticed by ETag or modification
  // time.
  ASSERT_TRUE(memory_->put_immutable(rewritten, "bytes"));

  ASSERT_TRUE(engine_->run_v3_maintenance());
  const auto left = candidates();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, unchanged);
  // The maintenance run is not given a time, so the new due time is checked only as a lower bound.
  EXPECT_GE(left[0].eligible_at, now_ + 86400);
  // Marking afresh copies the metadata just read, so the candidate that had lost its ETag has one
  // again.
  EXPECT_EQ(left[0].marked_etag, memory_->stat(unchanged).value()->etag);
  // Being dropped from the list does not remove an object from storage.
  for (const auto& path : {wanted, rewritten, unchanged}) EXPECT_TRUE(stored(path));
}

TEST_F(ContentRetirement, OneReviewLooksAtTheEightSmallestPaths) {
  start();
  std::vector<log::objects::CloudFileBackedV3ContentGcCandidate> marked;
  for (int i = 0; i < 12; ++i) {
    // Two-digit padding makes path order equal number order. None of these objects is stored, so
    // each one reviewed is dropped.
    marked.push_back({fmt::format("Brindlequay/v3/objects/books/{:02}", i), now_ - 1, "e", 1, {}});
  }
  ASSERT_TRUE(store_->record_content_gc_candidates(marked, now_));
  ASSERT_TRUE(engine_->run_v3_maintenance());
  const auto left = candidates();
  // Twelve less the review limit of eight leaves 08 to 11.
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0].path, "Brindlequay/v3/objects/books/08");
}

}  // namespace
}  // namespace bq::sync::engine
