/*
 * Runs book deletion against a database and reads the results back with SQL. Books are given
 * notes, excerpts, threads, tags and jobs, then deleted locally or by a remote tombstone; the
 * tests check which rows go, which stay without their link and which sync records appear.
 * delete_books_in_open_transaction takes loaded rows and a time from its caller, while
 * delete_books_transaction takes uuids and leaves no transaction open. The last test needs no
 * stored rows: it turns a hand-made outcome into a change batch.
 */
#include "core/library/books/book_deletion.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_test_support.h"
#include "core/library/books/books_test_support.h"

namespace bq::library::books {
namespace {

// Each test starts with the books b1 and b2, so a count over the whole books table is exact: one
// row is left once b1 is deleted.
class BookDeletionTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1);
    add_book("b2", "Two", 2);
  }

  // Loads the rows that delete_books_in_open_transaction takes in place of uuids. A failed read is
  // reported with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<db::LibraryBook> books(std::vector<std::string> uuids) {
    auto found = db::get_books_by_uuids(conn_, uuids);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<db::LibraryBook>{};
  }

  void add_thread(std::string_view uuid, std::string_view book, std::vector<std::string> messages) {
    exec(
        fmt::format("INSERT INTO ask_book_threads(uuid, related_book_uuid, created_at, "
                    "updated_at) VALUES('{}', '{}', 1, 1)",
                    uuid, book));
    for (const auto& m : messages) {
      exec(
          fmt::format("INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, "
                      "created_at, updated_at) VALUES('{}', '{}', 'user', 'q', 1, 1)",
                      m, uuid));
    }
  }
};

TEST_F(BookDeletionTest, AnEmptyListTouchesNothing) {
  db::test_support::StatementTrace trace(conn_);
  // The third argument decides what an empty list means: with true the call succeeds without
  // running a single statement, with false it fails as for an unknown book.
  auto outcome = delete_books_in_open_transaction(conn_, {}, true, false, 10);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->deleted_books.empty());
  EXPECT_TRUE(outcome->note_uuids.empty());
  EXPECT_TRUE(outcome->thread_uuids.empty());
  EXPECT_TRUE(trace.statements().empty());

  auto strict = delete_books_in_open_transaction(conn_, {}, false, false, 10);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "The book was not found.");
  EXPECT_TRUE(intents().empty());
}

