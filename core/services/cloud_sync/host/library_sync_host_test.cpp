/*
 * Checks the library sync host against a real SQLite library in a temporary directory. A fixture
 * opens the database, hands the host a settable clock and callbacks that record events and drain
 * wakes, and offers helpers that write and read rows directly. Tests set up rows by SQL, call one
 * or a few host operations, then read the tables back, mostly as one joined string, so a change to
 * a neighbouring row shows too. The host and the helpers work on the same connection and take its
 * lock in turn, so a guard held by a test has to go out of scope before the next call. The last
 * two tests walk several steps of a book file's upload and of a book's download in order.
 */
#include "core/services/cloud_sync/host/library_sync_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/domain/setting_values.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, database and host. The callbacks given to the host capture
// the fixture itself, so events_, clock_ and drain_wakes_ can be read or changed while the host is
// in use.
class LibrarySyncHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bq_sync_host_XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory, so tmpl holds the real
    // path only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto conn = db::Connection::open(dir_ / "data.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    database_ = std::make_unique<AppDatabase>(std::move(*conn));
    // Only three callbacks are filled in. The import queue stays empty on purpose: the hand-over
    // test relies on the host refusing a non-empty list of books without it.
    LibrarySyncHostServices services;
    services.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      // The payload is flattened to text together with the event name, so a comparison covers the
      // order of the keys as well as their values.
      events_.push_back(fmt::format("{} {}", event, payload.dump()));
    };
    services.clock = [this] { return clock_; };
    services.wake_import_drain = [this] { ++drain_wakes_; };
    host_ = std::make_unique<LibrarySyncHost>(*database_, dir_, std::move(services));
  }
  void TearDown() override {
    // The host keeps a reference to the database, so it goes first. The database then closes its
    // files before the directory that holds them is removed.
    host_.reset();
    database_.reset();
    fs::remove_all(dir_);
  }

  // The assertion returns from this helper only; a test goes on after a failed statement, but is
  // marked as failed with the SQL in the message.
  void exec(std::string_view sql) {
    auto guard = database_->lock();
    auto status = guard->exec(sql);
    ASSERT_TRUE(status) << status.error().display() << " in " << sql;
  }
  // Returns the first column of the first row as text and ignores further rows. "(none)" means
  // that no row came back and "(null)" that the value was NULL, so the two cannot be mixed up in
  // an expectation. Integers are turned into decimal text, which is why counts are compared with
  // "0" or "1".
  std::string text(std::string_view sql) {
    auto guard = database_->lock();
    auto stmt = guard->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt || !*stmt->step()) return "(none)";
    if (stmt->column_type(0) == db::ColumnType::kInteger) return std::to_string(*stmt->integer(0));
    return stmt->optional_text(0)->value_or("(null)");
  }

  fs::path dir_;
  std::unique_ptr<AppDatabase> database_;
  std::unique_ptr<LibrarySyncHost> host_;
  std::vector<std::string> events_;
  // Read by the host through the clock callback at the time of a call, so changing it takes effect
  // at once. Steps without a time argument stamp their rows with it, as the 5000 in locked_at
  // shows for a claim.
  int64_t clock_ = 5000;
  int drain_wakes_ = 0;
};

TEST_F(LibrarySyncHostTest, APoisonedConnectionRefusesEveryDatabaseOperationAndWritesNothing) {
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "locked_at, created_at, updated_at) VALUES ('q', 'cloud_book', 'b1', 'upsert', 'upload', "
      "'running', NULL, 1, 1)");
  // The guard is destroyed while the exception unwinds, before the handler runs, and that is what
  // marks the connection as poisoned. A guard released normally would leave it usable.
  try {
    auto guard = database_->lock();
    throw std::runtime_error("failure inside the lock");
  } catch (const std::runtime_error&) {
  }
  // The operations all run while this list is built, before the first check. Mapping the counts
  // away gives the calls the common type Status, so one loop can check them.
  const std::vector<std::pair<std::string, Status>> calls = {
      {"complete_queue_row", host_->complete_queue_row("q", 10)},
      {"recover_stale_queue_rows", host_->recover_stale_queue_rows(1000).map([](int64_t) {})},
      {"release_running_intents", host_->release_running_intents("r", 10).map([](int64_t) {})},
      {"delete_buffer", host_->delete_buffer("b1")},
      {"load_pull_cursor", host_->load_pull_cursor("notes").map([](int64_t) {})},
  };
  for (const auto& [name, status] : calls) {
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error().display(), "database mutex was poisoned") << name;
  }
  // The helper takes the lock straight from the database object and can still read after the
  // poisoning; the refusal comes from the way the host takes it. The row would read "done",
  // "queued" or similar had one of the calls got through.
  EXPECT_EQ(text("SELECT status FROM cloud_sync_queue WHERE uuid = 'q'"), "running");
}

