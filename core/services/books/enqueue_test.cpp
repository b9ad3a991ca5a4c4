/*
 * Exercises the enqueue calls against a test database and small files staged under the data
 * directory dir_. The tests hand staged files to an enqueue call and compare its result with the
 * rows of book_import_jobs and, where copies matter, with what is left in src/incoming. No import
 * worker runs here, so later job states are set with direct SQL updates. A book's identity comes
 * from its bytes, so a test picks equal or different content to decide whether two inputs are the
 * same book.
 */
#include "core/services/books/enqueue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class EnqueueTest : public test_support::BookImportTest {};

// The two contents differ, so each input gets its own job, and the empty table hands out positions
// 1 and 2 in input order.
TEST_F(EnqueueTest, StoresRelativeInputAndConsecutivePositions) {
  auto result = enqueue_book_import(
      runtime_, conn_,
      {input_for(stage("a.epub", "one"), "A.epub"), input_for(stage("b.txt", "two"), "B.txt")},
      "local", 100, {ImportSyncChoice::kUnset, ImportSyncChoice::kUnset});
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->jobs.size(), 2u);
  // New queued work has to come with a request to wake the drain; a call that writes no job
  // reports None, as a later test checks.
  EXPECT_EQ(result->wake, QueueWake::Spawn);
  EXPECT_EQ(result->jobs[0].queue_position, 1);
  EXPECT_EQ(result->jobs[1].queue_position, 2);
  auto json = text("SELECT input_json FROM book_import_jobs WHERE queue_position = 1");
  auto input = deserialize_book_ingest_input(*json);
  ASSERT_TRUE(input);
  // The path is stored relative to the data directory, so the row does not depend on where that
  // directory lies.
  EXPECT_EQ(input->incoming_source_path, "src/incoming/a.epub");
  EXPECT_EQ(input->book_uuid, result->jobs[0].book_uuid);
  // The book uuid is the content hash behind a fixed prefix, which is why equal bytes under
  // different file names meet in one job.
  EXPECT_EQ(*input->book_uuid, "sha256-" + *input->source_sha256);
}

// Covers equal content arriving in two separate calls while the first job still waits: the row
// stays, but its input moves to the newer copy.
TEST_F(EnqueueTest, SameContentWhileQueuedKeepsOneJobInPlace) {
  const std::string first = enqueue_file("a.epub", "same", "A.epub");
  // The count of 2 is a marker: it would be lost if the second call deleted and rewrote the row or
  // reset its attempts.
  exec("UPDATE book_import_jobs SET attempt_count = 2");
  const std::string second = enqueue_file("b.epub", "same", "B.epub");
  EXPECT_EQ(first, second);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_import_jobs"), 1);
  EXPECT_EQ(integer("SELECT attempt_count FROM book_import_jobs"), 2);
  EXPECT_EQ(integer("SELECT queue_position FROM book_import_jobs"), 1);
  auto input = deserialize_book_ingest_input(*text("SELECT input_json FROM book_import_jobs"));
  EXPECT_EQ(input->original_filename, "B.epub");
  // One staged copy per job: the one the job names.
  EXPECT_FALSE(fs::exists(dir_ / "src/incoming/a.epub"));
  EXPECT_TRUE(fs::exists(dir_ / "src/incoming/b.epub"));
}