TEST_F(BookDeletionTest, DeletesRowsDetachesNotesAndRecordsOneTombstone) {
  add_highlight("h1", "b1", "r1", 1);
  exec(
      "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) "
      "VALUES('bm', 'b1', 'c', 1, 1)");
  tag_book("b1", "sf");
  add_folder("f1", "Shelf", 1);
  file_book("b1", "f1");
  add_read("b1", 5);
  exec(
      "INSERT INTO book_index_jobs(uuid, book_uuid, app_directory, status, queued_at, "
      "updated_at) VALUES('j1', 'b1', '/x', 'running', 1, 1)");
  add_note("n-live", "b1");
  add_note("n-dead", "b1", true);
  add_note("n-other", "b2");
  // Four excerpts cover which payloads are rewritten: x-rewrite names b1 in a live note, x-keep
  // names another book, x-trash has the trailing flag set, and x-dead-note sits in a note that has
  // it. Only the first may change.
  add_excerpt("x-rewrite", "n-other", std::nullopt, "b1");
  add_excerpt("x-keep", "n-other", std::nullopt, "b2");
  add_excerpt("x-trash", "n-other", std::nullopt, "b1", true);
  add_excerpt("x-dead-note", "n-dead", std::nullopt, "b1");
  // Messages go in out of order and over two threads, so the sorted keys expected below cannot
  // come from insertion order.
  add_thread("t1", "b1", {"m2", "m1"});
  add_thread("t2", "b1", {"m0"});

  auto outcome = delete_books_in_open_transaction(conn_, books({"b1"}), true, false, 50);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  ASSERT_EQ(outcome->deleted_books.size(), 1u);
  EXPECT_EQ(outcome->deleted_books[0], (DeletedBook{"b1", "books/b1.epub", std::nullopt}));
  // n-other belongs to b2 but is reported because its excerpt x-rewrite named b1; n-dead was
  // linked to b1 and is not reported.
  EXPECT_EQ(outcome->note_uuids, (std::vector<std::string>{"n-live", "n-other"}));
  EXPECT_EQ(outcome->thread_uuids, (std::vector<std::string>{"t1", "t2"}));

  for (const char* table : {"book_highlights", "book_bookmarks", "book_tags",
                            "book_folder_memberships", "book_stats"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE book_uuid = 'b1'", table)), 0)
        << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  // The job row stays after its book is gone: it goes from running to canceled, and its generation
  // must read 2 although the insert set none.
  EXPECT_EQ(text("SELECT status FROM book_index_jobs"), "canceled");
  EXPECT_EQ(count("SELECT generation FROM book_index_jobs"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE related_book_uuid IS NULL"), 1);
  EXPECT_EQ(text("SELECT related_book_uuid FROM notes WHERE uuid = 'n-dead'"), "b1");
  // json_extract gives SQL NULL both for a JSON null and for an absent key, so either form of a
  // cleared book_uuid passes. The title beside it must survive the rewrite.
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.book_ref.book_uuid') FROM note_blocks "
                     "WHERE block_uuid = 'x-rewrite'"),
            std::nullopt);
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.book_ref.title') FROM note_blocks WHERE "
                 "block_uuid = 'x-rewrite'"),
            "kept");
  for (const char* kept : {"x-trash", "x-dead-note"}) {
    EXPECT_EQ(opt_text(fmt::format("SELECT json_extract(payload_json, '$.book_ref.book_uuid') "
                                   "FROM note_blocks WHERE block_uuid = '{}'",
                                   kept)),
              "b1")
        << kept;
  }
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.book_ref.book_uuid') FROM note_blocks "
                 "WHERE block_uuid = 'x-keep'"),
            "b2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE book_uuid = 'b1' AND "
                  "operation = 'delete_book' AND direction = 'remote_delete' AND "
                  "status = 'queued'"),
            1);

  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].reason, "tombstone");
  EXPECT_EQ(recorded[0].coalesce_key, "book-delete:b1");
  EXPECT_EQ(recorded[0].scopes, (std::vector<std::string>{"ask_book", "catalog", "notes"}));
  // The keys name changed rows and so differ from note_uuids: n-other's own row is untouched, so
  // it shows up through note_block:x-rewrite and not as note:n-other. Messages are listed along
  // with their threads, and the list is sorted across kinds.
  EXPECT_EQ(
      recorded[0].entity_keys,
      (std::vector<std::string>{"ask_book_message:m0", "ask_book_message:m1", "ask_book_message:m2",
                                "ask_book_thread:t1", "ask_book_thread:t2", "book:b1",
                                "note:n-live", "note_block:x-rewrite"}));
}

TEST_F(BookDeletionTest, SeveralBooksKeepTheirInputOrderUnderOneBatchKey) {
  auto outcome = delete_books_in_open_transaction(conn_, books({"b2", "b1"}), true, false, 50);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->deleted_books.size(), 2u);
  // The outcome follows the order of the rows passed in, b2 then b1, while the intent's keys are
  // sorted.
  EXPECT_EQ(outcome->deleted_books[0].uuid, "b2");
  EXPECT_EQ(outcome->deleted_books[1].uuid, "b1");
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].coalesce_key, "book-delete:batch");
  EXPECT_EQ(intents()[0].entity_keys, (std::vector<std::string>{"book:b1", "book:b2"}));
}

TEST_F(BookDeletionTest, RemoteTombstoneRecordsOnlyWhatItDetached) {
  // b2 has no notes or threads, so no surviving row changes and no intent is recorded, not even
  // for the book itself. The inner bool tells whether the book was in the library, apart from
  // whether the call succeeded.
  auto quiet = apply_remote_book_tombstone(conn_, "b2", 50, 50);
  ASSERT_TRUE(quiet && *quiet);
  EXPECT_TRUE(intents().empty());

  add_note("n1", "b1");
  auto outcome = apply_remote_book_tombstone(conn_, "b1", 60, 60);
  ASSERT_TRUE(outcome && *outcome);
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].reason, "remote_republish");
  EXPECT_EQ(recorded[0].coalesce_key, "remote-republish:book-delete");
  EXPECT_EQ(recorded[0].entity_keys, std::vector<std::string>{"note:n1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE book_uuid = 'b1' AND "
                  "operation = 'delete_book' AND direction = 'remote_delete' AND "
                  "status = 'done'"),
            1);

  // A book that is not in the library only has its cloud records cleared.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, created_at, updated_at) VALUES('q', 'cloud_book', 'gone', 'gone', 'upsert', "
      "'upload', 1, 1)");
  auto absent = apply_remote_book_tombstone(conn_, "gone", 70, 70);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE book_uuid = 'gone' AND "
                  "operation = 'upsert'"),
            0);
}