TEST_F(LibrarySyncHostTest, ReleasingARunsIntentsTrimsTheRunIdAndSupersedesWhereANewerOneWaits) {
  // Two rows belong to run-1. 'covered' shares the key k1 with a pending row, so putting it back
  // would leave two waiting intents for the same work; it is superseded instead. 'alone' has no
  // such twin and becomes pending again. The pending row itself and the row of run-2 must keep
  // their old update time of 0.
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, status, "
      "run_id, created_at, updated_at) VALUES "
      "('covered', 'acct', 0, 'k1', 'r', 'running', 'run-1', 0, 0),"
      "('newer', 'acct', 0, 'k1', 'r', 'pending', NULL, 0, 0),"
      "('alone', 'acct', 0, 'k2', 'r', 'running', 'run-1', 0, 0),"
      "('other-run', 'acct', 0, 'k3', 'r', 'running', 'run-2', 0, 0)");
  // The spaces and the tab around the id have to be trimmed before the comparison; otherwise no
  // row would match and the count would be 0.
  auto released = host_->release_running_intents("  run-1\t", 77);
  ASSERT_TRUE(released) << released.error().display();
  // Counts both released rows, whether they went back to pending or were superseded.
  EXPECT_EQ(*released, 2);
  EXPECT_EQ(
      text("SELECT group_concat(id || ':' || status || ':' || coalesce(run_id, '-') || ':' || "
           "updated_at, ' ') FROM (SELECT * FROM cloud_sync_intents ORDER BY id)"),
      "alone:pending:-:77 covered:superseded:-:77 newer:pending:-:0 "
      "other-run:running:run-2:0");
}

TEST_F(LibrarySyncHostTest, StaleQueueRowsAreThoseLockedFiveMinutesAgoOrNever) {
  // With the time at 1000 and a limit of 300 seconds, the border is 700 and belongs to the stale
  // side: 700 is recovered and 701 is left alone. A running row without a lock time counts as
  // stale, since no later moment would ever free it. The failed row has a very old lock time, yet
  // only running rows are looked at.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "locked_at, created_at, updated_at) VALUES "
      "('at700', 'cloud_book', 'b1', 'upsert', 'upload', 'running', 700, 1, 1),"
      "('never', 'cloud_book', 'b2', 'upsert', 'upload', 'running', NULL, 1, 1),"
      "('at701', 'cloud_book', 'b3', 'upsert', 'upload', 'running', 701, 1, 1),"
      "('queued', 'cloud_book', 'b4', 'upsert', 'upload', 'failed', 1, 1, 1)");
  auto recovered = host_->recover_stale_queue_rows(1000);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, 2);
  EXPECT_EQ(text("SELECT group_concat(uuid || ':' || status || ':' || coalesce(last_error, '-'), "
                 "' | ') FROM (SELECT * FROM cloud_sync_queue ORDER BY uuid)"),
            "at700:queued:Recovered stale running cloud sync task. | "
            "at701:running:- | "
            "never:queued:Recovered stale running cloud sync task. | "
            "queued:failed:-");
}

