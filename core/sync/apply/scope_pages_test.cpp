/*
 * The page operations run here against a file database, so that a second connection can compete
 * for it. The fixture gives each test a book and helpers that plant and read the two pull
 * positions, the watermark and the delta cursor. The tests then check rollback after a failure,
 * which position moves for which operation, the replay of parked records, uuids that contain SQL
 * wildcards, and writing beside another writer.
 */
#include "core/sync/apply/scope_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::apply {
namespace {

// Cursors are stored per account, so the helpers and the delta operations have to use the same
// key.
constexpr std::string_view kAccount = "webdav:reader";

// Belongs by default to the book the fixture adds, so the note is not held back for a missing
// book.
domain::CloudNoteEntry note(std::string uuid, int64_t updated_at,
                            std::optional<std::string> book = "book-1") {
  domain::CloudNoteEntry n;
  n.uuid = std::move(uuid);
  n.content = "pulled text";
  n.note_type = "note";
  n.related_book_uuid = std::move(book);
  n.created_at = 1;
  n.updated_at = updated_at;
  n.device_id = "dev-b";
  return n;
}

// The note uuid decides the outcome: a block whose note is not in the library is parked instead of
// applied.
domain::CloudNoteBlockEntry block(std::string uuid, std::string note_uuid, int64_t updated_at) {
  domain::CloudNoteBlockEntry b;
  b.block_uuid = std::move(uuid);
  b.note_uuid = std::move(note_uuid);
  b.related_book_uuid = "book-1";
  b.block_type = "text";
  b.payload_json = R"({"text":"x"})";
  b.created_at = 1;
  b.updated_at = updated_at;
  b.device_id = "dev-b";
  return b;
}

// The source type "reader" and the book uuid also appear in the evidence ids that the wildcard
// test plants.
domain::CloudHighlightEntry highlight(std::string uuid, std::string book, int64_t updated_at) {
  domain::CloudHighlightEntry h;
  h.uuid = std::move(uuid);
  h.book_uuid = std::move(book);
  h.source_type = "reader";
  h.cfi_range = "epubcfi(/6/2!/4/2)";
  h.text = "a pulled passage worth keeping";
  h.color = "yellow";
  h.created_at = 1;
  h.updated_at = updated_at;
  h.device_id = "dev-b";
  return h;
}

class ScopePagesTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    // Write-ahead logging lets one connection read while another writes; two writers still have to
    // take turns.
    ASSERT_TRUE(db::set_wal_journal_mode(conn_));
    // A connection that finds the lock taken waits up to five seconds before it reports a busy
    // database.
    ASSERT_TRUE(conn_.set_busy_timeout_ms(5000));
    // An immediate transaction takes the write lock at its start, where the timeout applies. One
    // that begins by reading and writes later can be refused at once in this journal mode, without
    // waiting, if another connection has written in between.
    conn_.set_default_transaction_kind(db::TransactionKind::kImmediate);
    add_book("book-1");
    // The one-time discarding of earlier pull positions happens first.
    ASSERT_TRUE(local_state::migrate_provider_publication_cursors(conn_));
  }
  void add_book(std::string_view uuid) {
    auto stmt = conn_.prepare(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES (?1, 'Title', "
        "'books/x.epub', 1, 1)");
    stmt->bind(1, uuid);
    ASSERT_TRUE(stmt->run());
  }
  // Reads the stored text directly, so a missing row shows as no value and not as a number.
  std::optional<std::string> watermark(std::string_view scope = "notes") {
    return text(fmt::format(
        "SELECT value FROM cloud_sync_state WHERE key = 'cloud.pull.{}.updated_at'", scope));
  }
  // A failed load is reported as a test failure, so it cannot pass for a missing cursor.
  std::optional<std::string> cursor(std::string_view scope = "notes") {
    auto c = local_state::load_provider_delta_cursor(conn_, kAccount, scope);
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : std::nullopt;
  }
  // Plants both positions, 50 and "cursor-1", so a test can see which of them an operation moved,
  // kept or removed.
  void set_position(std::string_view scope = "notes") {
    ASSERT_TRUE(local_state::set_pull_state(conn_, std::string(scope) + ".updated_at", 50));
    ASSERT_TRUE(local_state::save_provider_delta_cursor(conn_, kAccount, scope, "cursor-1", 40));
  }
};

