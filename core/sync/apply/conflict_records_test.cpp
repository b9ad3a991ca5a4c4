/*
 * Drives the conflict recorder and the tag comparison against a test database and reads the stored
 * rows back as text. Each test builds pulled records in memory, records them with hand-picked
 * local snapshots and times, and compares columns joined into strings, so a changed value or row
 * shows up as a string difference. The joined lists follow rowid, which makes the order of the
 * recording calls part of what is expected. The last test turns to parking a folder membership
 * until its folder is there.
 */
#include "core/sync/apply/conflict_records.h"

#include <gtest/gtest.h>

#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

domain::CloudBookmarkEntry bookmark() {
  domain::CloudBookmarkEntry b;
  b.uuid = "bm1";
  b.book_uuid = "b1";
  b.cfi = "epubcfi(/6/2)";
  b.created_at = 1;
  b.updated_at = 5;
  b.device_id = "dev";
  return b;
}

domain::CloudBookTagEntry tag() {
  domain::CloudBookTagEntry t;
  t.uuid = "tg1";
  t.book_uuid = "b1";
  t.name = "Sci-Fi";
  t.normalized_name = "sci-fi";
  t.created_at = 1;
  t.updated_at = 5;
  t.device_id = "dev";
  return t;
}

class ConflictRecordsTest : public local_state::test_support::LocalStateTest {
 protected:
  // Joins the rows into one string, oldest rowid first through the inner query. The ifnull
  // matters: in SQL a NULL operand makes the whole concatenation NULL, and group_concat skips
  // NULLs, so a row without a book would vanish from the list. An empty table gives "".
  std::string conflicts() {
    return text(
               "SELECT group_concat(entity_type || '|' || entity_uuid || '|' || "
               "ifnull(book_uuid, 'NULL') || '|' || local_snapshot_json || '|' || policy || "
               "'|' || status || '|' || created_at || '|' || updated_at, ' ') FROM "
               "(SELECT * FROM cloud_sync_conflicts ORDER BY rowid)")
        .value_or("");
  }
};

TEST_F(ConflictRecordsTest, CollisionsWithAnotherLocalEntityAreAlwaysStored) {
  // "{}" agrees with every object, so without care the collision would be
  // taken for an agreeing pair and dropped.
  ASSERT_TRUE(record_entry_conflict(conn_, "bm1", "{}", bookmark(), kNaturalKeyConflict, 10));
  // The tag names book "b1", yet its row is expected with NULL, because the recorder leaves the
  // book out for tags.
  ASSERT_TRUE(record_entry_conflict(conn_, "tg1", "{}", tag(), kNormalizedNameConflict, 10));
  EXPECT_EQ(conflicts(),
            "bookmark|bm1|b1|{}|natural_key_collision|open|10|10 "
            "book_tag|tg1|NULL|{}|normalized_name_mismatch|open|10|10");
  // Optional fields the bookmark never set are written as explicit nulls, not left out.
  EXPECT_EQ(*text("SELECT remote_snapshot_json FROM cloud_sync_conflicts WHERE entity_type = "
                  "'bookmark'"),
            R"x({"uuid":"bm1","book_uuid":"b1","cfi":"epubcfi(/6/2)","href":null,)x"
            R"x("chapter_label":null,"text_snapshot":null,"percentage":null,"created_at":1,)x"
            R"x("updated_at":5,"deleted_at":null,"device_id":"dev"})x");
}

TEST_F(ConflictRecordsTest, RecordingAgainRefreshesTheSamePairAndKeepsAnotherBesideIt) {
  ASSERT_TRUE(record_entry_conflict(conn_, "bm1", R"({"cfi":"a"})", bookmark(),
                                    kSameTimestampConflict, 10));
  // Both snapshots and the policy are as before, so the first row is refreshed: created_at stays
  // 10 and updated_at moves to 15.
  ASSERT_TRUE(record_entry_conflict(conn_, "bm1", R"({"cfi":"a"})", bookmark(),
                                    kSameTimestampConflict, 15));
  // A changed remote cfi, together with another local snapshot, makes a different pair of
  // versions, which gets its own row with both times at 20.
  auto newer = bookmark();
  newer.cfi = "epubcfi(/6/4)";
  ASSERT_TRUE(
      record_entry_conflict(conn_, "bm1", R"({"cfi":"b"})", newer, kSameTimestampConflict, 20));
  EXPECT_EQ(conflicts(),
            R"(bookmark|bm1|b1|{"cfi":"a"}|same_timestamp_content_mismatch|open|10|15 )"
            R"(bookmark|bm1|b1|{"cfi":"b"}|same_timestamp_content_mismatch|open|20|20)");
}