TEST_F(LibrarySyncHostTest, ADeferredCommitPutsAQueueRowBackWithoutSpendingAnAttempt) {
  struct Case {
    sync::local_state::PushOutcome outcome;
    std::string error;
    int64_t attempts;
    std::string expected;  // status:attempt_count:last_error
  };
  using sync::local_state::PushOutcome;
  // A deferred commit gives back one attempt, so 3 becomes 2, but the count stops at 0 instead of
  // going negative, and no error text is kept. A plain failure leaves the count at 3 and stores
  // its text. An entity that is too large is blocked rather than failed, also with its count
  // unchanged.
  const std::vector<Case> cases = {
      {PushOutcome::kDeferred, "another writer committed first", 3, "queued:2:-"},
      {PushOutcome::kDeferred, "another writer committed first", 0, "queued:0:-"},
      {PushOutcome::kFailed, "server said no", 3, "failed:3:server said no"},
      // The outcome decides, never the words of the failure.
      {PushOutcome::kFailed, "cloud_commit_conflict_deferred", 3,
       "failed:3:cloud_commit_conflict_deferred"},
      {PushOutcome::kTooLarge, "entity too large", 3, "blocked:3:entity too large"},
  };
  for (const auto& c : cases) {
    // Each case inserts its row under the same uuid, so the one before has to go first.
    exec("DELETE FROM cloud_sync_queue");
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, attempt_count, locked_at, created_at, updated_at) VALUES ('q', 'cloud_book', "
        "'b1', 'upsert', 'upload', 'running', {}, 900, 1, 1)",
        c.attempts));
    ASSERT_TRUE(host_->fail_queue_row("q", c.outcome, c.error, 1000)) << c.error;
    EXPECT_EQ(text("SELECT status || ':' || attempt_count || ':' || coalesce(last_error, '-') "
                   "FROM cloud_sync_queue"),
              c.expected)
        << c.error;
  }
}

TEST_F(LibrarySyncHostTest, ADeferredCommitOfABookFileKeepsContentAlreadyStored) {
  struct Case {
    // Holds an SQL literal and not a bare value, quotes included, so that the same format string
    // can also insert NULL.
    std::string remote_outcome;
    std::string error;
    std::string expected;  // status:attempt_count
  };
  // Both cases start at two attempts and end at one. With the content already stored, only the
  // catalog step is left and the file waits as catalog_pending; without it, the file returns to
  // pending and its upload starts over. The run id is cleared in both cases, so the file no longer
  // belongs to the run that deferred it.
  const std::vector<Case> cases = {
      {"'content_stored'", "another writer committed first", "catalog_pending:1"},
      {"NULL", "another writer committed first", "pending:1"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM cloud_book_files");
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, attempt_count, "
        "remote_outcome, run_id, locked_at, updated_at) VALUES ('f', 'b', 'books/b.epub', "
        "'uploading', 2, {}, 'run', 900, 1)",
        c.remote_outcome));
    ASSERT_TRUE(host_->fail_book_file_upload(
        "f", {c.error, std::nullopt, sync::local_state::PushOutcome::kDeferred}, 1000));
    EXPECT_EQ(text("SELECT status || ':' || attempt_count || ':' || coalesce(run_id, '-') FROM "
                   "cloud_book_files"),
              c.expected + ":-")
        << c.remote_outcome;
  }
  // Reuses the row left by the last case. This time no outcome is given, and both the text and the
  // class of the failure must reach the row.
  exec("UPDATE cloud_book_files SET status = 'uploading'");
  ASSERT_TRUE(host_->fail_book_file_upload("f", {"disk full", "storage_full"}, 1000));
  EXPECT_EQ(text("SELECT last_error || ':' || last_error_class FROM cloud_book_files"),
            "disk full:storage_full");
}

TEST_F(LibrarySyncHostTest, RequeueingAnUploadedFileSendsItToTheEndOfTheQueueOnly) {
  // 'wait' is not uploaded, so requeueing it must change nothing: it keeps position 9 and a
  // queued_at of 0. 'up' moves behind the highest position in the table, 9 + 1 = 10, loses its
  // remote file id and takes 60 as its queue time.
  exec(
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, queue_position, "
      "file_id, updated_at) VALUES ('up', 'b1', 'p1', 'uploaded', 4, 'remote', 1), "
      "('wait', 'b2', 'p2', 'pending', 9, NULL, 1)");
  ASSERT_TRUE(host_->requeue_uploaded_book_file("wait", 50));
  ASSERT_TRUE(host_->requeue_uploaded_book_file("up", 60));
  EXPECT_EQ(text("SELECT group_concat(uuid || ':' || status || ':' || queue_position || ':' || "
                 "coalesce(file_id, '-') || ':' || coalesce(queued_at, '-'), ' ') FROM (SELECT * "
                 "FROM cloud_book_files ORDER BY uuid)"),
            "up:pending:10:-:60 wait:pending:9:-:0");
  // With no other file in the table there is no position to go behind, and the file gets position
  // 1.
  exec("DELETE FROM cloud_book_files");
  exec(
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, updated_at) VALUES "
      "('only', 'b1', 'p1', 'uploaded', 1)");
  ASSERT_TRUE(host_->requeue_uploaded_book_file("only", 60));
  EXPECT_EQ(text("SELECT queue_position FROM cloud_book_files"), "1");
}