// Within one call the first copy wins, the reverse of two calls on a queued job, where the later
// copy takes over. The empty choices list is accepted for all three inputs.
TEST_F(EnqueueTest, SameContentTwiceInOneImportKeepsTheFirstCopy) {
  // A book and a copy of it under a name of another format, chosen together: the job is the
  // first copy's, so the book is read as the format it was given first.
  auto result = enqueue_book_import(runtime_, conn_,
                                    {input_for(stage("a.epub", "same"), "Book.epub"),
                                     input_for(stage("b.pdf", "same"), "Book copy.pdf"),
                                     input_for(stage("c.epub", "other"), "Other.epub")},
                                    "local", 100, {});
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->jobs.size(), 2u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_import_jobs"), 2);
  auto input = deserialize_book_ingest_input(
      *text("SELECT input_json FROM book_import_jobs WHERE queue_position = 1"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->original_filename, "Book.epub");
  EXPECT_EQ(input->incoming_source_path, "src/incoming/a.epub");
  // The copy left out uses up no position, so the third input is at 2 and not at 3.
  EXPECT_EQ(integer("SELECT queue_position FROM book_import_jobs WHERE json_extract(input_json, "
                    "'$.original_filename') = 'Other.epub'"),
            2);
  EXPECT_FALSE(fs::exists(dir_ / "src/incoming/b.pdf"));
  // The copy left out is named, so that the user can be told.
  EXPECT_EQ(result->duplicate_files, std::vector<std::string>{"Book copy.pdf"});
  // A repeat within the call is not an imported book, so the two lists must stay apart.
  EXPECT_TRUE(result->already_imported.empty());
}

// The job's status decides which copy survives: a failed job takes the new file, while a job
// already in progress keeps the file its input names and the new one is deleted.
TEST_F(EnqueueTest, EachJobKeepsOnlyTheStagedCopyItNames) {
  struct Case {
    const char* status;
    const char* kept;  // the copy left, by name
  };
  for (const Case& c : {Case{"failed", "new.epub"}, Case{"ingesting", "old.epub"},
                        Case{"awaiting_metadata", "old.epub"}}) {
    SCOPED_TRACE(c.status);
    // Every case uses the same bytes and so the same uuid; without this the job of the case before
    // would be found again.
    exec("DELETE FROM book_import_jobs");
    enqueue_file("old.epub", "same book", "Old.epub");
    exec(std::string("UPDATE book_import_jobs SET status = '") + c.status + "'");
    enqueue_file("new.epub", "same book", "New.epub");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM book_import_jobs"), 1);
    auto input = deserialize_book_ingest_input(*text("SELECT input_json FROM book_import_jobs"));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->incoming_source_path, std::string("src/incoming/") + c.kept);
    // The row and the folder are checked together, since a job naming a deleted file, or a stray
    // extra copy, would not show in the row alone.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "src/incoming"))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{c.kept});
    // The surviving copy is cleared so that the next case lists only its own files.
    for (const auto& entry : fs::directory_iterator(dir_ / "src/incoming")) fs::remove(entry);
  }
}

// A book counts as already imported here when its books row exists and the file that row points to
// is on disk; the test sets up both before importing the content again.
TEST_F(EnqueueTest, ImportedBookIsReportedAndItsNewCopyRemoved) {
  const std::string book = enqueue_file("a.epub", "content", "A.epub");
  exec("UPDATE book_import_jobs SET status = 'done'");
  exec("INSERT INTO books (uuid, title, path) VALUES ('" + book + "', 'T', 'src/x')");
  fs::create_directories(dir_ / "src");
  // This file has to exist: with the row alone the book would be queued again, as the next test
  // shows.
  std::ofstream(dir_ / "src/x") << "content";
  fs::path again = stage("again.epub", "content");
  auto result = enqueue_book_import(runtime_, conn_, {input_for(again, "A.epub")}, "local", 200,
                                    {ImportSyncChoice::kUnset});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->jobs.empty());
  EXPECT_EQ(result->already_imported, std::vector<std::string>{book});
  // No job was written, so there is nothing for the drain to do.
  EXPECT_EQ(result->wake, QueueWake::None);
  EXPECT_FALSE(fs::exists(again));
  // Given twice in one import, the book is named once and the later copy as left out.
  auto twice = enqueue_book_import(runtime_, conn_,
                                   {input_for(stage("c1.epub", "content"), "A.epub"),
                                    input_for(stage("c2.epub", "content"), "A copy.epub")},
                                   "local", 250, {});
  ASSERT_TRUE(twice) << twice.error().chain();
  EXPECT_EQ(twice->already_imported, std::vector<std::string>{book});
  EXPECT_EQ(twice->duplicate_files, std::vector<std::string>{"A copy.epub"});
  // Once the book is gone, the finished job is queued again from scratch.
  exec("DELETE FROM books");
  // A count other than 0 is needed for the reset below to be visible.
  exec("UPDATE book_import_jobs SET attempt_count = 4");
  enqueue_file("third.epub", "content", "A.epub");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "queued");
  EXPECT_EQ(integer("SELECT attempt_count FROM book_import_jobs"), 0);
  // The job held position 1 and goes to the end of the queue when it is queued again, so it moves
  // to 2 and does not regain its old place.
  EXPECT_EQ(integer("SELECT queue_position FROM book_import_jobs"), 2);
}

