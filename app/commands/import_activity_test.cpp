/*
 * Checks the activity list and the queue events built from it, against real databases and a
 * headless application handle. One group of tests fills job tables by hand, calls
 * build_activity_job_list and compares the entries' order, titles, states and message keys. The
 * other publishes through the event functions and records what reaches the sink and when, so it
 * depends on real pauses and on waiting for the shared runtime to go idle. The last test compares
 * the back end's message keys with the front end's text tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>

#include "app/commands/import_commands.h"
#include "app/ipc/headless_app_handle.h"
#include "app/runtime/runtime.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/schema.h"
#include "core/services/books/drain.h"
#include "core/services/books/failure_codes.h"

namespace bq::app::commands {
namespace {

// Gives each test a fresh in-memory library. That is enough here because the list is built over
// the same connection that filled the tables.
class ActivityListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  // A failed ASSERT here returns from this helper, not from the calling test, which runs on; the
  // SQL text in the message shows which statement was at fault.
  void exec(const std::string& sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().chain();
  }
  db::Connection conn_;
};

TEST_F(ActivityListTest, ImportEntriesFollowStatusTitleAndFailure) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('in-library', 'Library Title', 'src/x')");
  // All rows share queued_at 10 and differ in queue_position, so the list must come back in the
  // order written here. Rows '1' and '5' are both 'ingesting', but '5' has no start time and must
  // therefore show as queued. An input_json of 'oops' cannot be parsed, which drives the title
  // down to the book's uuid.
  exec(R"(INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status,
      last_error, failure_code, ingest_started_at, indexing_started_at, queued_at, queue_position,
      updated_at) VALUES
    ('1', 'in-library', 'local', '{}', 'ingesting', NULL, NULL, 5, NULL, 10, 1, 1),
    ('2', 'from-name', 'local', '{"source_kind":"local","app_directory":"/d","incoming_source_path":"p","original_filename":"My Book.epub"}', 'queued', NULL, NULL, NULL, NULL, 10, 2, 1),
    ('3', 'unreadable', 'local', 'oops', 'failed', 'it broke', 'duplicate_entry', NULL, NULL, 10, 3, 1),
    ('4', 'rebuild', 'index_rebuild', 'oops', 'indexing', NULL, NULL, NULL, 7, 10, 4, 1),
    ('5', 'unstarted', 'local', 'oops', 'ingesting', NULL, NULL, NULL, NULL, 10, 5, 1),
    ('6', 'finished', 'local', 'oops', 'done', NULL, NULL, NULL, NULL, 10, 6, 1),
    ('7', 'cut-fb2', 'local', '{"source_kind":"local","app_directory":"/d","incoming_source_path":"p","original_filename":"/home/u/Notes.fb2"}', 'failed', 'bad', 'invalid_archive', NULL, NULL, 10, 7, 1),
    ('8', 'cut-mobi', 'local', '{"source_kind":"local","app_directory":"/d","incoming_source_path":"q","original_filename":"Notes.mobi"}', 'failed', 'bad', 'truncated_archive', NULL, NULL, 10, 8, 1))");
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  struct Expected {
    std::string book, kind, title, status, detail;
    std::optional<std::string> failure_code;
  };
  // Row '6' is done and has no entry here. Row '3' stores the code 'duplicate_entry' but is
  // expected as 'invalid_archive': the list carries the display code that book_import_failure_code
  // chooses, not the stored one.
  const Expected expected[] = {
      {"in-library",
       "book_ingest",
       "Library Title",
       "processing",
       "activity.import.processing",
       {}},
      {"from-name", "book_ingest", "My Book", "queued", "activity.import.waiting", {}},
      {"unreadable", "book_ingest", "unreadable", "failed", "activity.import.error.invalid_archive",
       "invalid_archive"},
      {"rebuild", "book_index_rebuild", "rebuild", "processing", "activity.search.indexing", {}},
      {"unstarted", "book_ingest", "unstarted", "queued", "activity.import.waiting", {}},
      // Failed files are named with their extension, so that copies of one book differ.
      {"cut-fb2", "book_ingest", "Notes.fb2", "failed", "activity.import.error.invalid_archive",
       "invalid_archive"},
      {"cut-mobi", "book_ingest", "Notes.mobi", "failed", "activity.import.error.truncated_archive",
       "truncated_archive"},
  };
  // Has to stop the test on a mismatch, since the loop indexes `expected` by positions of the
  // list.
  ASSERT_EQ(list->size(), std::size(expected));
  for (size_t i = 0; i < list->size(); ++i) {
    const ActivityJob& job = (*list)[i];
    EXPECT_EQ(job.book_uuid, expected[i].book);
    EXPECT_EQ(job.kind, expected[i].kind) << job.book_uuid;
    EXPECT_EQ(job.title, expected[i].title) << job.book_uuid;
    EXPECT_EQ(job.status, expected[i].status) << job.book_uuid;
    EXPECT_EQ(job.detail, expected[i].detail) << job.book_uuid;
    EXPECT_EQ(job.user_message_key, job.detail);
    EXPECT_EQ(job.failure_code, expected[i].failure_code) << job.book_uuid;
    // import_job_activity_entry never sets max_attempts; index jobs are the ones that carry it.
    EXPECT_EQ(job.max_attempts, std::nullopt);
  }
  // Entry 2 is 'unreadable', whose stored last_error both sets error_kind to the entry's own kind
  // and comes through as the detail.
  EXPECT_EQ((*list)[2].error_kind, "book_ingest");
  EXPECT_EQ((*list)[2].error_detail, "it broke");
}

TEST_F(ActivityListTest, IndexJobsAreMergedInQueueOrderAndDismissedOnesLeave) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('b', 'Indexed', 'src/x')");
  ASSERT_TRUE(db::enqueue_book_index_job(conn_, "b", "/d", "text_epub_upgrade", 5, false));
  // 'gone' has no row in books, so the LEFT JOIN yields a null title and COALESCE falls back to
  // the uuid, which is the title expected below.
  ASSERT_TRUE(db::enqueue_book_index_job(conn_, "gone", "/d", "book_index", 5, false));
  exec("UPDATE book_index_jobs SET status = 'running' WHERE book_uuid = 'b'");
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, queued_at, "
      "queue_position, updated_at) VALUES ('i', 'imp', 'local', 'oops', 5, 1, 1)");
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].book_uuid, "imp");  // equal keys: import before index
  EXPECT_EQ((*list)[1].kind, "book_index_rebuild");
  EXPECT_EQ((*list)[1].status, "processing");
  EXPECT_EQ((*list)[1].title, "Indexed");
  EXPECT_EQ((*list)[2].title, "gone");
  EXPECT_EQ((*list)[2].detail, "activity.search.waiting");
  EXPECT_EQ((*list)[2].max_attempts, 3);
  // Each update exercises a different filter of the index query: 'failed' would still be listed
  // were it not for dismissed_at, while 'canceled' is excluded by status alone. The import entry
  // is what remains.
  exec("UPDATE book_index_jobs SET status = 'failed', dismissed_at = 9 WHERE book_uuid = 'gone'");
  exec("UPDATE book_index_jobs SET status = 'canceled' WHERE book_uuid = 'b'");
  list = build_activity_job_list(conn_);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// A book the index failed, not the book itself, waits to be indexed again
// at the next start; a book whose own text failed stays failed, and so does
// one whose text the index cannot hold, which says so with its reason. All
// keep their retry.
TEST_F(ActivityListTest, AnIndexJobFailedByAFaultShowsWaitingNotFailed) {
  struct Case {
    const char* book;
    const char* last_error;
    const char* code;
    const char* status;
    const char* detail;
  };
  // The choice between waiting and failed rests on the text of last_error, which
  // is_index_fault_text examines, and not on the code. The texts are therefore part of what is
  // tested and should keep the wording that real failures store.
  const Case cases[] = {
      {"fault", "book search index update failed: DatabaseNotFoundError: Couldn't stat 'x'",
       "index", "queued", "activity.search.waiting"},
      {"manifest", "book index manifest write failed: No space left on device", "index", "queued",
       "activity.search.waiting"},
      {"own", "book content extraction failed: bad zip", "content", "failed",
       "activity.import.error.content"},
      {"refused",
       "the search index cannot hold the book's text: the index cannot hold the documents: Term "
       "too long",
       "index_refused", "failed", "activity.import.error.index_refused"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db::enqueue_book_index_job(conn_, c.book, "/d", "book_index", 5, false));
    auto st = conn_.prepare(
        "UPDATE book_index_jobs SET status = 'failed', last_error = ?2, failure_code = ?3 "
        "WHERE book_uuid = ?1");
    ASSERT_TRUE(st);
    st->bind_all(c.book, c.last_error, c.code);
    ASSERT_TRUE(st->run());
  }
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  ASSERT_EQ(list->size(), std::size(cases));
  for (const Case& c : cases) {
    // Looked up by uuid because the jobs are all enqueued with the same time, so this test makes
    // no claim about their order.
    const auto it = std::find_if(list->begin(), list->end(),
                                 [&](const ActivityJob& j) { return j.book_uuid == c.book; });
    ASSERT_NE(it, list->end()) << c.book;
    EXPECT_EQ(it->status, c.status) << c.book;
    EXPECT_EQ(it->detail, c.detail) << c.book;
    // Only the displayed status changes for a fault; raw_status still reports what the table
    // holds.
    EXPECT_EQ(it->raw_status, "failed") << c.book;
    // Code and detail are compared just for the cases shown as failed. For the two faults
    // index_activity_entries leaves both fields as apply_failure set them, because it resets them
    // only when the raw status is not 'failed'.
    if (std::string_view(c.status) == "failed") {
      EXPECT_EQ(it->failure_code, c.code) << c.book;
      EXPECT_EQ(it->error_detail, c.last_error) << c.book;
    }
  }
}

// The keys of one message table of the front end: the quoted names that
// open its entries.
std::set<std::string> message_table_keys(const std::filesystem::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::set<std::string> keys;
  // Matches a single-quoted name at the start of a line, after optional spaces, followed by a
  // colon. For example, a line starting with 'activity.import.waiting': yields
  // activity.import.waiting, even if its text stands on the next line. Unquoted or double-quoted
  // names are not collected.
  const std::regex entry(R"(^\s*'([^']+)'\s*:)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, entry)) keys.insert(m[1]);
  }
  return keys;
}

TEST_F(ActivityListTest, EveryEntryCarriesAKeyOfTheBackEndList) {
  const std::vector<std::string> keys = activity_message_keys();
  const std::set<std::string> known(keys.begin(), keys.end());
  // Covers a waiting, a running and two failed imports. 'no_such_code' checks that a code the back
  // end does not list still ends in a key that it does.
  exec(R"(INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status,
          failure_code, queued_at, updated_at, ingest_started_at) VALUES
          ('q', 'b-q', 'local', '{}', 'queued', NULL, 1, 1, NULL),
          ('i', 'b-i', 'local', '{}', 'ingesting', NULL, 1, 1, 1),
          ('u', 'b-u', 'local', '{}', 'failed', 'no_such_code', 1, 1, NULL),
          ('m', 'b-m', 'local', '{}', 'failed', 'limit_exceeded', 1, 1, NULL))");
  int n = 0;
  for (const auto& key : books::failure_message_keys()) {
    // Turns a message key back into a code by taking what follows the last dot:
    // activity.import.error.content gives content. Storing each of these as a failure code runs
    // the whole failure table through the list.
    const std::string code = key.substr(key.rfind('.') + 1);
    exec(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "failure_code, queued_at, updated_at) VALUES ('f" +
        std::to_string(n) + "', 'b-f" + std::to_string(n) + "', 'local', '{}', 'failed', '" + code +
        "', 1, 1)");
    ++n;
  }
  exec(
      R"(INSERT INTO book_index_jobs (uuid, book_uuid, app_directory, status, work_kind, queued_at, updated_at)
          VALUES ('x1', 'b-x1', '/d', 'queued', 'book_index', 1, 1),
                 ('x2', 'b-x2', '/d', 'running', 'book_index', 1, 1),
                 ('x3', 'b-x3', '/d', 'failed', 'book_index', 1, 1))");
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  // Four imports and three index jobs written by hand make 7; n is the number of jobs added by the
  // loop.
  EXPECT_EQ(list->size(), 7u + n);
  for (const auto& job : *list) {
    EXPECT_TRUE(known.count(job.detail)) << job.book_uuid << ": " << job.detail;
    EXPECT_EQ(job.user_message_key, job.detail);
  }
}

// The drain's and the worker's publications over a data directory of their
// own, with the time each event was sent.
class QueueEventsTest : public ::testing::Test {
 protected:
  struct Sent {
    std::chrono::steady_clock::time_point at;
    nlohmann::ordered_json payload;
  };

  // The database must be a file: a held-back event is sent by send_when_due, which opens a second
  // connection under the application's data directory. The file name has to equal
  // kDatabaseFileName, or that connection would read another database.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq-queue-events-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, which is why it gets the string's own
    // writable buffer and the result is read back from `pattern`.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto conn = books::open_database_connection(dir_ / "data.db");
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(db::set_wal_journal_mode(conn_));
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    app_ = std::make_unique<HeadlessAppHandle>(dir_);
    // The sink can run on the test's thread or on a runtime thread that sends after a pause, so
    // sent_ is touched under mutex_.
    app_->set_event_sink([this](const EmittedEvent& e) {
      std::lock_guard lock(mutex_);
      sent_.push_back({std::chrono::steady_clock::now(), e.payload});
    });
  }
  void TearDown() override {
    // Must come first: a task armed by arm_send_when_due holds a reference to the handle, and the
    // sink points into this fixture, so neither may go away while a task is waiting. The directory
    // goes last, since such a task may still open the database in it.
    runtime::Runtime::shared().wait_idle();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // All jobs get the same queue keys, so the stable sort leaves them in the order in which
  // db::list_book_import_jobs returns them.
  void queue_job(const std::string& book) {
    ASSERT_TRUE(conn_.exec(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, queued_at, "
        "queue_position, updated_at) VALUES ('j-" +
        book + "', '" + book + "', 'local', '{}', 1, 1, 1)"));
  }
  Status publish(std::vector<std::string> completed, std::vector<std::string> indexed = {}) {
    return publish_book_import_queue_changed(conn_, app_.get(), completed, indexed,
                                             domain::new_change_batch());
  }
  // Returns a copy taken under the lock, so a test can inspect it while a later event arrives.
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Accepts plain strings as well as job objects, of which it takes the book_uuid, so one helper
  // reads both active_jobs and the uuid lists.
  static std::vector<std::string> strings(const nlohmann::ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& v : list)
      out.push_back(v.is_string() ? v.get<std::string>() : v["book_uuid"].get<std::string>());
    return out;
  }

  std::filesystem::path dir_;
  db::Connection conn_;
  std::unique_ptr<HeadlessAppHandle> app_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST_F(QueueEventsTest, CloseOnesAreMergedIntoOneEventWithTheListAsItIsWhenSent) {
  queue_job("a");
  ASSERT_TRUE(publish({}));
  // next_send starts at the clock's epoch, so no pause applies yet. This event then starts one:
  // its payload is far below 32,768 bytes, the size that takes 250 ms at kEventBytesPerSecond, so
  // the pause is clamped to kMinEventSpacing.
  ASSERT_EQ(sent().size(), 1u);  // the first goes out at once
  ASSERT_TRUE(publish({"b1"}));
  // Queued after the publication of "b1" is already held back; it appears in the merged event
  // because the list is read at sending time, not at publishing time.
  queue_job("b");
  ASSERT_TRUE(publish({"b2"}, {"x"}));
  ASSERT_TRUE(publish({}, {"y"}));
  EXPECT_EQ(sent().size(), 1u);
  // Lets the armed task sit out its pause and send; without it the second event might not have
  // been recorded yet.
  runtime::Runtime::shared().wait_idle();
  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  // The sink notes the time before send_pending computes next_send from the clock, so the measured
  // gap cannot be shorter than the pause.
  EXPECT_GE(events[1].at - events[0].at, std::chrono::milliseconds(250));
  const auto& merged = events[1].payload;
  EXPECT_EQ(strings(merged["active_jobs"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings(merged["completed_book_uuids"]), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(strings(merged["indexed_book_uuids"]), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(strings(merged["domain_changes"]["library_book_uuids"]),
            (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(strings(merged["domain_changes"]["search_index_book_uuids"]),
            (std::vector<std::string>{"x", "y"}));

  // Held back again, then sent at once when the run ends; nothing held, nothing sent.
  ASSERT_TRUE(publish({"c"}));
  EXPECT_EQ(sent().size(), 2u);
  ASSERT_TRUE(flush_book_import_queue_changed(conn_, *app_));
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(strings(sent()[2].payload["completed_book_uuids"]), std::vector<std::string>{"c"});
  // The first flush cleared `pending`, so this one returns without an event. The task armed for
  // "c" may still be waiting; when it wakes it finds nothing pending either, and the count stays
  // at three.
  ASSERT_TRUE(flush_book_import_queue_changed(conn_, *app_));
  runtime::Runtime::shared().wait_idle();
  EXPECT_EQ(sent().size(), 3u);
}

// The queue's events say how far indexing is while books wait for it, and
// null once none does; an event a command sends with its own list leaves
// the last word standing.
TEST_F(QueueEventsTest, TheQueuesEventsSayHowFarIndexingIs) {
  for (const std::string book : {"b1", "b2", "b3"}) {
    ASSERT_TRUE(db::enqueue_book_index_job(conn_, book, dir_.string(), "book_index", 10, false));
  }
  // Takes one due job through claim and completion, handing back the generation it was claimed
  // with. Which book is picked does not matter, as the checks look at counts.
  const auto finish = [&] {
    auto job = db::claim_due_book_index_job(conn_, 20, std::nullopt);
    ASSERT_TRUE(job && *job);
    ASSERT_TRUE(db::complete_book_index_job(conn_, (*job)->uuid, (*job)->generation, 20));
  };
  // The value is returned as a copy, which it must be: sent() yields a temporary vector that is
  // gone when the lambda returns.
  const auto progress_said = [&] { return sent().back().payload["index_progress"]; };
  ASSERT_TRUE(publish({}));
  EXPECT_EQ(progress_said(), (nlohmann::ordered_json{{"indexed", 0}, {"total", 3}}));
  finish();
  ASSERT_TRUE(publish({}, {"b1"}));
  // Sends the publication if the pause still holds it back, and does nothing if it has already
  // gone out. Either way the last event sent reports the progress after finish().
  ASSERT_TRUE(flush_book_import_queue_changed(conn_, *app_));
  EXPECT_EQ(progress_said(), (nlohmann::ordered_json{{"indexed", 1}, {"total", 3}}));
  emit_book_import_queue_changed(*app_, {}, {}, {}, domain::new_change_batch());
  // Asks with contains because operator[] on a non-const JSON object adds a null for a missing
  // key, which would hide the difference between no member and a null one.
  EXPECT_FALSE(sent().back().payload.contains("index_progress"));
  finish();
  finish();
  ASSERT_TRUE(publish({}, {"b2", "b3"}));
  ASSERT_TRUE(flush_book_import_queue_changed(conn_, *app_));
  EXPECT_TRUE(progress_said().is_null());
}

TEST_F(QueueEventsTest, AnEventACommandSendsGoesOutAtOnceAndHoldsTheNextPublicationBack) {
  queue_job("a");
  // The empty list goes out as given although "a" is queued, since the command's event does not
  // read the database. It also moves next_send forward, which is what holds back the publication
  // below.
  emit_book_import_queue_changed(*app_, {}, {}, {}, domain::new_change_batch());
  ASSERT_EQ(sent().size(), 1u);
  ASSERT_TRUE(publish({"a"}));
  EXPECT_EQ(sent().size(), 1u);
  runtime::Runtime::shared().wait_idle();
  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_GE(events[1].at - events[0].at, std::chrono::milliseconds(250));
  EXPECT_EQ(strings(events[1].payload["completed_book_uuids"]), std::vector<std::string>{"a"});
}

TEST_F(QueueEventsTest, AListThatCannotBeReadFailsThePublicationAndKeepsItsBooks) {
  // Opened without the schema, so the first query of build_activity_job_list fails after
  // send_pending has already taken the held-back books out of the state.
  auto broken = db::Connection::open_in_memory();
  ASSERT_TRUE(broken);
  auto failed = publish_book_import_queue_changed(*broken, app_.get(), {"lost?"}, {},
                                                  domain::new_change_batch());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(sent().empty());
  // Goes out at once because the failed attempt did not move next_send. The restored "lost?" is
  // already in the state when "next" is appended, hence the order expected below.
  ASSERT_TRUE(publish({"next"}));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(strings(sent()[0].payload["completed_book_uuids"]),
            (std::vector<std::string>{"lost?", "next"}));
  // Without an application handle nothing is sent and nothing fails.
  EXPECT_TRUE(
      publish_book_import_queue_changed(conn_, nullptr, {"z"}, {}, domain::new_change_batch()));
}

TEST(ActivityMessageKeys, EveryKeyHasItsTextInEnglishAndSimplifiedChinese) {
  // Reads the front end's sources from the source tree, so a failure key added to the back end
  // without a text in both tables fails here.
  const std::filesystem::path tables = std::filesystem::path(BQ_SOURCE_DIR) / "web/src/i18n";
  for (const char* table : {"en.ts", "zh_hans.ts"}) {
    const auto texts = message_table_keys(tables / table);
    // An unreadable or reformatted table yields no keys; stopping here gives one clear failure
    // instead of one per key.
    ASSERT_FALSE(texts.empty()) << table;
    for (const auto& key : activity_message_keys()) {
      EXPECT_TRUE(texts.count(key)) << table << " has no text for " << key;
    }
  }
}

}  // namespace
}  // namespace bq::app::commands