TEST_F(LibrarySyncHostTest, TheCatalogPullPositionClampsItsLimitAndReadsAGarbledCursorAsZero) {
  // The limit is held within 1 to 1000. Zero and negative requests become 1 instead of an empty
  // page, and 5000 is cut to 1000.
  const std::vector<std::pair<int64_t, int64_t>> limits = {
      {0, 1}, {-5, 1}, {1, 1}, {2, 2}, {999, 999}, {1000, 1000}, {5000, 1000}};
  for (const auto& [requested, used] : limits) {
    auto position = host_->catalog_pull_state(requested);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->limit, used) << requested;
    EXPECT_EQ(position->scope, "catalog.updated_at");
    EXPECT_EQ(position->cursor, 0);
  }
  // The stored key is the scope name behind the prefix "cloud.pull.", so the scope checked above
  // and this key have to change together.
  exec("INSERT INTO cloud_sync_state(key, value) VALUES ('cloud.pull.catalog.updated_at', '42')");
  EXPECT_EQ(host_->catalog_pull_state(10)->cursor, 42);
  // A value that is not a number reads as 0, the same as a missing row, instead of failing the
  // pull.
  exec("UPDATE cloud_sync_state SET value = 'soon' WHERE key = 'cloud.pull.catalog.updated_at'");
  EXPECT_EQ(host_->catalog_pull_state(10)->cursor, 0);
}

TEST_F(LibrarySyncHostTest, DeletingABufferKeepsItsFileRowsWhenTheBufferRowCannotGo) {
  auto files = [&] {
    return text("SELECT COUNT(*) FROM cloud_book_buffer_files WHERE book_uuid = 'b'");
  };
  exec(
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, book_json, created_at, updated_at) "
      "VALUES ('x', 'b', 'ready', '{}', 1, 1)");
  exec(
      "INSERT INTO cloud_book_buffer_files(uuid, book_uuid, sha256, file_json, status, "
      "updated_at) VALUES ('f', 'b', 'abc', '{}', 'downloaded', 1)");
  // The trigger makes the delete of the buffer row fail while the file rows could still be
  // deleted. If the two deletes were not one transaction, the file row could be gone while its
  // buffer stayed behind, ready but without files.
  exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON cloud_book_buffer BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  EXPECT_FALSE(host_->delete_buffer("b"));
  EXPECT_EQ(files(), "1");
  exec("DROP TRIGGER refuse");
  // The same call succeeds once the trigger is gone, so the refused attempt has left neither an
  // open transaction nor a half-done state.
  ASSERT_TRUE(host_->delete_buffer("b"));
  EXPECT_EQ(files(), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM cloud_book_buffer"), "0");
}

TEST_F(LibrarySyncHostTest, AFailedRemoteDeleteWithoutATextRecordsTheDefaultMessage) {
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('gone', 'cloud_book', 'b1', 'delete', 'upload', "
      "'running', 1, 1), ('said', 'cloud_book', 'b2', 'delete', 'upload', 'running', 1, 1), "
      "('ok', 'cloud_book', 'b3', 'delete', 'upload', 'running', 1, 1)");
  // Without a text the row still gets a message, so a failed delete does not look like one that
  // has no reason. A given text is stored as it is, and a success leaves last_error empty.
  ASSERT_TRUE(host_->finish_remote_delete_row("gone", false, std::nullopt, 10));
  ASSERT_TRUE(host_->finish_remote_delete_row("said", false, "HTTP 500", 10));
  ASSERT_TRUE(host_->finish_remote_delete_row("ok", true, std::nullopt, 10));
  EXPECT_EQ(text("SELECT group_concat(uuid || ':' || status || ':' || coalesce(last_error, '-'), "
                 "' | ') FROM (SELECT * FROM cloud_sync_queue ORDER BY uuid)"),
            "gone:failed:cloud remote delete failed | ok:done:- | said:failed:HTTP 500");
}

