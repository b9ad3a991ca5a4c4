/*
 * Checks the life of a parked record against a real database connection: parking when the parent
 * is missing, waiting, replay once the parent exists, back-off after failures, and removal of the
 * row. Records get parked either by applying a page whose parent is absent or by inserting the row
 * directly, which allows payloads and types no page would carry. The retry is then reached by
 * three routes: through a later page of the same scope, by calling it directly, and through the
 * book import entry point. Times are small invented numbers passed as `now`, so nothing depends on
 * the clock.
 */
#include "core/sync/apply/deferred_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/records/catalog_records.h"

namespace bq::sync::apply {
namespace {

using domain::CloudHighlightEntry;
using domain::CloudNoteBlockEntry;
using domain::CloudNoteEntry;

class DeferredRetryTest : public local_state::test_support::LocalStateTest {
 protected:
  int64_t parked_rows() {
    return integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records");
  }

  // Parks a record with no parent, no book and no next attempt time, so the retry picks it up at
  // once. The row uuid and entity uuid are fixed, so a test that parks in a loop must empty the
  // table between calls.
  void park_raw(std::string_view scope, std::string_view type, std::string_view payload) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
        "remote_version, payload_json, created_at, updated_at) VALUES ('row', ?1, ?2, 'e1', 1, "
        "?3, 0, 0)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(scope, type, payload);
    ASSERT_TRUE(stmt->run());
  }
};

// Creation and change time are the same, and no related book or deletion is set, so the note is
// live and belongs to no book.
CloudNoteEntry note(std::string uuid, int64_t updated_at) {
  CloudNoteEntry n;
  n.uuid = std::move(uuid);
  n.content = "text of " + n.uuid;
  n.note_type = "note";
  n.created_at = updated_at;
  n.updated_at = updated_at;
  n.device_id = "dev-a";
  return n;
}

// Leaves the related book unset. Parking and replay of such a block therefore depend on its note
// alone.
CloudNoteBlockEntry block(std::string uuid, std::string note_uuid, int64_t updated_at) {
  CloudNoteBlockEntry b;
  b.block_uuid = std::move(uuid);
  b.note_uuid = std::move(note_uuid);
  b.block_type = "paragraph";
  b.payload_json = R"({"text":"hello"})";
  b.created_at = updated_at;
  b.updated_at = updated_at;
  b.device_id = "dev-a";
  return b;
}

CloudHighlightEntry highlight(std::string uuid, std::string book_uuid, int64_t updated_at) {
  CloudHighlightEntry h;
  h.uuid = std::move(uuid);
  h.book_uuid = std::move(book_uuid);
  h.source_type = "reader";
  h.cfi_range = "epubcfi(/6/4!/4/2,/1:0,/1:9)";
  h.text = "kept words";
  h.color = "yellow";
  h.created_at = updated_at;
  h.updated_at = updated_at;
  h.device_id = "dev-a";
  return h;
}

// Covers both ends of the range: attempts below 1 get the first delay of 5 seconds, and anything
// from the sixth on stays at 900, up to the largest int64_t, which must not overflow or index past
// the steps.
TEST(DeferredRetryDelay, BacksOffThenStaysAtFifteenMinutes) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {-3, 5}, {0, 5},   {1, 5},   {2, 15},  {3, 30},
      {4, 60}, {5, 300}, {6, 900}, {7, 900}, {std::numeric_limits<int64_t>::max(), 900}};
  for (const auto& [attempt, delay] : cases) {
    EXPECT_EQ(deferred_retry_delay(attempt), delay) << attempt;
  }
}

