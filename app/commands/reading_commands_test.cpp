/*
 * Runs the reading commands by name with JSON payloads and checks three results: the reply or
 * error text, the change notices and the stored rows. Notices pile up until take_change_notices
 * drains them, so the tests drain between steps to tie a notice to its command. Reading time comes
 * from a clock the tests move by hand, which makes the credited seconds exact. Two tests hold the
 * database's write lock elsewhere to check how queued saves wait and in what order they finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/command_test_support.h"
#include "app/commands/write_lock_gate_test_support.h"
#include "core/db/connection.h"

namespace bq::app::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The fixture shares its clock with the session runtime: adding to *clock_ is how a test lets
// reading time pass.
class ReadingCommands : public CommandTest {
 protected:
  // The base set-up and manage_states come first, because the last step reaches through state_.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The lambda holds its own shared pointer to the clock. The fixture's members are destroyed
    // before those of its base, so a plain reference could outlive the clock.
    state_->reading_sessions.set_clock([clock = clock_] { return *clock; });
  }

  // The uuid is pasted into the SQL text, so it must not contain a quote. The path is not blank,
  // which makes the book count as one with a file.
  void add_book(const std::string& uuid) {
    exec("INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES('" + uuid +
         "', 'T', 'books/" + uuid + ".epub', 0, 1, 1)");
  }

  std::shared_ptr<reading_sessions::MonotonicTime> clock_ =
      std::make_shared<reading_sessions::MonotonicTime>();
};

TEST_F(ReadingCommands, ArgumentErrorsNameTheArgument) {
  struct Case {
    const char* name;
    json payload;
    const char* text;
  };
  // In turn: a missing key, text for a number inside the location, a number for the optional
  // boolean, and text for an integer. A null text means that just the start of the message is
  // compared.
  const Case cases[] = {
      {"pause_book_reading_session", json::object(),
       "invalid args `sessionUuid` for command `pause_book_reading_session`: command "
       "pause_book_reading_session missing required key sessionUuid"},
      {"record_book_reading_location",
       {{"bookUuid", "b"}, {"location", {{"percentage", "x"}}}},
       nullptr},
      {"record_book_reading_location",
       {{"bookUuid", "b"}, {"location", json::object()}, {"autoFinishEligible", 1}},
       nullptr},
      {"get_recently_read_books", {{"limit", "5"}}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = error(c.name, c.payload);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(text.rfind("invalid args `", 0), 0u) << text;
    }
  }
  // Arguments are taken before any change is queued, so the failures announce nothing.
  EXPECT_TRUE(take_change_notices().empty());
}

TEST_F(ReadingCommands, SessionCommandsCreditSecondsAndAnnounceTheBook) {
  add_book("b1");
  const std::string session = ok("start_book_reading_session", {{"bookUuid", "b1"}});
  auto started = take_change_notices();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("library_book_uuids"), (Strings{"b1"}));
  EXPECT_EQ(started[0].at("reading_statistics_book_uuids"), (Strings{"b1"}));
  EXPECT_EQ(started[0].at("ai_profile_changed"), true);

  *clock_ += std::chrono::milliseconds(2600);
  // 2600 ms give 2 whole seconds; the other 600 ms are not lost, as the checkpoint below shows.
  json paused = ok("pause_book_reading_session", {{"sessionUuid", session}});
  EXPECT_EQ(paused.at("total_read_seconds"), 2);
  EXPECT_EQ(paused.at("reading_session_count"), 1);
  auto pause_notices = take_change_notices();
  ASSERT_EQ(pause_notices.size(), 1u);
  // Pausing changes the statistics but not the place in the book, so the position list stays
  // empty.
  EXPECT_EQ(pause_notices[0].at("reading_position_book_uuids"), Strings{});

  *clock_ += std::chrono::hours(1);
  EXPECT_EQ(ok("resume_book_reading_session", {{"sessionUuid", session}}), true);
  // A foreign uuid is refused with false and leaves the resumed session running.
  EXPECT_EQ(ok("resume_book_reading_session", {{"sessionUuid", "other"}}), false);
  *clock_ += std::chrono::milliseconds(1500);
  // The hour spent paused is not counted. The 600 ms left from the pause and the new 1500 ms make
  // 2100 ms, so 2 more seconds are credited and the total is 4; dropping the remainder would give
  // 3.
  EXPECT_EQ(
      ok("checkpoint_book_reading_session", {{"sessionUuid", session}}).at("total_read_seconds"),
      4);
  take_change_notices();
  // The clock has not moved since the checkpoint and just 100 ms are left over, so stopping adds
  // nothing.
  EXPECT_EQ(ok("stop_book_reading_session", {{"sessionUuid", session}}).at("total_read_seconds"),
            4);
  take_change_notices();
  // A second stop finds no session to end: it succeeds with null and announces no change.
  EXPECT_TRUE(ok("stop_book_reading_session", {{"sessionUuid", session}}).is_null());
  EXPECT_TRUE(take_change_notices().empty());

  // Pausing, resuming and stopping all belong to one session on one day, hence a count of 1 for
  // both.
  const json summary = ok("get_book_reading_stats_summary", {{"bookUuid", "b1"}});
  EXPECT_EQ(summary, json::parse(R"({"total_read_seconds":4,"total_estimated_chars":0,)"
                                 R"("reading_session_count":1,"active_reading_days":1})"));
  EXPECT_EQ(error("get_book_reading_stats_summary", {{"bookUuid", "nope"}}), "book not found");
  EXPECT_EQ(error("start_book_reading_session", {{"bookUuid", "nope"}}), "book not found");
}

TEST_F(ReadingCommands, LocationSaveFinishesTheBookAtTheEnd) {
  add_book("b1");
  // The flag is left out and defaults to true, so a place at 0.985 is enough to finish the book.
  json stats = ok("record_book_reading_location",
                  {{"bookUuid", "b1"}, {"location", {{"cfi", "c"}, {"percentage", 0.985}}}});
  EXPECT_TRUE(stats.at("finished_at").is_number());
  auto saved = take_change_notices();
  ASSERT_EQ(saved.size(), 1u);
  for (const char* list :
       {"library_book_uuids", "reading_position_book_uuids", "reading_statistics_book_uuids"}) {
    EXPECT_EQ(saved[0].at(list), (Strings{"b1"})) << list;
  }
  // Cleared by hand, so that the null checked next shows that the second save did not finish the
  // book again.
  exec("UPDATE book_stats SET finished_at = NULL");
  // 0.99 lies beyond the place that finished the book before, but the flag forbids it. The
  // location has no cfi, and the earlier "c" is replaced by null and not kept.
  stats =
      ok("record_book_reading_location",
         {{"bookUuid", "b1"}, {"location", {{"percentage", 0.99}}}, {"autoFinishEligible", false}});
  EXPECT_TRUE(stats.at("finished_at").is_null());
  EXPECT_TRUE(stats.at("last_cfi").is_null());
  take_change_notices();
  EXPECT_EQ(
      error("record_book_reading_location", {{"bookUuid", "nope"}, {"location", json::object()}}),
      "book not found");
  EXPECT_TRUE(take_change_notices().empty());
}

// The reader saves its place, its bookmarks and highlights, its finished
// state, review and read-aloud progress, and steps its session while an
// import holds the database's write lock on a connection of its own: each
// command waits for the lock off the window's thread (the window goes on),
// and once the lock is free they complete in the order the reader made them.
TEST_F(ReadingCommands, ReaderSavesWaitForABusyDatabaseOffTheWindowsThreadInTheirOrder) {
  add_book("b1");
  // Gives mark_book_opened a row to delete, which is checked at the end.
  exec("INSERT INTO reading_home_suppressions(book_uuid, hidden_at) VALUES('b1', 1)");
  const std::string session = ok("start_book_reading_session", {{"bookUuid", "b1"}});
  auto bookmark = [](const char* cfi) { return json{{"cfi", cfi}, {"percentage", 0.1}}; };
  // The order is what is being tested. Many entries undo or overwrite an earlier one, such as
  // bookmark and delete, pause and resume, or finished and not finished, so running them in
  // another order could leave other rows behind.
  const std::vector<std::pair<std::string, json>> saves = {
      {"record_book_reading_location",
       {{"bookUuid", "b1"}, {"location", {{"cfi", "epubcfi(/6/2)"}, {"percentage", 0.1}}}}},
      {"upsert_book_bookmark", {{"bookUuid", "b1"}, {"payload", bookmark("epubcfi(/6/2)")}}},
      {"apply_book_highlight_appearance",
       {{"bookUuid", "b1"},
        {"payload",
         {{"cfi_range", "epubcfi(/6/4)"},
          {"text", "t"},
          {"color", "yellow"},
          {"source_type", "reader"}}},
        {"matchingCfiRanges", json::array()}}},
      {"pause_book_reading_session", {{"sessionUuid", session}}},
      {"resume_book_reading_session", {{"sessionUuid", session}}},
      {"delete_book_bookmark", {{"bookUuid", "b1"}, {"cfi", "epubcfi(/6/2)"}}},
      {"upsert_book_bookmark", {{"bookUuid", "b1"}, {"payload", bookmark("epubcfi(/6/6)")}}},
      {"delete_book_highlight", {{"bookUuid", "b1"}, {"cfiRange", "epubcfi(/6/4)"}}},
      {"record_book_reading_location",
       {{"bookUuid", "b1"}, {"location", {{"cfi", "epubcfi(/6/8)"}, {"percentage", 0.4}}}}},
      {"checkpoint_book_reading_session", {{"sessionUuid", session}}},
      {"mark_book_opened", {{"bookUuid", "b1"}}},
      {"save_book_tts_progress_command",
       {{"bookUuid", "b1"}, {"sectionIndex", 2}, {"locator", "l1"}, {"sentenceMark", "m1"}}},
      {"clear_book_tts_progress_command", {{"bookUuid", "b1"}}},
      {"save_book_tts_progress_command",
       {{"bookUuid", "b1"}, {"sectionIndex", 3}, {"locator", "l2"}, {"sentenceMark", "m2"}}},
      // The place at the end finishes the book; the reader then says it is
      // not finished, and reviews it.
      {"record_book_reading_location",
       {{"bookUuid", "b1"}, {"location", {{"cfi", "epubcfi(/6/10)"}, {"percentage", 0.99}}}}},
      {"set_book_finished_state", {{"bookUuid", "b1"}, {"isFinished", false}}},
      {"set_book_review", {{"bookUuid", "b1"}, {"userRating", "good"}, {"userComment", "c1"}}},
      {"set_book_review", {{"bookUuid", "b1"}, {"userComment", "c2"}}},
  };
  // A connection apart from those of the app, so its transaction blocks them as another writer
  // would.
  auto importer = db::Connection::open(dir_ / "app" / kDatabaseFileName);
  ASSERT_TRUE(importer) << importer.error().chain();
  // SQLite takes the write lock at once with IMMEDIATE; a plain BEGIN would wait for the first
  // write and block nobody yet.
  ASSERT_TRUE(importer->exec("BEGIN IMMEDIATE"));
  // Shared, because the replies arrive after dispatch_only has returned.
  auto replies = std::make_shared<Replies>();
  for (const auto& [name, payload] : saves)
    ASSERT_TRUE(dispatch_only(name, payload, replies)) << name;
  // The window's thread answers while the saves wait.
  bool answered = false;
  app_->run_on_main([&] { answered = true; });
  ASSERT_TRUE(app_->pump_until([&] { return answered; }, std::chrono::seconds(30)));
  // This covers the resume too: it needs no database itself but stays behind the pause queued
  // before it.
  EXPECT_TRUE(replies->empty());
  ASSERT_TRUE(importer->exec("COMMIT"));
  ASSERT_TRUE(
      app_->pump_until([&] { return replies->size() == saves.size(); }, std::chrono::seconds(30)));
  for (size_t i = 0; i < saves.size(); ++i) {
    // A reply holds the command's name and whether it succeeded, so this checks both the order and
    // the outcome.
    EXPECT_EQ((*replies)[i], std::make_pair(saves[i].first, true)) << i;
  }
  // The place at 0.99 finished the book, and the later command cleared that again. The second
  // review's comment replaced the first.
  EXPECT_EQ(count("SELECT count(*) FROM book_stats WHERE book_uuid = 'b1' AND last_cfi = "
                  "'epubcfi(/6/10)' AND finished_at IS NULL AND user_comment = 'c2'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM reading_home_suppressions"), 0);
  // The save of l1 was cleared and l2 came after; a clear that ran last would leave no such row.
  EXPECT_EQ(count("SELECT count(*) FROM book_tts_progress WHERE cleared = 0 AND locator = 'l2'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL AND cfi = "
                  "'epubcfi(/6/6)'"),
            1);
  // Together with the check above, this shows that the bookmark at the first place is gone.
  EXPECT_EQ(count("SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL"), 0);
  // The session was paused, then resumed: it runs.
  *clock_ += std::chrono::milliseconds(3500);
  // The clock stood still until now, so the 3 seconds come from the 3500 ms alone. Had the resume
  // run before the pause, the session would be paused and nothing would be credited.
  EXPECT_EQ(ok("stop_book_reading_session", {{"sessionUuid", session}}).at("total_read_seconds"),
            3);
}

// A queued save that waits for the database's write lock holds only its
// own connection: the library's reads on the window's thread answer
// meanwhile, and the save completes once the lock is free.
TEST_F(ReadingCommands, AQueuedSaveWaitingForTheWriteLockHoldsUpNoReadOnTheWindowsThread) {
  add_book("b1");
  ReaderWriteLockGate gate(*state_, dir_ / "app" / kDatabaseFileName);
  ASSERT_TRUE(gate.held());
  auto replies = std::make_shared<Replies>();
  ASSERT_TRUE(dispatch_only(
      "record_book_reading_location",
      {{"bookUuid", "b1"}, {"location", {{"cfi", "epubcfi(/6/2)"}, {"percentage", 0.2}}}},
      replies));
  // Without this wait the reads could run before the save reaches the lock, and the test would
  // show nothing.
  gate.wait_until_waiting();
  EXPECT_EQ(ok("get_library_collection_summary").at("book_count"), 1);
  EXPECT_EQ(ok("get_book_detail", {{"bookUuid", "b1"}}).at("book").at("uuid"), "b1");
  // The save is still waiting, so both reads were answered while the lock was held.
  EXPECT_TRUE(replies->empty());
  gate.open();
  ASSERT_TRUE(app_->pump_until([&] { return !replies->empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(*replies, (Replies{{"record_book_reading_location", true}}));
  EXPECT_EQ(count("SELECT count(*) FROM book_stats WHERE last_cfi = 'epubcfi(/6/2)'"), 1);
}

TEST_F(ReadingCommands, ReadingHomeAndSummaries) {
  // These first checks run on an empty library, where the replies are null or zero and not errors.
  EXPECT_TRUE(ok("get_random_unfinished_book").is_null());
  EXPECT_EQ(ok("get_library_collection_summary"),
            json::parse(R"({"book_count":0,"total_readable_chars":0})"));
  const json overview = ok("get_reading_stats_overview");
  EXPECT_EQ(overview.at("current_streak_days"), 0);
  EXPECT_EQ(overview.at("today").at("read_seconds"), 0);
  const json home = ok("get_home_reading_stats");
  // The list of days has its full length even when nothing has been read.
  EXPECT_EQ(home.at("streak").at("days").size(), 371u);
  EXPECT_EQ(home.at("goal").at("daily").at("enabled"), true);

  add_book("b1");
  const json detail = ok("get_book_detail", {{"bookUuid", "b1"}});
  EXPECT_EQ(detail.at("book").at("uuid"), "b1");
  EXPECT_EQ(detail.at("reading_stats").at("active_reading_days"), 0);
  EXPECT_EQ(error("get_book_detail", {{"bookUuid", "nope"}}), "book not found");

  ok("record_book_reading_activity", {{"bookUuid", "b1"}});
  ASSERT_EQ(take_change_notices().size(), 1u);
  // The activity put the book on the list, and a limit of 0 still returns it.
  EXPECT_EQ(ok("get_recently_read_books", {{"limit", 0}}).size(), 1u);
  EXPECT_TRUE(ok("remove_book_from_recent_reading", {{"bookUuid", "b1"}}).is_null());
  ASSERT_EQ(take_change_notices().size(), 1u);
  // Hiding a hidden book succeeds but changes nothing, so no second notice follows.
  EXPECT_TRUE(ok("remove_book_from_recent_reading", {{"bookUuid", "b1"}}).is_null());
  EXPECT_TRUE(take_change_notices().empty());
  EXPECT_EQ(error("mark_book_opened", {{"bookUuid", "  "}}), "book uuid cannot be empty");
  ok("mark_book_opened", {{"bookUuid", "b1"}});
  // Opening the book removed the hiding row, which is a change to announce, and the book is listed
  // again below.
  EXPECT_EQ(take_change_notices().size(), 1u);
  EXPECT_EQ(ok("get_recently_read_books", {{"limit", 5}}).size(), 1u);
}

TEST_F(ReadingCommands, SyncLibraryWalksEveryPage) {
  EXPECT_TRUE(ok("sync_library").is_null());
  for (int i = 0; i < 130; ++i) add_book("b" + std::to_string(i));
  // A path of spaces counts as no file. The two books were added far apart, one near the start and
  // one near the end.
  exec("UPDATE books SET path = '  ' WHERE uuid IN ('b7', 'b128')");
  EXPECT_TRUE(ok("sync_library").is_null());
  // The cleanup concerns the search index; the books without a file keep their rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 130);
  EXPECT_TRUE(take_change_notices().empty());
}

TEST_F(ReadingCommands, PoisonedLocksAreReported) {
  add_book("b1");
  // The database is still usable at this point, so the next two errors come from the session lock.
  state_->reading_sessions.session().poison();
  EXPECT_EQ(error("start_book_reading_session", {{"bookUuid", "b1"}}),
            "reading session runtime lock poisoned");
  EXPECT_EQ(error("resume_book_reading_session", {{"sessionUuid", "s"}}),
            "reading session runtime lock poisoned");
  // The message of the poisoned connection reaches the caller unchanged, here by way of a plain
  // read.
  state_->main_db.poison();
  EXPECT_EQ(error("get_reading_stats_overview"), "poisoned lock: another task failed inside");
  EXPECT_TRUE(take_change_notices().empty());
}

}  // namespace
}  // namespace bq::app::testing
