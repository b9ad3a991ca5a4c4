/*
 * These tests run the scope entries on a test database and read back the cursor, the tables and
 * the returned summary. They cover three things: when the cursor moves, that parked records are
 * replayed even if the page itself is held back, and how the keys of the page and the replay are
 * merged. Parked records are planted straight into their table with a JSON payload, so a replay
 * has something to find without an earlier pull.
 */
#include "core/sync/apply/scope_apply_entries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::apply {
namespace {

using domain::CloudBookmarkEntry;
using domain::CloudNoteEntry;

// No related book is set, so these notes cannot be held back for a missing book.
CloudNoteEntry note(std::string uuid, int64_t updated_at, std::string content = "text") {
  CloudNoteEntry n;
  n.uuid = std::move(uuid);
  n.content = std::move(content);
  n.note_type = "note";
  n.created_at = updated_at;
  n.updated_at = updated_at;
  n.device_id = "dev-a";
  return n;
}

// The book is chosen by the caller: "b1" exists in the fixture, while another uuid makes the
// bookmark one of a missing book.
CloudBookmarkEntry bookmark(std::string uuid, std::string book_uuid, int64_t updated_at) {
  CloudBookmarkEntry b;
  b.uuid = std::move(uuid);
  b.book_uuid = std::move(book_uuid);
  b.cfi = "epubcfi(/6/2!/4/1:0)";
  b.created_at = updated_at;
  b.updated_at = updated_at;
  b.device_id = "dev-a";
  return b;
}

class ScopeApplyEntriesTest : public local_state::test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
  }
  int64_t cursor(std::string_view key) { return *local_state::get_pull_state(conn_, key); }
  // Looks for the row itself, which tells a cursor that was never written from one that holds some
  // value.
  bool cursor_written(std::string_view key) {
    return integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_state WHERE key = 'cloud.pull.{}'",
                               key)) > 0;
  }
};