TEST_F(LibrarySyncHostTest, JobProgressKeepsTheFrontEndsKeyOrderWhateverTheArgumentOrder) {
  // The arguments come as kind, status, detail, book, title, while the payload is written as kind,
  // book_uuid, title, status, detail. Empty strings are sent as empty members and not left out.
  ASSERT_TRUE(host_->emit_job_progress("cloud_sync_activity", "Changed", "", "", ""));
  ASSERT_TRUE(host_->emit_job_progress("cloud_note_sync", "Success", "3 notes", "b1", "Title"));
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"(job_progress {"kind":"cloud_sync_activity","book_uuid":"","title":"",)"
                         R"("status":"Changed","detail":""})",
                         R"(job_progress {"kind":"cloud_note_sync","book_uuid":"b1",)"
                         R"("title":"Title","status":"Success","detail":"3 notes"})"}));
}

TEST_F(LibrarySyncHostTest, HandingOverNoBooksTouchesNothing) {
  // Without an import queue a non-empty hand-over fails; an empty one is a
  // no-op that never reaches it.
  EXPECT_TRUE(host_->queue_buffered_imports({}));
  // With a book in the list the missing callback is noticed. The error text is the name of the
  // step followed by kHostStepNotAvailable, and the code lets a caller tell this case apart
  // without reading the text.
  auto refused = host_->queue_buffered_imports({"b1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kHostStepNotAvailableCode);
  EXPECT_EQ(refused.error().display(), "queue_buffered_imports is not available yet");
  EXPECT_TRUE(events_.empty());
}

TEST_F(LibrarySyncHostTest, TheClockNeverReadsBeforeTheEpoch) {
  // A clock set before 1970 reads as 0, while later times pass through unchanged.
  clock_ = -30;
  EXPECT_EQ(host_->now_unix_seconds(), 0);
  clock_ = 1700000000;
  EXPECT_EQ(host_->now_unix_seconds(), 1700000000);
  const std::string uuid = host_->new_uuid();
  // The usual text form of a UUID: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_NE(uuid, host_->new_uuid());
}

TEST_F(LibrarySyncHostTest, AnUploadSourceComesOnlyFromAClaimedRowAndIsHashedFromDisk) {
  fs::create_directories(dir_ / "books");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the host reads it.
  std::ofstream(dir_ / "books" / "b.epub") << "epub bytes";
  exec(
      "INSERT INTO books(uuid, title, path) VALUES ('b', 'T', 'books/b.epub');"
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, mime, status, updated_at) VALUES "
      "('f', 'b', 'books/b.epub', 'application/epub+zip', 'pending', 1)");
  // The file is already on disk and the record exists, so the status alone causes this refusal: a
  // pending row has not been claimed by a run.
  auto refused = host_->open_book_file_upload_source("f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Cloud book file f was not found or is not claimed for upload.");

  exec("UPDATE cloud_book_files SET status = 'uploading'");
  auto source = host_->open_book_file_upload_source("f");
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->file.uuid, "f");
  EXPECT_EQ(source->source.file_name, "b.epub");
  // The row was inserted without a size or a hash. Both come from the file itself, here the ten
  // characters of "epub bytes".
  EXPECT_EQ(source->source.size_bytes, 10);
  EXPECT_EQ(source->source.sha256, sha256_hex(std::string_view("epub bytes")));

  // A file gone is the book's failure, told by its code.
  fs::remove(dir_ / "books" / "b.epub");
  auto gone = host_->open_book_file_upload_source("f");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "book_file_missing");
  EXPECT_EQ(gone.error().display().rfind("read upload source metadata ", 0), 0u);
  // A directory at the recorded path gives the same code as a missing file, so an existence check
  // alone would not be enough.
  fs::create_directories(dir_ / "books" / "b.epub");
  auto folder = host_->open_book_file_upload_source("f");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "book_file_missing");
}