// A book the library holds whose stored file is gone (or that has none)
// takes the copy imported again: its finished job is queued again with
// that copy, which stays staged for it, so that the import puts the file
// back; the reply does not call it already imported.
TEST_F(EnqueueTest, ABookWhoseFileIsGoneTakesTheCopyImportedAgain) {
  for (const char* path : {"src/gone.epub", ""}) {
    SCOPED_TRACE(std::string("stored path '") + path + "'");
    // Both rounds use the same content and therefore the same uuid, so the rows of the first round
    // have to go before the second.
    exec("DELETE FROM book_import_jobs");
    exec("DELETE FROM books");
    const std::string book = enqueue_file("a.epub", "content", "A.epub");
    exec("UPDATE book_import_jobs SET status = 'done', attempt_count = 3");
    exec("INSERT INTO books (uuid, title, path) VALUES ('" + book + "', 'T', '" + path + "')");
    fs::path again = stage("again.epub", "content");
    auto result = enqueue_book_import(runtime_, conn_, {input_for(again, "A.epub")}, "local", 200,
                                      {ImportSyncChoice::kUnset});
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(result->already_imported.empty());
    ASSERT_EQ(result->jobs.size(), 1u);
    EXPECT_EQ(result->jobs[0].book_uuid, book);
    // One string checks both columns at once: the status is back to queued and the attempts have
    // gone from 3 to 0.
    EXPECT_EQ(text("SELECT status || ' ' || attempt_count FROM book_import_jobs"), "queued 0");
    auto input = deserialize_book_ingest_input(*text("SELECT input_json FROM book_import_jobs"));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->incoming_source_path, "src/incoming/again.epub");
    EXPECT_TRUE(fs::exists(again));
    // The enqueue rightly leaves this copy for the job, so the round removes it itself before the
    // next one stages the same name.
    fs::remove(again);
  }
}

TEST_F(EnqueueTest, SelectionAndSyncModeRules) {
  // The name doubles as the content, so each call brings a different book and none meets the job
  // of an earlier one.
  auto make = [&](const std::string& name) {
    return std::vector<BookIngestInput>{input_for(stage(name, name), name)};
  };
  using Sel = std::optional<std::vector<std::string>>;
  // A list that is present but empty is still a selection, and it does not cover the one input;
  // only nullopt means that no selection was given.
  auto r = enqueue_book_import_with_selection(runtime_, conn_, make("a.txt"), "local", 1,
                                              Sel(std::vector<std::string>{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "import selection changed");
  // A list of the right length is not enough: its entry has to match the input, and other.txt does
  // not match b.txt.
  r = enqueue_book_import_with_selection(runtime_, conn_, make("b.txt"), "local", 1,
                                         Sel(std::vector<std::string>{"other.txt"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "import selection changed");

  exec(
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('cloud.local_books.import_sync_mode', "
      "'ask')");
  // Ask with synchronisation off proceeds as sync.
  EXPECT_TRUE(
      enqueue_book_import_with_selection(runtime_, conn_, make("c.txt"), "local", 1, std::nullopt));
  // With synchronisation on, the ask mode has a real question to put, so a call without a
  // selection is now refused.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('cloud.sync.enabled', '1')");
  r = enqueue_book_import_with_selection(runtime_, conn_, make("d.txt"), "local", 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "book_import_sync_choice_required");
  // Only c.txt got through; the refused calls for a.txt, b.txt and d.txt wrote no row.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_import_jobs"), 1);
  // An empty entry keeps the new book local-only.
  r = enqueue_book_import_with_selection(runtime_, conn_, make("e.txt"), "local", 1,
                                         Sel(std::vector<std::string>{""}));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM local_only_books WHERE book_uuid = '" +
                    r->jobs[0].book_uuid + "'"),
            1);
}

// Neither file exists, yet the errors differ. The first path lies outside dir_ and is refused for
// its place before its content is read; the second passes that test and fails when it is hashed.
TEST_F(EnqueueTest, InputOutsideTheDataDirectoryIsRefused) {
  BookIngestInput input = input_for(tmp_.path() / "elsewhere.epub", "x.epub");
  auto r = enqueue_book_import(runtime_, conn_, {input}, "local", 1, {ImportSyncChoice::kUnset});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "book import input is outside the app data directory");
  input = input_for(dir_ / "src" / "incoming" / "missing.epub", "x.epub");
  r = enqueue_book_import(runtime_, conn_, {input}, "local", 1, {ImportSyncChoice::kUnset});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cannot hash imported file");
}

}  // namespace
}  // namespace bq::books