TEST_F(ScopePagesTest, PageFailingHalfWayLeavesRecordsCursorAndWatermarkAsTheyWere) {
  // Makes the insert of one chosen block fail, which gives an error in the middle of a page that
  // is otherwise valid.
  exec(
      "CREATE TRIGGER fail_block BEFORE INSERT ON note_blocks WHEN NEW.block_uuid = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected block failure'); END");
  domain::NotesScopeEntries entries;
  entries.notes = {note("n1", 100), note("n2", 101)};
  // The failing block comes last, after two notes and a good block, so there is earlier work to
  // undo.
  entries.note_blocks = {block("ok", "n1", 102), block("boom", "n2", 103)};
  struct Case {
    const char* name;
    bool delta;
  };
  for (const Case c : {Case{"page", false}, Case{"delta page", true}}) {
    SCOPED_TRACE(c.name);
    set_position();
    // Both forms would move a position on success: the page form the watermark to 103, the delta
    // form the cursor to "cursor-2".
    Result<NotePullSummary> result =
        c.delta ? apply_notes_delta_page(conn_, kAccount, NotesPullPage{entries, "cursor-2", false},
                                         200)
                : apply_notes_page(conn_, entries, false, 200);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("injected block failure"), std::string::npos)
        << result.error().message;
    // The transaction must have been closed by the failure, or the next operation on this
    // connection would start inside it.
    EXPECT_FALSE(conn_.in_transaction());
    EXPECT_EQ(integer("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM note_blocks"), 0);
    EXPECT_EQ(watermark(), "50");
    EXPECT_EQ(cursor(), "cursor-1");
  }
  // The same page applies once the fault is gone.
  exec("DROP TRIGGER fail_block");
  auto applied = apply_notes_page(conn_, entries, false, 200);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->applied_notes, 2);
  // The latest of 100, 101, 102 and 103, which belongs to a block and not to a note.
  EXPECT_EQ(watermark(), "103");
}