TEST_F(LibrarySyncHostTest, ACatalogEntryTakesTheStatisticsTimeForAnUndatedUserState) {
  struct Case {
    // Closes the column list and opens the value list in the middle; the format string below adds
    // the start and the last bracket.
    std::string stats;  // columns and values of book_stats
    std::optional<int64_t> user_state_updated_at;
  };
  // A rating, a finish time or a comment is user state. If it has no time of its own, the row's
  // updated_at of 300 stands in; a time of its own, 200 in the third case, wins even though it is
  // older. Reading progress alone is not user state, so the last case must give no time at all.
  const std::vector<Case> cases = {
      {"user_rating, updated_at) VALUES ('b', '4', 300", 300},
      {"finished_at, updated_at) VALUES ('b', 120, 300", 300},
      {"user_comment, user_state_updated_at, updated_at) VALUES ('b', 'fine', 200, 300", 200},
      {"last_percentage, updated_at) VALUES ('b', 0.5, 300", std::nullopt},
  };
  exec("INSERT INTO books(uuid, title, path, author, updated_at) VALUES ('b', 'T', 'p', 'A', 9)");
  for (const auto& c : cases) {
    exec("DELETE FROM book_stats");
    exec(fmt::format("INSERT INTO book_stats(book_uuid, {})", c.stats));
    auto entry = host_->build_book_catalog_entry("b", 777);
    ASSERT_TRUE(entry) << entry.error().display();
    EXPECT_EQ(entry->user_state_updated_at, c.user_state_updated_at) << c.stats;
    EXPECT_EQ(entry->title, "T");
    EXPECT_EQ(entry->author, "A");
    EXPECT_EQ(entry->source_updated_at, 9);
    EXPECT_EQ(entry->last_uploaded_at, 777);
    EXPECT_FALSE(entry->cover);
    EXPECT_FALSE(entry->tts_progress);
    EXPECT_FALSE(entry->deleted_at);
  }

  // The cover is the one last published for the selected account only.
  const std::string published =
      R"({"version":1,"mode":"image","source":"user","object":{"sha256":"ab","mime":"image/png",)"
      R"("size_bytes":3,"cloud_path":"Brindlequay/v3/objects/covers/b/ab"}})";
  // The receipt is first filed under 'webdav', which is not the full account key, and no provider
  // has been chosen yet. The entry must therefore come without a cover even though a published one
  // exists for this book.
  exec(fmt::format(
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, published_json, pending) "
      "VALUES ('webdav', 'b', '{}', 0)",
      published));
  EXPECT_FALSE(host_->build_book_catalog_entry("b", 777)->cover);
  // Settings hold JSON, so the value is stored with its double quotes.
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
      "'\"webdav\"')");
  std::string account_key;
  {
    // The block ends the guard before the next exec and host call, which take the same lock. The
    // key is computed from the settings rather than written out, so the test does not depend on
    // its format.
    auto guard = database_->lock();
    account_key = sync::local_state::configured_sync_account_key(*guard)->value_or("");
  }
  ASSERT_FALSE(account_key.empty());
  exec(fmt::format("UPDATE cloud_book_cover_receipts SET account_key = '{}'", account_key));
  auto covered = host_->build_book_catalog_entry("b", 777);
  ASSERT_TRUE(covered) << covered.error().display();
  ASSERT_TRUE(covered->cover);
  EXPECT_EQ(covered->cover->object->cloud_path, "Brindlequay/v3/objects/covers/b/ab");

  auto missing = host_->build_book_catalog_entry("nope", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Book nope was not found.");
}

TEST_F(LibrarySyncHostTest, ARunResultIsSettledOnlyWhenNothingButWhiteSpaceFollowsIt) {
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, status, "
      "run_id, created_at, updated_at) VALUES ('i', 'acct', 0, 'k', 'manual', 'running', 'run-1', "
      "0, 0)");
  const std::string result =
      sync::records::encode_cloud_sync_run_result(sync::records::default_cloud_sync_run_result());
  // Each tail follows a complete and valid result, so a parser that stops after the first value
  // would accept it. The refusal must come before anything is written: the intent stays running
  // and no result row appears.
  for (const std::string tail : {"x", "}", " ,"}) {
    auto refused =
        host_->record_cloud_sync_run_result("acct", "run-1", result + tail, {}, 100, true, true);
    EXPECT_FALSE(refused) << tail;
  }
  EXPECT_EQ(text("SELECT status FROM cloud_sync_intents"), "running");
  EXPECT_EQ(text("SELECT COUNT(*) FROM cloud_sync_run_results"), "0");

  // Space, carriage return, line feed and tab are the four characters JSON counts as white space,
  // so this tail is accepted.
  auto settled =
      host_->record_cloud_sync_run_result("acct", "run-1", result + " \r\n\t", {}, 100, true, true);
  ASSERT_TRUE(settled) << settled.error().display();
  EXPECT_NE(text("SELECT status FROM cloud_sync_intents"), "running");
  // The ordered type keeps members as they stand in the text; with the plain json type the keys
  // would come back sorted and the comparison below would say nothing about their order.
  auto json = nlohmann::ordered_json::parse(*settled);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Members that are false or empty lists are left out; the pending intents
  // are always there.
  EXPECT_EQ(keys, (std::vector<std::string>{"upload",
                                            "restored_book_uuids",
                                            "global_remote_check_completed",
                                            "content_changes",
                                            "completion",
                                            "joined_run_id",
                                            "submitted_count",
                                            "next_settle_at",
                                            "next_retry_at",
                                            "user_error_code",
                                            "user_message_en",
                                            "next_action",
                                            "committed_intent_ids",
                                            "covered_intent_ids",
                                            "recovery_receipt",
                                            "pending_intent_ids",
                                            "deferred_reason",
                                            "provider_identity",
                                            "local_overview",
                                            "remote_overview",
                                            "failed_books"}));
}