TEST_F(DeferredRetryTest, NoteBlockPulledBeforeItsNoteIsParkedAndReplayedOnceTheNoteArrives) {
  const std::vector<CloudNoteBlockEntry> blocks = {block("blk1", "n1", 100)};
  auto first = apply_notes_scope(conn_, {}, blocks, false, 1000);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->skipped_missing_notes, 1);
  EXPECT_EQ(first->applied_blocks, 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM note_blocks"), 0);
  // The row names the parent it waits for, here the note and not a book. That is what lets a later
  // retry tell when the block can be applied.
  EXPECT_EQ(text("SELECT parent_entity_type || ':' || parent_entity_uuid FROM "
                 "cloud_sync_deferred_remote_records WHERE entity_uuid = 'blk1'"),
            "note:n1");
  // A page with a parked record leaves the cursor where it was.
  EXPECT_EQ(
      integer("SELECT COUNT(*) FROM cloud_sync_state WHERE key = 'cloud.pull.notes.updated_at'"),
      0);

  // The note is older than its block, 90 against 100. What releases the block is that the note
  // exists, not how their times compare.
  const std::vector<CloudNoteEntry> notes = {note("n1", 90)};
  // No retry is called here: applying a page of notes replays the parked blocks itself, within the
  // same call.
  auto second = apply_notes_scope(conn_, notes, {}, false, 1001);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->applied_notes, 1);
  EXPECT_EQ(parked_rows(), 0);
  EXPECT_EQ(
      text("SELECT note_uuid || '/' || sync_status FROM note_blocks WHERE block_uuid = 'blk1'"),
      "n1/synced");
  // The returned notice reports what the replay changed.
  ASSERT_EQ(second->changes.notes.size(), 1u);
  // Both the applied note and its replayed block report a change to n1, and the notice still holds
  // one entry for it.
  EXPECT_EQ(second->changes.notes[0].entity_uuid, "n1");
}

TEST_F(DeferredRetryTest, HighlightPulledBeforeItsBookIsParkedAndReplayedOnceTheBookExists) {
  domain::StructuredScopeEntries page;
  page.highlights = {highlight("h1", "b1", 200)};
  auto first = apply_structured_scope(conn_, page, false, 1000);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->skipped_missing_books, 1);
  // The missing book is named as well as counted, so a caller knows which book the page was
  // waiting for.
  EXPECT_EQ(first->missing_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(parked_rows(), 1);

  // Still waiting: the row is left as it was, with no back-off.
  auto waiting = retry_deferred_remote_records(conn_, 1001);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->replayed, 0);
  // Waiting is not a failed attempt. If it were counted, a highlight whose book comes late would
  // sit out a back-off after the book had arrived.
  EXPECT_EQ(integer("SELECT attempt_count FROM cloud_sync_deferred_remote_records"), 0);

  // The book is inserted by plain SQL, so nothing has replayed the row yet and the explicit retry
  // below must do it.
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
  auto retried = retry_deferred_remote_records(conn_, 1002);
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_EQ(retried->replayed, 1);
  EXPECT_EQ(retried->structured.applied_highlights, 1);
  EXPECT_EQ(retried->structured.highlight_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(parked_rows(), 0);
  // A replayed record lands as synced. As pending it would be sent back to the log it came from.
  EXPECT_EQ(text("SELECT book_uuid || '/' || sync_status FROM book_highlights WHERE uuid = 'h1'"),
            "b1/synced");
  // The replayed highlight feeds the reading profile like a pulled one.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1 AND "
                    "book_uuid = 'b1'"),
            1);
}

TEST_F(DeferredRetryTest, ParentAndChildParkedTogetherAreReplayedInOneRetry) {
  // The block's note arrives only as a parked record of its own: here a note
  // block waits for a note, and the note is inserted before the retry, so
  // both the block and a second block of the same note replay in one call.
  const std::vector<CloudNoteBlockEntry> blocks = {block("blk1", "n1", 100),
                                                   block("blk2", "n1", 101)};
  ASSERT_TRUE(apply_notes_scope(conn_, {}, blocks, false, 1000));
  // Both blocks are parked under the same missing note, each in a row of its own.
  EXPECT_EQ(parked_rows(), 2);
  const std::vector<CloudNoteEntry> notes = {note("n1", 90)};
  auto applied = apply_notes_scope(conn_, notes, {}, false, 1001);
  ASSERT_TRUE(applied);
  EXPECT_EQ(parked_rows(), 0);
  // The one page that brought n1 released both rows, so neither block needed a second page or a
  // later retry.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM note_blocks WHERE note_uuid = 'n1'"), 2);
}