TEST_F(ScopePagesTest, PullPositionMovesByOperationAndDeltaListing) {
  struct Case {
    const char* name;
    int kind;  // 0 page, 1 held page, 2 delta listing, 3 page without delta listing
    std::optional<std::string> next_cursor;
    std::optional<std::string> watermark;
    std::optional<std::string> cursor;
  };
  // Kinds 2 and 3 both carry "cursor-2" in one case, but just the listing stores it. The second
  // listing case has no cursor, so it leaves neither position behind.
  const Case cases[] = {
      {"page advances the watermark", 0, std::nullopt, "300", "cursor-1"},
      {"held page keeps it", 1, std::nullopt, "50", "cursor-1"},
      {"delta listing saves the cursor and drops the watermark", 2, "cursor-2", std::nullopt,
       "cursor-2"},
      {"delta listing without a cursor removes both", 2, std::nullopt, std::nullopt, std::nullopt},
      {"no delta listing advances the watermark only", 3, "cursor-2", "300", "cursor-1"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The watermark does not go back, so without this the 300 left by one case would survive the
    // attempt to set 50 for the next.
    exec("DELETE FROM cloud_sync_state WHERE key LIKE 'cloud.pull.%'");
    set_position();
    domain::NotesScopeEntries entries;
    // A fresh uuid for each case keeps a note stored by an earlier case from affecting this one.
    entries.notes = {note(fmt::format("n{}", ++i), 300)};
    Result<NotePullSummary> r;
    if (c.kind <= 1) {
      r = apply_notes_page(conn_, entries, c.kind == 1, 400);
    } else {
      // The last field is true for kind 3, marking a page made without a delta listing.
      r = apply_notes_delta_page(conn_, kAccount,
                                 NotesPullPage{entries, c.next_cursor, c.kind == 3}, 400);
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(watermark(), c.watermark);
    EXPECT_EQ(cursor(), c.cursor);
  }
}

TEST_F(ScopePagesTest, EmptyPageStillCommitsAndReplaysParkedRecords) {
  // A block whose note is missing is parked, then replayed by a later empty
  // page once the note exists.
  domain::NotesScopeEntries orphan;
  // The note "n-late" does not exist yet, so this block has no parent to attach to.
  orphan.note_blocks = {block("b1", "n-late", 10)};
  auto parked = apply_notes_page(conn_, orphan, false, 100);
  ASSERT_TRUE(parked) << parked.error().message;
  EXPECT_EQ(parked->skipped_missing_notes, 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 1);

  // Written with plain SQL, so no operation runs at this point and the parked block stays where it
  // is until the next page.
  exec(
      "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at, sync_status) "
      "VALUES ('n-late', 'here now', 'book-1', 1, 5, 'synced')");
  // With no records in the page, the block can reach its table in no other way than through the
  // replay.
  auto replayed = apply_notes_delta_page(
      conn_, kAccount, NotesPullPage{domain::NotesScopeEntries{}, "cursor-9", false}, 200);
  ASSERT_TRUE(replayed) << replayed.error().message;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM note_blocks WHERE block_uuid = 'b1'"), 1);
  // An empty page still moves the delta cursor; otherwise the next pull would start from the old
  // position.
  EXPECT_EQ(cursor(), "cursor-9");
}

TEST_F(ScopePagesTest, BlankBookUuidAppliesAndReplaysNothing) {
  domain::NotesScopeEntries orphan;
  orphan.note_blocks = {block("b1", "n-late", 10)};
  // Leaves one parked block behind. Once its note exists it could be replayed, so a count that
  // stays at 1 shows that no replay ran.
  ASSERT_TRUE(apply_notes_page(conn_, orphan, false, 100));
  exec(
      "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) VALUES "
      "('n-late', 'x', 'book-1', 1, 5)");
  domain::NotesScopeEntries records;
  records.notes = {note("n9", 10)};
  // A space and a tab trim to nothing, which is treated like an empty uuid although the records
  // themselves could be applied.
  auto summary = apply_book_notes_records(conn_, " \t", records, 200);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->applied_notes, 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM notes WHERE uuid = 'n9'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 1);
}

TEST_F(ScopePagesTest, PulledBookUuidWithWildcardsTouchesNoOtherBooksEvidence) {
  // In an SQL LIKE pattern, % matches any run of characters and _ any single one. Used as a
  // pattern, "a%" would also match "ab", "abc" and "a_c".
  add_book("a%");
  add_book("ab");
  add_book("a_c");
  // The first three rows belong to other books that such a pattern would catch; e4 is the one that
  // belongs to the pulled book.
  exec(
      "INSERT INTO user_profile_evidence (uuid, source_type, source_id, book_uuid, occurred_at, "
      "captured_at, base_weight, half_life_days, active) VALUES "
      "('e1', 'highlight', 'highlight:reader:ab:1', 'ab', 1, 1, 1, 30, 1), "
      "('e2', 'highlight', 'highlight:kindle:abc:2', 'abc', 1, 1, 1, 30, 1), "
      "('e3', 'highlight', 'highlight:reader:a_c:3', 'a_c', 1, 1, 1, 30, 1), "
      "('e4', 'highlight', 'highlight:reader:a%:old', 'a%', 1, 1, 1, 30, 1)");
  domain::StructuredScopeEntries page;
  page.highlights = {highlight("h1", "a%", 100)};
  auto summary = apply_structured_page(conn_, page, false, 200);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->applied_highlights, 1);
  // Just e4 is switched off, which shows that the book uuid was compared literally.
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || active, ' ') FROM (SELECT * FROM "
                  "user_profile_evidence WHERE uuid IN ('e1', 'e2', 'e3', 'e4') ORDER BY uuid)"),
            "e1=1 e2=1 e3=1 e4=0");
  // Since e4 is now inactive, the single active row must be a new one.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_evidence WHERE book_uuid = 'a%' AND "
                    "active = 1"),
            1)
      << "the pulled highlight's evidence is recorded again";
}