// What a deletion changes in rows that outlive the book (a note's link, an
// excerpt's book, a thread's book, its messages) carries the deletion's
// time, not the applying device's clock, and comes a second after the
// version it replaces: every device that applies one deletion to one version
// makes the same change, so that an edit made after the deletion elsewhere
// wins on every device.
TEST_F(BookDeletionTest, ChangesOfOtherRowsCarryTheDeletionsTime) {
  struct Case {
    const char* name;
    bool remote;
    int64_t version;  // the change time of the rows before the deletion
    // The later of the deletion's time and version + 1: max(50, 2) = 50, max(40, 2) = 40 and
    // max(40, 46) = 46.
    int64_t expected;
  };
  const Case cases[] = {
      {"a local deletion", false, 1, 50},
      {"a remote tombstone applied by a clock ten minutes ahead", true, 1, 40},
      {"a version made after the deletion's time", true, 45, 46},
  };
  for (const Case& c : cases) {
    exec(
        "DELETE FROM books; DELETE FROM notes; DELETE FROM note_blocks; "
        "DELETE FROM ask_book_threads; DELETE FROM ask_book_messages");
    add_book("b1", "One", 1);
    add_note("n1", "b1");
    add_note("n2", std::nullopt);
    add_excerpt("x1", "n2", std::nullopt, "b1");
    add_thread("t1", "b1", {"m1"});
    exec(
        fmt::format("UPDATE notes SET updated_at = {0}; UPDATE note_blocks SET updated_at = {0}; "
                    "UPDATE ask_book_threads SET updated_at = {0}; "
                    "UPDATE ask_book_messages SET updated_at = {0}",
                    c.version));
    if (c.remote) {
      // 40 is the deletion's time and 640 the applying device's clock, 600 seconds ahead; a 640 in
      // the rows would mean that the clock had been used.
      ASSERT_TRUE(apply_remote_book_tombstone(conn_, "b1", 40, 640)) << c.name;
    } else {
      ASSERT_TRUE(delete_books_in_open_transaction(conn_, books({"b1"}), true, false, 50))
          << c.name;
    }
    // The note and thread queries also require that the book link is gone, so they find no row if
    // the time was set without detaching.
    for (const char* sql :
         {"SELECT updated_at FROM notes WHERE uuid = 'n1' AND related_book_uuid IS NULL",
          "SELECT updated_at FROM note_blocks WHERE block_uuid = 'x1'",
          "SELECT updated_at FROM ask_book_threads WHERE uuid = 't1' AND related_book_uuid IS NULL",
          "SELECT updated_at FROM ask_book_messages WHERE message_uuid = 'm1'"}) {
      EXPECT_EQ(count(sql), c.expected) << c.name << ": " << sql;
    }
  }
}

TEST_F(BookDeletionTest, ALocalOnlyBookKeepsItsBookkeepingAfterDeletion) {
  add_rule("tag", "private");
  tag_book("b1", "private");
  add_note("n-dead", "b1", true);
  // The rule must hold b1 back before the deletion: the book's tag rows go with it, so the
  // exclusion could not be worked out from them afterwards.
  ASSERT_TRUE(excluded("b1"));
  auto outcome = delete_books_in_open_transaction(conn_, books({"b1"}), true, false, 50);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // The local-only record of b1 outlives the book, and n-dead, which keeps its link, is recorded
  // beside it. No remote delete may be queued for such a book.
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_only_books WHERE book_uuid = 'b1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_only_detached_entities WHERE kind = 'note' AND "
                  "uuid = 'n-dead' AND book_uuid = 'b1'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE direction = 'remote_delete'"), 0);
}