TEST_F(DeferredRetryTest, AskBookMessageBeforeItsThreadIsReplayedAndTheCursorFollowsTheScope) {
  domain::CloudAskBookMessageEntry message;
  message.message_uuid = "m1";
  message.thread_uuid = "t1";
  message.role = "user";
  message.content = "why?";
  message.payload_json = "{}";
  message.created_at = 20;
  message.updated_at = 20;
  message.device_id = "dev-a";
  const std::vector<domain::CloudAskBookMessageEntry> messages = {message};
  // The message comes without its thread, the Ask Book counterpart of a block without its note: it
  // is counted as skipped and parked.
  auto first = apply_ask_book_scope(conn_, {}, messages, false, 1000);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->skipped_missing_threads, 1);
  EXPECT_EQ(parked_rows(), 1);

  domain::CloudAskBookThreadEntry thread;
  thread.uuid = "t1";
  thread.context_json = "{}";
  thread.created_at = 10;
  thread.updated_at = 30;
  thread.device_id = "dev-a";
  const std::vector<domain::CloudAskBookThreadEntry> threads = {thread};
  auto second = apply_ask_book_scope(conn_, threads, {}, false, 1001);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(parked_rows(), 0);
  EXPECT_EQ(text("SELECT thread_uuid FROM ask_book_messages WHERE message_uuid = 'm1'"), "t1");
  // The cursor stands at 30, the thread's change time. The replayed message, changed at 20, does
  // not pull it back.
  EXPECT_EQ(text("SELECT value FROM cloud_sync_state WHERE key = 'cloud.pull.ask_book.updated_at'"),
            "30");
}

// A placement waits while its folder has not arrived; when the folder
// arrives live it is applied, and when only the folder's deletion arrives it
// is settled by it and published.
TEST_F(DeferredRetryTest, AMembershipWaitsForItsFolderAndIsReplayedOnceTheFolderArrives) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One'), ('b2', 'Two')");
  domain::StructuredScopeEntries page;
  // Each book is placed in a folder of its own, b1 in f-b1 and b2 in f-b2, so the two placements
  // can end differently within one retry.
  for (const char* book : {"b1", "b2"}) {
    domain::CloudBookFolderMembershipEntry membership;
    membership.book_uuid = book;
    membership.folder_uuid = std::string("f-") + book;
    membership.updated_at = 40;
    page.folder_memberships.push_back(membership);
  }
  ASSERT_TRUE(apply_structured_scope(conn_, page, false, 1000));
  EXPECT_EQ(parked_rows(), 2);
  auto waiting = retry_deferred_remote_records(conn_, 1001);
  ASSERT_TRUE(waiting);
  // All three counts are zero, still_blocked included: a row whose parent is absent is not
  // selected as due, so the replay never sees it. still_blocked counts rows that were selected and
  // then left waiting.
  EXPECT_EQ(waiting->replayed + waiting->still_blocked + waiting->failed, 0);

  // f-b1 is live. f-b2 exists only as a folder deleted at 50, after the placement made at 40, and
  // such a row still counts as the parent having arrived.
  exec(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, deleted_at, sync_status) "
      "VALUES ('f-b1', 'Shelf', 1, 6, NULL, 'synced'), ('f-b2', '', 1, 50, 50, 'synced')");
  auto replayed = retry_deferred_remote_records(conn_, 1002);
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(replayed->replayed, 2);
  EXPECT_TRUE(replayed->structured.library_structure_changed);
  EXPECT_EQ(parked_rows(), 0);
  // b1 is placed and synced. b2 ends with no folder and is pending, since that outcome was settled
  // on this device and the log does not hold it yet.
  EXPECT_EQ(text("SELECT group_concat(book_uuid || ':' || COALESCE(folder_uuid, '-') || '/' || "
                 "sync_status, ' ') FROM (SELECT * FROM book_folder_memberships ORDER BY "
                 "book_uuid)"),
            "b1:f-b1/synced b2:-/pending");
  // The key of b2 is reported like a local copy that won, which is how the settled placement gets
  // published.
  EXPECT_EQ(replayed->local_newer_keys, std::vector<std::string>{"book_folder_membership:b2"});
}