TEST_F(ConflictRecordsTest, LocalSnapshotComparisonIgnoresTheDeviceAndMissingMembers) {
  struct Case {
    const char* local;
    bool matches;
  };
  // Only members present on both sides count. The first snapshot differs in device_id and lacks
  // book_uuid and the times, the second also lacks normalized_name, and both still match; "SciFi"
  // against "Sci-Fi" does not.
  const Case cases[] = {
      {R"({"uuid":"tg1","name":"Sci-Fi","normalized_name":"sci-fi","device_id":"other"})", true},
      {R"({"uuid":"tg1","name":"Sci-Fi"})", true},
      {R"({"uuid":"tg1","name":"SciFi"})", false},
  };
  for (const Case& c : cases) {
    auto matches = book_tag_matches_local_snapshot(c.local, tag());
    // This checks that the comparison succeeded at all; the answer itself is the dereferenced
    // value below.
    ASSERT_TRUE(matches) << c.local;
    EXPECT_EQ(*matches, c.matches) << c.local;
  }
  // Unreadable JSON comes back as an error, not as "does not match", so a caller can tell the two
  // apart.
  auto broken = book_tag_matches_local_snapshot("{oops", tag());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "parse local snapshot");
  // The recorder parses the snapshot on a path of its own, hence the other label in the message.
  // The failure must leave no row behind.
  auto recorded = record_entry_conflict(conn_, "tg1", "{oops", tag(), kSameTimestampConflict, 1);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message, "parse left snapshot");
  EXPECT_EQ(conflicts(), "");
}

TEST_F(ConflictRecordsTest, NoteAndConversationConflictsNameTheRelatedBook) {
  // related_book_uuid stays unset here, so the row is stored without a book.
  domain::CloudNoteBlockEntry block;
  block.block_uuid = "k1";
  block.note_uuid = "n1";
  block.block_type = "text";
  block.payload_json = "{}";
  block.updated_at = 5;
  ASSERT_TRUE(record_entry_conflict(conn_, "k1", R"({"block_type":"quote"})", block,
                                    "same_timestamp_content_mismatch", 9));
  EXPECT_EQ(text("SELECT coalesce(book_uuid, 'none') || ' ' || entity_type || ' ' || policy || "
                 "' ' || status FROM cloud_sync_conflicts"),
            "none note_block same_timestamp_content_mismatch open");
  EXPECT_EQ(
      text("SELECT remote_snapshot_json FROM cloud_sync_conflicts"),
      R"({"block_uuid":"k1","note_uuid":"n1","related_book_uuid":null,"block_type":"text","payload_json":"{}","sort_order":0,"created_at":0,"updated_at":5,"deleted_at":null,"device_id":""})");
  // The changed block is another remote version, so a second row joins the first even though the
  // local snapshot is the same.
  block.related_book_uuid = "b1";
  block.block_type = "image";
  ASSERT_TRUE(record_entry_conflict(conn_, "k1", R"({"block_type":"quote"})", block,
                                    "same_timestamp_content_mismatch", 10));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts"), 2);
  // The expected text is "b1", 10 and 10 run together; the WHERE clause leaves out the first row,
  // which has no book.
  EXPECT_EQ(text("SELECT book_uuid || created_at || updated_at FROM cloud_sync_conflicts "
                 "WHERE book_uuid IS NOT NULL"),
            "b11010");
  // The same pair again refreshes its row and its book.
  ASSERT_TRUE(record_entry_conflict(conn_, "k1", R"({"block_type":"quote"})", block,
                                    "same_timestamp_content_mismatch", 11));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts"), 2);

  domain::CloudAskBookThreadEntry thread;
  thread.uuid = "t1";
  thread.title = "same";
  thread.device_id = "remote-device";
  // The two sides differ only in the device and in members the local snapshot lacks, so they
  // agree: the call succeeds but stores nothing.
  ASSERT_TRUE(record_entry_conflict(conn_, "t1",
                                    R"({"uuid":"t1","title":"same","device_id":"mine"})", thread,
                                    "same_timestamp_content_mismatch", 11));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = "
                    "'ask_book_thread'"),
            0);

  domain::CloudAskBookMessageEntry message;
  // An empty string is not JSON and fails to parse, unlike "{}", which is a readable object
  // without members.
  auto empty =
      record_entry_conflict(conn_, "m1", "", message, "same_timestamp_content_mismatch", 12);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "parse left snapshot");
}

