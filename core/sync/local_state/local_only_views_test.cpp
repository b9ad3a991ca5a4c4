/*
 * Checks the local-only questions against a library holding two parallel sets of rows, one for the
 * book bx and one for bs. Excluding bx must turn the answers for its notes, threads, blocks,
 * messages and bookmarks to true and leave those of bs false. The view names are tested without a
 * database.
 */
#include "core/sync/local_state/local_only_views.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class LocalOnlyViewsTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // Uuids ending in x hang from bx and those ending in s from bs, so an expected answer can be
    // read off the key. No book is excluded yet; each test adds that itself.
    exec(
        "INSERT INTO books(uuid, title) VALUES ('bx', 'Kept'), ('bs', 'Synced');"
        "INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) VALUES "
        "('nx', '', 'bx', 1, 1), ('ns', '', 'bs', 1, 1);"
        "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, "
        "updated_at) VALUES ('kx', 'nx', 'paragraph', '{}', 1, 1), "
        "('ks', 'ns', 'paragraph', '{}', 1, 1);"
        "INSERT INTO ask_book_threads(uuid, related_book_uuid, created_at, updated_at) VALUES "
        "('tx', 'bx', 1, 1), ('ts', 'bs', 1, 1);"
        "INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, created_at, "
        "updated_at) VALUES ('mx', 'tx', 'user', '', 1, 1), ('ms', 'ts', 'user', '', 1, 1);"
        "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) VALUES "
        "('bmx', 'bx', 'c', 1, 1), ('bms', 'bs', 'c', 1, 1)");
  }
};

TEST_F(LocalOnlyViewsTest, EntityKeysFollowTheirBook) {
  EXPECT_FALSE(*has_excluded_books(conn_));
  // The same key is true in the table below, which shows that the answer follows the exclusion and
  // not the note.
  EXPECT_FALSE(*is_entity_local_only(conn_, "note:nx"));
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('bx')");
  EXPECT_TRUE(*has_excluded_books(conn_));
  struct Case {
    const char* key;
    bool local_only;
  };
  // Besides the plain pairs, the list covers the edges: an excluded uuid in the device position, a
  // reading position with no device, an unknown bookmark, a key without a colon and an unknown
  // type. All of these must be false.
  const Case cases[] = {
      {"book:bx", true},
      {"book:bs", false},
      {"book_tts_progress:bx", true},
      {"book_folder_membership:bx", true},
      {"reading_position:bx:d1", true},
      {"reading_position:bs:bx", false},
      {"reading_position:bx", false},
      {"bookmark:bmx", true},
      {"bookmark:bms", false},
      {"bookmark:unknown", false},
      {"note:nx", true},
      {"note:ns", false},
      {"note_block:kx", true},
      {"note_block:ks", false},
      {"ask_book_thread:tx", true},
      {"ask_book_message:mx", true},
      {"ask_book_message:ms", false},
      {"bx", false},
      {"shelf:bx", false},
  };
  for (const Case& c : cases) {
    auto answer = is_entity_local_only(conn_, c.key);
    // Stops before the result is dereferenced if the query failed.
    ASSERT_TRUE(answer) << c.key;
    EXPECT_EQ(*answer, c.local_only) << c.key;
  }
}

TEST_F(LocalOnlyViewsTest, ParentAndChildKindsOtherThanNoteMeanThreads) {
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('bx')");
  EXPECT_TRUE(*is_local_only_parent(conn_, "note", "nx"));
  // The uuid belongs to a local-only thread, but kind "note" looks only among notes.
  EXPECT_FALSE(*is_local_only_parent(conn_, "note", "tx"));
  EXPECT_TRUE(*is_local_only_parent(conn_, "thread", "tx"));
  // An unrecognised kind falls through to the thread query and is not an error.
  EXPECT_TRUE(*is_local_only_parent(conn_, "anything", "tx"));
  EXPECT_TRUE(*is_local_only_child(conn_, "note", "kx"));
  EXPECT_TRUE(*is_local_only_child(conn_, "ask_book", "mx"));
  EXPECT_FALSE(*is_local_only_child(conn_, "note", "mx"));
  EXPECT_FALSE(*is_local_only_child(conn_, "thread", "unknown"));
}

// book_folders stays unchanged although book_folder_memberships has a view, so the match is on the
// whole name.
TEST(SyncableViewName, OnlyTheFilteredTablesHaveAView) {
  EXPECT_EQ(syncable_view_name("book_bookmarks"), "syncable_book_bookmarks");
  EXPECT_EQ(syncable_view_name("cloud_book_files"), "syncable_cloud_book_files");
  EXPECT_EQ(syncable_view_name("ask_book_messages"), "syncable_ask_book_messages");
  EXPECT_EQ(syncable_view_name("books"), "books");
  EXPECT_EQ(syncable_view_name("book_folders"), "book_folders");
}

}  // namespace
}  // namespace bq::sync::local_state