TEST_F(ScopeApplyEntriesTest, NotesCursorMovesOnlyForAPageAppliedWithoutReservations) {
  struct Case {
    const char* name;
    std::vector<CloudNoteEntry> page;
    bool hold_cursor;
    std::optional<int64_t> stored_before;
    std::optional<int64_t> expected;  // none: never written
  };
  // Both times are 0, so even a record that carries a deletion time yields 0, below the smallest
  // time that is written.
  CloudNoteEntry tombstone_only = note("gone", 0);
  tombstone_only.deleted_at = 0;
  // The second case has updated_at 40 and deleted_at 95 and expects 95. The fourth offers 40
  // against a stored 100 and expects 100, so the cursor does not go back.
  const std::vector<Case> cases = {
      {"clean page", {note("a", 40), note("b", 70)}, false, std::nullopt, 70},
      {"deleted_at counts as the change time",
       {[] {
         auto n = note("a", 40);
         n.deleted_at = 95;
         return n;
       }()},
       false,
       std::nullopt,
       95},
      {"held", {note("a", 40)}, true, std::nullopt, std::nullopt},
      {"older than stored", {note("a", 40)}, false, 100, 100},
      {"no record has a change time", {note("a", 0)}, false, std::nullopt, std::nullopt},
      {"tombstone of an unknown note, time 0", {tombstone_only}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Note "a" appears in several cases; without this, a later case would meet the row an earlier
    // one had stored.
    exec("DELETE FROM notes");
    exec("DELETE FROM cloud_sync_state");
    if (c.stored_before) {
      ASSERT_TRUE(local_state::set_pull_state(conn_, "notes.updated_at", *c.stored_before));
    }
    auto summary = apply_notes_scope(conn_, c.page, {}, c.hold_cursor, 1000);
    ASSERT_TRUE(summary) << summary.error().display();
    if (c.expected) {
      EXPECT_EQ(cursor("notes.updated_at"), *c.expected);
    } else {
      EXPECT_FALSE(cursor_written("notes.updated_at"));
    }
  }
}

TEST_F(ScopeApplyEntriesTest, APageWithAConflictOrAParkedRecordHoldsTheCursorAndStillRetries) {
  // Same second, other content: a conflict.
  exec(
      "INSERT INTO notes (uuid, content, type, created_at, updated_at, sync_status) VALUES "
      "('n1', 'local words', 'note', 50, 50, 'synced')");
  // A known starting position shows that the conflict neither advances the cursor to 50 nor clears
  // it.
  ASSERT_TRUE(local_state::set_pull_state(conn_, "notes.updated_at", 10));
  const std::vector<CloudNoteEntry> conflict_page = {note("n1", 50, "remote words")};
  auto conflicted = apply_notes_scope(conn_, conflict_page, {}, false, 1000);
  ASSERT_TRUE(conflicted);
  EXPECT_EQ(conflicted->conflicts, 1);
  EXPECT_EQ(cursor("notes.updated_at"), 10);

  // A bookmark of a missing book is parked; the retry of the same entry
  // replays the earlier parked row whose book has meanwhile arrived.
  exec(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "book_uuid, remote_version, payload_json, created_at, updated_at) VALUES ('row', "
      "'structured', 'bookmark', 'bm-old', 'b1', 5, '" +
      json::write(bookmark("bm-old", "b1", 5)) + "', 0, 0)");
  // The page's bookmark names a book that does not exist, while the planted row names b1, which
  // does. One call therefore has to park the first and replay the second.
  domain::StructuredScopeEntries page;
  page.bookmarks = {bookmark("bm1", "missing-book", 300)};
  auto parked = apply_structured_scope(conn_, page, false, 1000);
  ASSERT_TRUE(parked) << parked.error().display();
  EXPECT_EQ(parked->skipped_missing_books, 1);
  // The bookmark's time of 300 would have become the cursor had it been applied.
  EXPECT_FALSE(cursor_written("structured.updated_at"));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_bookmarks WHERE uuid = 'bm-old'"), 1);
  // The page's own changes stay in the summary; the notice is the retry's.
  EXPECT_EQ(parked->applied_bookmarks, 0);
  // The only book in the notice is b1, which comes from the replayed bookmark.
  EXPECT_EQ(parked->changes.bookmark_book_uuids, std::vector<std::string>{"b1"});
  // The replayed row is gone and the page's bookmark now waits in the table, since its book is
  // still missing.
  EXPECT_EQ(text("SELECT entity_uuid FROM cloud_sync_deferred_remote_records"), "bm1");
}

TEST_F(ScopeApplyEntriesTest, LocalNewerKeysOfThePageAndOfTheRetryAppearOnceSorted) {
  // Both local rows carry time 900, later than the 200 of the page and the 100 of the parked copy,
  // so the local side wins each comparison.
  exec(
      "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, created_at, updated_at, sync_status) "
      "VALUES ('bm-a', 'b1', 'cfi-a', 1, 900, 'synced'), ('bm-z', 'b1', 'cfi-z', 1, 900, "
      "'synced')");
  // The parked copy of bm-a also loses to the local row when replayed.
  auto old_a = bookmark("bm-a", "b1", 100);
  old_a.cfi = "cfi-a-old";
  exec(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "book_uuid, remote_version, payload_json, created_at, updated_at) VALUES ('row', "
      "'structured', 'bookmark', 'bm-a', 'b1', 100, '" +
      json::write(old_a) + "', 0, 0)");
  domain::StructuredScopeEntries page;
  auto z = bookmark("bm-z", "b1", 200);
  auto a = bookmark("bm-a", "b1", 200);
  // The order is z before a, so the sorted result cannot come from the page order.
  page.bookmarks = {z, a};
  auto summary = apply_structured_scope(conn_, page, false, 1000);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->local_newer_keys,
            (std::vector<std::string>{"bookmark:bm-a", "bookmark:bm-z"}));
  // bm-a loses twice, once in the page and once in the replay, yet the count stays at the page's
  // two; the retry adds keys, not counts.
  EXPECT_EQ(summary->skipped_local_newer, 2);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_bookmarks WHERE sync_status = 'pending'"), 2);
  // The queue names the bookmark by book and uuid. Losing twice still leaves one entry for it.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'bookmark' AND "
                    "entity_uuid = 'b1:bm-a'"),
            1);
}

}  // namespace
}  // namespace bq::sync::apply
