#include "core/sync/apply/structured_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

using namespace domain;

class StructuredRecordsTest : public local_state::test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One'), ('b2', 'Two')");
  }
  Result<StructuredPullSummary> apply(const domain::StructuredScopeEntries& page,
                                      int64_t now = 1000) {
    return apply_structured_records(conn_, page, now);
  }
};

CloudBookTagEntry tag(std::string uuid, std::string name, std::string normalized,
                      int64_t updated_at) {
  CloudBookTagEntry t;
  t.uuid = std::move(uuid);
  t.book_uuid = "b1";
  t.name = std::move(name);
  t.normalized_name = std::move(normalized);
  t.created_at = 1;
  t.updated_at = updated_at;
  t.device_id = "dev-a";
  return t;
}

CloudBookTtsProgressEntry tts(std::string book, int64_t updated_at, std::string locator) {
  CloudBookTtsProgressEntry p;
  p.uuid = book;
  p.book_uuid = std::move(book);
  p.section_index = 2;
  p.locator = std::move(locator);
  p.updated_at = updated_at;
  p.device_id = "dev-a";
  return p;
}

TEST_F(StructuredRecordsTest, BookmarksOfAMissingBookAreParkedAndTheBookListedOnce) {
  domain::StructuredScopeEntries page;
  for (const char* uuid : {"bm1", "bm2"}) {
    CloudBookmarkEntry b;
    b.uuid = uuid;
    b.book_uuid = "absent";
    b.cfi = std::string("cfi-") + uuid;
    b.updated_at = 10;
    page.bookmarks.push_back(b);
  }
  auto summary = apply(page);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->skipped_missing_books, 2);
  EXPECT_EQ(summary->missing_book_uuids, std::vector<std::string>{"absent"});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE scope = "
                    "'structured' AND entity_type = 'bookmark' AND book_uuid = 'absent' AND "
                    "parent_entity_type IS NULL AND remote_version = 10"),
            2);
}

TEST_F(StructuredRecordsTest, TagsFollowTheirNormalisedNameAndTakeOverANaturalKey) {
  exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('local-tag', 'b1', 'Sea', 'sea', 1, 5, 'synced')");
  domain::StructuredScopeEntries mismatch;
  mismatch.tags = {tag("t-bad", "Ocean", "sea", 50)};
  for (int pull = 0; pull < 2; ++pull) {
    auto summary = apply(mismatch);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->conflicts, 1);
    EXPECT_EQ(summary->applied_book_tags, 0);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'book_tag' "
                    "AND policy = 'normalized_name_mismatch' AND status = 'open' AND "
                    "local_snapshot_json = '{}' AND book_uuid IS NULL"),
            1);

  // Same book and normalised name under another uuid, newer: the row takes
  // the remote uuid.
  domain::StructuredScopeEntries newer;
  newer.tags = {tag("remote-tag", "Sea", "sea", 60)};
  auto summary = apply(newer);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->applied_book_tags, 1);
  EXPECT_EQ(summary->library_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT uuid || '/' || updated_at || '/' || sync_status FROM book_tags"),
            "remote-tag/60/synced");
}

TEST_F(StructuredRecordsTest, AFolderDeletedRemotelyDetachesItsMembershipsUnlessChangedLater) {
  exec(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, sync_status) VALUES "
      "('f1', 'Shelf', 1, 10, 'synced')");
  exec(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, sync_status) "
      "VALUES ('b1', 'f1', 20, 'pending'), ('b2', 'f1', 80, 'pending')");
  CloudBookFolderEntry folder;
  folder.uuid = "f1";
  folder.name = "Shelf";
  folder.created_at = 1;
  folder.updated_at = 50;
  folder.deleted_at = 50;
  domain::StructuredScopeEntries page;
  page.folders = {folder};
  auto summary = apply(page);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->applied_book_folders, 1);
  EXPECT_TRUE(summary->library_structure_changed);
  EXPECT_EQ(text("SELECT COALESCE(folder_uuid, '-') || '/' || updated_at || '/' || deleted_at || "
                 "'/' || sync_status FROM book_folder_memberships WHERE book_uuid = 'b1'"),
            "-/50/50/synced");
  EXPECT_EQ(text("SELECT COALESCE(folder_uuid, '-') || '/' || updated_at || '/' || deleted_at || "
                 "'/' || sync_status FROM book_folder_memberships WHERE book_uuid = 'b2'"),
            "-/80/50/pending");

  // A membership into the deleted folder waits for the folder to be live.
  CloudBookFolderMembershipEntry membership;
  membership.book_uuid = "b1";
  membership.folder_uuid = "f1";
  membership.updated_at = 90;
  domain::StructuredScopeEntries into_deleted;
  into_deleted.folder_memberships = {membership};
  auto parked = apply(into_deleted);
  ASSERT_TRUE(parked) << parked.error().display();
  EXPECT_EQ(parked->missing_book_uuids, std::vector<std::string>{"f1"});
  EXPECT_EQ(text("SELECT parent_entity_type || ':' || parent_entity_uuid || ':' || entity_uuid "
                 "FROM cloud_sync_deferred_remote_records"),
            "book_folder:f1:b1");
}