TEST_F(LibrarySyncHostTest, ADefaultCoverTransferThatReleasesNoImportWakesNoDrain) {
  // The remote side starts empty and the library has no default cover set, so the transfer
  // succeeds without having anything to release. A wake here would start the import drain for
  // nothing.
  sync::storage::MemoryStorageProvider provider;
  sync::log::objects::FileBackedV3ObjectStore store(dir_ / "downloads", "acct", provider,
                                                    domain::CloudSyncProviderPresetId::Webdav);
  auto outcome = host_->sync_default_cover(store);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(drain_wakes_, 0);
}

TEST_F(LibrarySyncHostTest, TheDefaultCoverSettingWaitsForConfirmedCopiesOfItsPictures) {
  domain::DefaultCoverSettings cover;
  cover.mode = "custom";
  cover.images = {{std::string(64, 'a'), 3, ""}};
  // Both settings are recorded with the same time and differ only in the pictures: the cover
  // refers to one for which no confirmed remote copy is recorded. Sending that setting now could
  // point other devices at a picture they cannot fetch.
  exec(fmt::format(
      "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
      "('library.default_cover.v1', '{}', 34), ('library.exclude_from_ai_profile', '1', 34);"
      "INSERT INTO synced_settings (key, updated_at) VALUES ('library.default_cover.v1', 34), "
      "('library.exclude_from_ai_profile', 34)",
      domain::encode_default_cover_preferences(cover)));
  auto claimed = host_->collect_account_changes(50);
  ASSERT_TRUE(claimed) << claimed.error().display();
  std::vector<std::string> keys;
  for (const auto& setting : claimed->settings) keys.push_back(setting.key);
  // The other setting must still be collected, which shows that the cover is held back by itself
  // and does not stop the whole batch.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "library.exclude_from_ai_profile"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "library.default_cover.v1"), keys.end());
}

TEST_F(LibrarySyncHostTest, TheHeartbeatWatchesTheLeaseInTheDataDirectorysDatabase) {
  auto acquired = host_->acquire_run_lease("acct", "run-1", clock_);
  ASSERT_TRUE(acquired) << acquired.error().display();
  ASSERT_TRUE(acquired->acquired());
  // The generation is the right one but the run is not the holder, so the start is refused at
  // once. A heartbeat must not begin to renew a lease that belongs to another run.
  auto refused = host_->start_run_lease_heartbeat("acct", "run-2", acquired->generation);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "cloud sync run lease was lost before heartbeat start");
  {
    // The heartbeat lives only inside this block, so it has ended before the lease is contested
    // and released below.
    auto heartbeat = host_->start_run_lease_heartbeat("acct", "run-1", acquired->generation);
    ASSERT_TRUE(heartbeat) << heartbeat.error().display();
    EXPECT_TRUE(heartbeat->lease().lease_held());
  }
  // A lease held by another run is an ordinary answer and not an error: the call succeeds and
  // names the holder. One second after the first claim, the lease of run-1 is still in force even
  // though its heartbeat has ended.
  auto held = host_->acquire_run_lease("acct", "run-2", clock_ + 1);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->held());
  EXPECT_EQ(held->run_id, "run-1");
  // Release needs the run and the generation it was given on acquiring; true says that this call
  // did give up the lease.
  auto released = host_->release_run_lease("acct", "run-1", acquired->generation);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);
}

}  // namespace
}  // namespace bq::cloud_sync