TEST_F(ConflictRecordsTest, EachKindIsStoredUnderItsEntityTypeWithTheBookItNames) {
  domain::CloudHighlightEntry highlight;
  highlight.book_uuid = "b2";
  domain::CloudTranslationBlockEntry translation;
  translation.book_uuid = "b3";
  domain::CloudBookFolderEntry folder;
  domain::CloudBookFolderMembershipEntry membership;
  membership.book_uuid = "b4";
  domain::CloudNoteEntry note;
  note.related_book_uuid = "b5";
  domain::CloudNoteBlockEntry block;
  domain::CloudAskBookThreadEntry thread;
  thread.related_book_uuid = "b6";
  domain::CloudAskBookMessageEntry message;
  message.related_book_uuid = "b7";
  // The local updated_at of -1 differs from the remote one, so the pair is not dropped as
  // agreeing. All ten records share the uuid "e" and still get ten rows, because the entity type
  // tells them apart.
  const auto record = [&](const auto& remote) {
    ASSERT_TRUE(record_entry_conflict(conn_, "e", R"({"updated_at":-1})", remote,
                                      kSameTimestampConflict, 3));
  };
  record(bookmark());
  record(highlight);
  record(translation);
  record(tag());
  record(folder);
  record(membership);
  record(note);
  record(block);
  record(thread);
  record(message);
  // The three NULLs have different causes: a tag's book is left out on purpose, a folder has none,
  // and this note block's related book was not set.
  EXPECT_EQ(text("SELECT group_concat(entity_type || '=' || ifnull(book_uuid, 'NULL'), ' ') FROM "
                 "(SELECT * FROM cloud_sync_conflicts ORDER BY rowid)"),
            "bookmark=b1 highlight=b2 translation_block=b3 book_tag=NULL book_folder=NULL "
            "book_folder_membership=b4 note=b5 note_block=NULL ask_book_thread=b6 "
            "ask_book_message=b7");
}

TEST_F(ConflictRecordsTest, MembershipDeferralWaitsForTheFolderAsItsParent) {
  domain::CloudBookFolderMembershipEntry membership;
  membership.book_uuid = "b1";
  membership.folder_uuid = "f1";
  membership.updated_at = 7;
  membership.device_id = "dev";
  // The membership is keyed by its book, so "b1" is passed as both the entity and the book. The
  // parent pair names folder "f1", and 7 comes back as remote_version.
  ASSERT_TRUE(defer_remote_folder_membership(
      conn_, "b1", "b1", ParkedRecordParent{"book_folder", "f1"}, 7, membership, 100));
  EXPECT_EQ(
      *text("SELECT scope || '|' || entity_type || '|' || entity_uuid || '|' || book_uuid "
            "|| '|' || parent_entity_type || '|' || parent_entity_uuid || '|' || "
            "remote_version || '|' || payload_json FROM cloud_sync_deferred_remote_records"),
      R"(structured|book_folder_membership|b1|b1|book_folder|f1|7|)"
      R"({"book_uuid":"b1","folder_uuid":"f1","updated_at":7,"deleted_at":null,"device_id":"dev"})");
}

}  // namespace
}  // namespace bq::sync::apply