TEST_F(StructuredRecordsTest, ReadAloudProgressKeepsTheGreaterVersionAndChecksItsIdentity) {
  struct Case {
    const char* name;
    const char* local;  // SQL values of (locator, cleared, updated_at), or null: no row
    CloudBookTtsProgressEntry remote;
    const char* expected;  // locator/cleared/updated_at/sync_status
    int64_t applied;
    int64_t local_newer;
  };
  auto tombstone = tts("b1", 40, "x");
  tombstone.deleted_at = 45;
  const std::vector<Case> cases = {
      {"tombstone without a row is written cleared", nullptr, tombstone, "x/1/45/synced", 1, 0},
      {"remote newer", "('loc-a', 0, 30)", tts("b1", 40, "loc-b"), "loc-b/0/40/synced", 1, 0},
      {"remote older", "('loc-a', 0, 30)", tts("b1", 20, "loc-b"), "loc-a/0/30/pending", 0, 1},
      {"tie, remote greater", "('loc-a', 0, 30)", tts("b1", 30, "loc-b"), "loc-b/0/30/synced", 1,
       0},
      {"tie, local greater", "('loc-c', 0, 30)", tts("b1", 30, "loc-b"), "loc-c/0/30/pending", 0,
       1},
      {"tie, same content", "('loc-b', 0, 30)", tts("b1", 30, "loc-b"), "loc-b/0/30/synced", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_tts_progress");
    exec("DELETE FROM cloud_sync_queue");
    if (c.local) {
      exec(std::string("INSERT INTO book_tts_progress (book_uuid, section_index, locator, cleared, "
                       "updated_at, sync_status) SELECT 'b1', 2, column1, column2, column3, "
                       "'pending' FROM (VALUES ") +
           c.local + ")");
      exec("UPDATE book_tts_progress SET sync_status = 'synced'");
    }
    domain::StructuredScopeEntries page;
    page.tts_progress = {c.remote};
    auto summary = apply(page);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(text("SELECT locator || '/' || cleared || '/' || updated_at || '/' || sync_status "
                   "FROM book_tts_progress"),
              c.expected);
    EXPECT_EQ(summary->applied_tts_progress, c.applied);
    EXPECT_EQ(summary->skipped_local_newer, c.local_newer);
    if (c.local_newer) {
      EXPECT_EQ(summary->local_newer_keys, std::vector<std::string>{"book_tts_progress:b1"});
    }
  }

  domain::StructuredScopeEntries bad;
  bad.tts_progress = {tts("b1", 10, "a")};
  bad.tts_progress[0].uuid = "other";
  auto refused = apply(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid TTS progress identity");
}

TEST_F(StructuredRecordsTest, ATranslationBlockUnderANewUuidTakesOverItsNaturalKeyWhenNewer) {
  exec(
      "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, "
      "translated_text, status, created_at, updated_at, sync_status) VALUES ('local-block', "
      "'b1', 'rev1', 'fr', 1, 0, 2, 'hash', 'Hello', 'Salut', 'done', 1, 10, 'synced')");
  CloudTranslationBlockEntry remote;
  remote.uuid = "remote-block";
  remote.book_uuid = "b1";
  remote.source_revision = "rev1";
  remote.target_locale = "fr";
  remote.section_index = 1;
  remote.block_index = 2;
  remote.source_text_hash = "hash";
  remote.source_text = "Hello";
  remote.translated_text = "Bonjour";
  remote.status = "done";
  remote.prompt_version = 1;
  remote.created_at = 1;

  // Older: the local row wins under its own uuid.
  remote.updated_at = 5;
  domain::StructuredScopeEntries older;
  older.translation_blocks = {remote};
  auto kept = apply(older);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->local_newer_keys, std::vector<std::string>{"translation_block:local-block"});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = "
                    "'translation_block' AND entity_uuid = 'b1:local-block'"),
            1);

  remote.updated_at = 20;
  domain::StructuredScopeEntries newer;
  newer.translation_blocks = {remote};
  auto taken = apply(newer);
  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(taken->applied_translation_blocks, 1);
  EXPECT_EQ(taken->translation_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT uuid || '/' || translated_text || '/' || sync_status FROM "
                 "book_translation_blocks"),
            "remote-block/Bonjour/synced");
}

TEST_F(StructuredRecordsTest, HighlightsFollowTheConflictRule) {
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at, sync_status) VALUES ('h1', 'b1', 'reader', 'cfi-1', 'words', "
      "'yellow', 1, 50, 'synced')");
  CloudHighlightEntry base;
  base.uuid = "h1";
  base.book_uuid = "b1";
  base.source_type = "reader";
  base.cfi_range = "cfi-1";
  base.text = "words";
  base.color = "yellow";
  base.created_at = 1;
  base.updated_at = 50;
  base.device_id = "other-device";

  // Equal apart from the device: nothing is applied and nothing conflicts.
  domain::StructuredScopeEntries same;
  same.highlights = {base};
  auto equal = apply(same);
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->applied_highlights + equal->conflicts + equal->skipped_local_newer, 0);

  auto other = base;
  other.text = "other words";
  domain::StructuredScopeEntries tie;
  tie.highlights = {other};
  for (int pull = 0; pull < 2; ++pull) {
    auto summary = apply(tie, 1000 + pull);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->conflicts, 1);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'highlight' "
                    "AND policy = 'same_timestamp_content_mismatch' AND status = 'open' AND "
                    "book_uuid = 'b1'"),
            1);
  EXPECT_EQ(text("SELECT text FROM book_highlights WHERE uuid = 'h1'"), "words");

  // Same second, remote deleted and local live: the tombstone is written.
  auto deleted = base;
  deleted.deleted_at = 50;
  domain::StructuredScopeEntries deletion;
  deletion.highlights = {deleted};
  auto summary = apply(deletion);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->applied_highlights, 1);
  EXPECT_EQ(summary->highlight_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(integer("SELECT deleted_at FROM book_highlights WHERE uuid = 'h1'"), 50);

  // A colour that is no colour ends the batch.
  auto bad = base;
  bad.uuid = "h2";
  bad.cfi_range = "cfi-2";
  bad.color = "not a colour";
  domain::StructuredScopeEntries refused;
  refused.highlights = {bad};
  EXPECT_FALSE(apply(refused));
}

}  // namespace
}  // namespace bq::sync::apply