namespace bq::cloud_sync {
namespace {

// The book-file steps reach the library's database and its data directory:
// relative record paths resolve there and claims use the host's clock.
TEST_F(LibrarySyncHostTest, BookFileStepsRunOnTheLibrary) {
  fs::create_directories(dir_ / "src");
  std::ofstream(dir_ / "src" / "a.epub") << "book bytes";
  exec("INSERT INTO books(uuid, title, path) VALUES ('b1', 'Local', 'src/a.epub')");
  exec(
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, updated_at) VALUES "
      "('f1', 'b1', 'src/a.epub', 'pending', 1)");

  BookFileScanRequest request;
  request.files.push_back({});
  request.files[0].book_uuid = "b1";
  // The hash is that of the file on disk, so the scan can match the request to the local book and
  // report it as complete.
  request.files[0].sha256 = sha256_hex(std::string_view("book bytes"));
  auto report = host_->scan_book_files(request);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->books.at(0).state, "complete");

  // No statuses and no file uuids are given, so the pending row is picked by default. The claim
  // ties it to run-1, which the later failure of the whole run depends on.
  auto claimed = host_->claim_book_file_uploads(5, {}, std::nullopt, "run-1");
  ASSERT_TRUE(claimed) << claimed.error().display();
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ(text("SELECT locked_at FROM cloud_book_files"), "5000");
  // Works only because the claim above has moved the row to uploading; the relative path is
  // resolved against the data directory.
  auto source = host_->open_book_file_upload_source("f1");
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->source.sha256, request.files[0].sha256);

  // Fails the files still claimed by this run, here the single one, and returns how many there
  // were.
  auto failed = host_->fail_run_book_file_uploads("run-1", "offline", 6000);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, 1);
  EXPECT_EQ(text("SELECT status FROM cloud_book_files"), "failed");

  // The task names a book that is not in the books table, as a download comes before the book
  // exists locally. No status is given, and the column's default is one that can be claimed.
  exec(
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, book_json, created_at, updated_at) VALUES "
      "('t1', 'b2', '{}', 1, 1)");
  auto task = host_->claim_buffered_downloads(7000);
  ASSERT_TRUE(task) << task.error().display();
  ASSERT_TRUE(*task);
  EXPECT_EQ((*task)->book_uuid, "b2");
}

// A book's download bookkeeping is taken up again after a power cut that
// loses it, so its commits skip the sync of the log; the connection syncs
// every other commit as before, also after one of them failed.
TEST_F(LibrarySyncHostTest, TheDownloadBookkeepingSkipsTheSyncOfItsCommits) {
  exec(
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, book_json, created_at, updated_at) VALUES "
      "('t1', 'b2', '{}', 1, 1)");
  // Each change of the task records the connection's sync level (2 full,
  // 1 normal) as it is when the change is made.
  exec("CREATE TEMP TABLE seen(what TEXT, level INTEGER)");
  exec(
      "CREATE TEMP TRIGGER seen_task AFTER UPDATE OF status ON cloud_book_buffer BEGIN INSERT "
      "INTO seen SELECT new.status, synchronous FROM pragma_synchronous; END");

  auto task = host_->claim_buffered_downloads(7000);
  ASSERT_TRUE(task) << task.error().display();
  ASSERT_TRUE(*task);
  // The claim and these two marks run at level 1. The failure after them is recorded at level 2,
  // which also shows that the level was put back after the steps before it.
  ASSERT_TRUE(host_->mark_buffer_ready("b2", 7001));
  ASSERT_TRUE(host_->mark_buffer_restoring("b2", 7002));
  ASSERT_TRUE(host_->fail_buffer("b2", "gone", std::nullopt, 7003));
  EXPECT_EQ(text("SELECT group_concat(what || ':' || level, ' ') FROM (SELECT * FROM seen ORDER "
                 "BY rowid)"),
            "downloading:1 ready:1 restoring:1 failed:2");
  // Read once more outside any step: a level left at 1 would quietly weaken the durability of
  // every later commit on this connection.
  EXPECT_EQ(text("SELECT synchronous FROM pragma_synchronous"), "2");
}

}  // namespace
}  // namespace bq::cloud_sync