TEST_F(ScopePagesTest, PulledNoteUuidWithWildcardsOrOtherCaseRetiresNoOtherNotesEvidence) {
  // SQLite's LIKE ignores case for ASCII letters by default, so "n%" as a pattern would match both
  // "nab" and "N%".
  exec(
      "INSERT INTO user_profile_evidence (uuid, source_type, source_id, occurred_at, "
      "captured_at, base_weight, half_life_days, active) VALUES "
      "('e1', 'note_user_text', 'note:nab:user_text', 1, 1, 1, 30, 1), "
      "('e2', 'note_user_text', 'note:N%:user_text', 1, 1, 1, 30, 1)");
  domain::NotesScopeEntries page;
  page.notes = {note("n%", 100)};
  auto summary = apply_notes_page(conn_, page, false, 200);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->applied_notes, 1);
  // Both rows stay active: one would be lost to the wildcard, the other to the ignored case.
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || active, ' ') FROM (SELECT * FROM "
                  "user_profile_evidence WHERE uuid IN ('e1', 'e2') ORDER BY uuid)"),
            "e1=1 e2=1");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_evidence WHERE source_id = "
                    "'note:n%:user_text' AND active = 1"),
            1)
      << "the pulled note's own evidence is recorded";
}

// Another connection writes every 20 ms, as the lease heartbeat and the
// request governor do; no page may fail with a busy database. The pages
// follow each other with no pause, which a sync pull never does, so on a
// loaded machine the other writer may wait out its own timeout: like the
// heartbeat it then writes again at its next beat.
TEST_F(ScopePagesTest, ConcurrentWriterOnAnotherConnectionCausesNoBusyFailure) {
  // Both values are shared between the two threads, hence atomic.
  std::atomic<bool> stop = false;
  std::atomic<int> writes = 0;
  std::thread writer([&] {
    // The writer opens its own connection, so the two compete for the database lock as separate
    // users of the file.
    db::Connection other = local_state::test_support::open_wal_database(database_path());
    ASSERT_TRUE(other.set_busy_timeout_ms(5000));
    while (!stop) {
      auto st = other.exec(
          "BEGIN IMMEDIATE; INSERT OR REPLACE INTO cloud_sync_state (key, value) VALUES "
          "('heartbeat', CAST(random() AS TEXT)); COMMIT;");
      // The failure may have come after BEGIN, so a rollback clears whatever is open. Its result
      // is ignored because there may be no transaction to end.
      if (!st) {
        (void)other.exec("ROLLBACK");
        // A locked database is tolerated for this writer; a different error fails the test and
        // ends the loop.
        if (st.error().message.find("database is locked") == std::string::npos) {
          ADD_FAILURE() << st.error().message;
          break;
        }
        continue;
      }
      ++writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int failures = 0;
  std::string first_failure;
  // Each round is a transaction of its own with one note and its block, which gives the writer
  // many chances to collide.
  for (int i = 0; i < 1000; ++i) {
    domain::NotesScopeEntries entries;
    entries.notes = {note(fmt::format("n{:04}", i), 100 + i)};
    entries.note_blocks = {block(fmt::format("b{:04}", i), fmt::format("n{:04}", i), 100 + i)};
    auto r = apply_notes_page(conn_, entries, false, 5000 + i);
    // The counter is raised for each failure, but the message is kept just for the first, when the
    // old count is still 0.
    if (!r && failures++ == 0) first_failure = r.error().message;
  }
  // Has to be set before the join, since the writer loops until it sees it.
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM notes"), 1000);
  // Without at least one write from the other connection, the absence of failures would prove
  // nothing.
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
}  // namespace bq::sync::apply