TEST_F(DeferredRetryTest, FailedReplaysBackOffAndAreNotRetriedBeforeTheirTime) {
  // A pair the replay does not know fails every time.
  park_raw("structured", "book_shelf", "{}");
  int64_t now = 10'000;
  // One delay for each failure in a row. The last value appears twice to show that the delay stops
  // growing.
  const std::vector<int64_t> delays = {5, 15, 30, 60, 300, 900, 900};
  for (size_t i = 0; i < delays.size(); ++i) {
    // From the second round on, a retry one second early must find nothing. After the first
    // failure at 10000 the row is due at 10005, so 10004 is too soon and 10005 itself is enough.
    if (i > 0) {
      auto early = retry_deferred_remote_records(conn_, now - 1);
      ASSERT_TRUE(early);
      EXPECT_EQ(early->failed, 0) << "retried before its time, attempt " << i;
    }
    auto result = retry_deferred_remote_records(conn_, now);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->failed, 1) << i;
    // Counts i + 1 and no more, so the early retry above left no trace on the row.
    EXPECT_EQ(integer("SELECT attempt_count FROM cloud_sync_deferred_remote_records"),
              static_cast<int64_t>(i + 1));
    EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_sync_deferred_remote_records"),
              now + delays[i])
        << "attempt " << i + 1;
    now += delays[i];
  }
  EXPECT_EQ(text("SELECT last_error FROM cloud_sync_deferred_remote_records"),
            "unsupported deferred cloud sync record structured:book_shelf");
}

// A folder is parked only when it could not be applied; once due, the
// retry applies it like any other record.
TEST_F(DeferredRetryTest, AFolderSetAsideIsAppliedByTheRetry) {
  // The payload is complete and the row names no parent, so it is due at once and the replay has
  // all it needs.
  park_raw("structured", "book_folder",
           R"({"uuid":"f1","name":"Shelf","color":null,"icon":null,"created_at":1,)"
           R"("updated_at":5,"deleted_at":null,"device_id":"d"})");
  auto result = retry_deferred_remote_records(conn_, 100);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->replayed, 1);
  EXPECT_EQ(text("SELECT name || '/' || sync_status FROM book_folders WHERE uuid = 'f1'"),
            "Shelf/synced");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
}

// Calls the replay of a single record directly, without the retry around it, so the outcome is
// read from the returned variant and no row needs to be parked.
TEST_F(DeferredRetryTest, ReplayRefusesPairsItDoesNotKnowAndPayloadsThatDoNotRead) {
  struct Case {
    std::string scope;
    std::string type;
    std::string payload;
    std::string message;  // empty: any decoder error
  };
  // "Notes" differs from a known scope only by its capital letter, so names must match exactly.
  // The last two payloads are an empty one and a valid note followed by extra text, which must be
  // refused as a whole and not read up to the end of the note.
  const std::vector<Case> cases = {
      {"structured", "book_shelf", "{}",
       "unsupported deferred cloud sync record structured:book_shelf"},
      {"account", "user_font", "{}", "unsupported deferred cloud sync record account:user_font"},
      {"Notes", "note", "{}", "unsupported deferred cloud sync record Notes:note"},
      {"notes", "note", "", ""},
      {"notes", "note", json::write(note("n1", 5)) + " x", ""},
  };
  for (const Case& c : cases) {
    const auto outcome =
        replay_deferred_remote_record(conn_, {"row", c.scope, c.type, c.payload}, 100);
    const Error* error = std::get_if<Error>(&outcome);
    ASSERT_NE(error, nullptr) << c.scope << ":" << c.type << " " << c.payload;
    if (!c.message.empty()) {
      EXPECT_EQ(error->display(), c.message);
    }
  }
  // None of the refused payloads, not even the one that begins with a readable note, may leave a
  // note behind.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM notes"), 0);
}