TEST_F(BookDeletionTest, TheTransactionTrimsAndDropsRepeats) {
  // Four entries come down to one book: the padded b1 trims to a repeat, and the blank and unknown
  // uuids are passed over without an error.
  auto outcome = delete_books_transaction(conn_, {"b1", " b1 ", "", "unknown"});
  ASSERT_TRUE(outcome) << outcome.error().chain();
  ASSERT_EQ(outcome->deleted_books.size(), 1u);
  EXPECT_FALSE(conn_.in_transaction());
  // b1 is missing by now, and this call reports that as an error where the one above skipped an
  // unknown uuid.
  EXPECT_EQ(delete_one_book_for_organiser(conn_, "b1").error().display(),
            "The book was not found.");
}

TEST_F(BookDeletionTest, AFailureRollsEverythingBack) {
  add_note("n1", "b1");
  // From here the change intent cannot be recorded, which must fail the whole deletion: both book
  // rows and the note's link have to be back, with no transaction left open.
  fail_intents();
  auto outcome = delete_books_transaction(conn_, {"b1", "b2"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
  EXPECT_EQ(text("SELECT related_book_uuid FROM notes"), "b1");
  EXPECT_FALSE(conn_.in_transaction());
}

// SQLite calls a commit hook for each commit; returning zero lets the commit go on, while another
// value would turn it into a rollback.
int count_commit(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;
}

TEST_F(BookDeletionTest, AThousandBooksAreOneTransactionAndOneIntent) {
  exec("DELETE FROM books");
  std::vector<std::string> uuids;
  // One transaction around the inserts spares a commit per book. It ends before the hook is
  // installed, so it is not counted.
  exec("BEGIN");
  for (int i = 0; i < 1000; ++i) {
    uuids.push_back(fmt::format("book-{:04}", i));
    add_book(uuids.back(), "T", i);
  }
  exec("COMMIT");
  int commits = 0;
  sqlite3_commit_hook(conn_.raw(), &count_commit, &commits);
  auto outcome = delete_books_transaction(conn_, uuids);
  // The hook holds a pointer to the local counter, so it is taken off before the first ASSERT,
  // which returns from the function when it fails.
  sqlite3_commit_hook(conn_.raw(), nullptr, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->deleted_books.size(), 1000u);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].coalesce_key, "book-delete:batch");
  EXPECT_EQ(recorded[0].entity_keys.size(), 1000u);
}

TEST_F(BookDeletionTest, TheChangeBatchNamesEveryOwner) {
  BookDeletionOutcome outcome;
  outcome.deleted_books = {{"b2", "", std::nullopt}, {"b1", "", std::nullopt}};
  outcome.note_uuids = {"n1", "n2"};
  outcome.thread_uuids = {"t1"};
  auto batch = book_deletion_change_batch(outcome);
  const std::vector<std::string> owners = {"b1", "b2"};
  for (const auto* list :
       {&batch.library_book_uuids, &batch.bookmark_book_uuids, &batch.highlight_book_uuids,
        &batch.reading_position_book_uuids, &batch.reading_statistics_book_uuids,
        &batch.translation_book_uuids, &batch.tts_book_uuids}) {
    EXPECT_EQ(*list, owners);
  }
  // The search index list stays empty although the seven lists above are filled, so code that
  // reads it learns nothing from a deletion.
  EXPECT_TRUE(batch.search_index_book_uuids.empty());
  EXPECT_TRUE(batch.library_structure_changed);
  EXPECT_TRUE(batch.ai_profile_changed);
  ASSERT_EQ(batch.notes.size(), 2u);
  EXPECT_EQ(batch.notes[1].entity_uuid, "n2");
  // An outcome lists note and thread uuids without the book each one belonged to, so both deleted
  // books are named as owners of each.
  EXPECT_EQ(batch.notes[1].owner_book_uuids, owners);
  ASSERT_EQ(batch.ask_book_threads.size(), 1u);
  EXPECT_EQ(batch.ask_book_threads[0].owner_book_uuids, owners);
}

}  // namespace
}  // namespace bq::library::books