// A catalog record set aside for any reason is never removed by the retry,
// which cannot apply it: one that still fails keeps its reason, and one that
// reads now waits for the catalog page. Before, every record that read with
// a safe book uuid counted as applied and its row went, the record with it.
TEST_F(DeferredRetryTest, ARetryRemovesNoSetAsideCatalogRecord) {
  records::CloudBookCatalogEntry book;
  book.book_uuid = "bk-1";
  book.title = "Renamed";
  book.source_updated_at = 50;
  // Same record with a uuid that climbs out of a directory. It decodes without error, so only the
  // separate check of the book uuid can refuse it.
  records::CloudBookCatalogEntry unsafe = book;
  unsafe.book_uuid = "../bk-1";
  records::CloudBookFileCatalogEntry file;
  file.uuid = "bk-1:00";
  file.book_uuid = "bk-1";
  file.sha256 = "00";
  struct Case {
    std::string why;
    std::string type;
    std::string payload;
    std::optional<std::string> error;  // none: waits without a failed attempt
  };
  // The first three rows fail and keep a reason, the last two can be read and only wait. The
  // expected errors are prefixes, as the decoder's own words may follow them.
  const std::vector<Case> cases = {
      {"payload does not read", "book", "no catalog entry", "invalid book payload of e1: "},
      {"file payload cut short", "book_file", R"({"uuid":"bk-1:00","book_uuid":)",
       "invalid book_file payload of e1: "},
      {"unsafe book uuid", "book", json::write(unsafe), "invalid book uuid"},
      {"book reads now", "book", json::write(book), std::nullopt},
      {"file reads now", "book_file", json::write(file), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case parks under the same row uuid, so the row of the case before must go first.
    exec("DELETE FROM cloud_sync_deferred_remote_records");
    park_raw("catalog", c.type, c.payload);
    auto result = retry_deferred_remote_records(conn_, 100);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->replayed, 0);
    // A readable record counts neither as replayed nor as failed, so it collects no back-off while
    // it waits for the catalog page.
    EXPECT_EQ(result->failed, c.error ? 1 : 0);
    ASSERT_EQ(parked_rows(), 1);
    // The payload must survive unchanged whatever the outcome, since the parked row holds the
    // record that the catalog page applies later.
    EXPECT_EQ(text("SELECT payload_json FROM cloud_sync_deferred_remote_records"), c.payload);
    const auto error = text("SELECT last_error FROM cloud_sync_deferred_remote_records");
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->substr(0, c.error->size()), *c.error);
    }
  }
}

// The local highlight changed at 500 and the remote one at 300, so the local copy wins. The parked
// row is settled by that, and the log must then be given the newer local version.
TEST_F(DeferredRetryTest, ReplayedHighlightThatLosesToTheLocalCopyIsRepublishedAfterImport) {
  configure_sync_provider();
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at, sync_status) VALUES ('h1', 'b1', 'reader', 'cfi-a', 'local', "
      "'yellow', 1, 500, 'synced')");
  const CloudHighlightEntry remote = highlight("h1", "b1", 300);
  // Written out here because park_raw fixes the entity uuid and version and sets no book, while
  // this row has to describe h1 in b1 at version 300.
  auto stmt = conn_.prepare(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "book_uuid, remote_version, payload_json, created_at, updated_at) VALUES ('row', "
      "'structured', 'highlight', 'h1', 'b1', 300, ?1, 0, 0)");
  ASSERT_TRUE(stmt);
  stmt->bind(1, json::write(remote));
  ASSERT_TRUE(stmt->run());

  auto result = retry_deferred_after_book_import(conn_, 1000);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->local_newer_keys, std::vector<std::string>{"highlight:h1"});
  // The row started as synced. Losing the remote record turned it to pending, without which the
  // local text would not be sent again.
  EXPECT_EQ(text("SELECT sync_status FROM book_highlights WHERE uuid = 'h1'"), "pending");
  EXPECT_EQ(text("SELECT reason || '|' || coalesce_key || '|' || entity_keys_json FROM "
                 "cloud_sync_intents"),
            R"(remote_republish|remote-republish:deferred|["highlight:h1"])");
  // The scopes are unpacked and sorted before they are joined, so the check does not depend on the
  // order in which they were stored.
  EXPECT_EQ(text("SELECT group_concat(value, ',') FROM (SELECT value FROM cloud_sync_intents, "
                 "json_each(scopes_json) ORDER BY value)"),
            "account,ask_book,notes,structured");
  // The import entry point opens its own transaction, so it must have closed it by the time it
  // returns.
  EXPECT_FALSE(conn_.in_transaction());
}

}  // namespace
}  // namespace bq::sync::apply
