/*
 * Tests recording, rebuilding, claiming and merging of reading slices against a library database,
 * and the JSON form of a slice without one. The fixture's helpers split the work: record goes
 * through the local recording path, slice builds a valid incoming copy and merge applies it, while
 * the others read back what was stored. Several tests change rows directly with SQL to reach
 * states that these calls would not produce, then check the slice, its status and the derived
 * totals together.
 */
#include "core/db/rows/reading/reading_slice_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test starts with three books and no slices, and most of them use b1.
class ReadingSliceRowsTest : public test_support::LibraryTest {
 protected:
  // The base class has to set up first, since exec needs its database.
  void SetUp() override {
    LibraryTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('b3', 'Three')");
  }

  // The device is fixed, so recordings with the same session and date reach the same slice. On
  // failure an empty slice is returned, which lets the test report its other checks instead of
  // dereferencing nothing.
  CloudReadingSessionSliceEntry record(std::string_view session, std::string_view date, int64_t at,
                                       int64_t seconds, int64_t chars = 0,
                                       std::optional<double> pct = std::nullopt,
                                       std::string_view book = "b1") {
    auto slice =
        record_reading_session_slice(conn_, session, book, "dev-1", date, at, seconds, chars, pct);
    EXPECT_TRUE(slice) << slice.error().chain();
    EXPECT_TRUE(slice && *slice);
    return slice && *slice ? **slice : CloudReadingSessionSliceEntry{};
  }

  // Passes validation as it stands; tests change single fields from here. The times matter to the
  // merge tests: start 1000, update 2000.
  static CloudReadingSessionSliceEntry slice(std::string session, std::string date,
                                             std::string book = "b1") {
    CloudReadingSessionSliceEntry s;
    // The key is built before the moves below, which may leave session and date empty.
    s.uuid = format_entity_key(session, date);
    s.session_uuid = std::move(session);
    s.book_uuid = std::move(book);
    s.device_uuid = "dev-2";
    s.local_date = std::move(date);
    s.started_at = 1000;
    s.read_seconds = 60;
    s.estimated_chars = 500;
    s.session_count = 1;
    s.baseline_percentage = 0.1;
    s.max_percentage = 0.2;
    s.updated_at = 2000;
    return s;
  }

  // The synchronisation time is 9000, which the tests look for in last_synced_at.
  bool merge(const CloudReadingSessionSliceEntry& s, bool rebuild = true) {
    auto changed = merge_remote_reading_session_slice(conn_, s, 9000, rebuild);
    EXPECT_TRUE(changed) << changed.error().chain();
    return changed && *changed;
  }

  // Finds deleted slices too, so a test can look at deleted_at after a merge.
  CloudReadingSessionSliceEntry stored(std::string_view uuid) {
    auto s = get_reading_session_slice(conn_, uuid);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : CloudReadingSessionSliceEntry{};
  }

  std::string status(std::string_view uuid) {
    return text(fmt::format("SELECT sync_status FROM book_reading_session_slices WHERE uuid = '{}'",
                            uuid))
        .value_or("");
  }

  int64_t daily_rows(std::string_view book) {
    return integer(
               fmt::format("SELECT COUNT(*) FROM book_reading_daily_stats WHERE book_uuid = '{}'",
                           book))
        .value_or(-1);
  }

  // -1 marks a book without a row in book_stats, which differs from a row with a total of 0.
  int64_t total_seconds(std::string_view book) {
    return integer(fmt::format("SELECT total_read_seconds FROM book_stats WHERE book_uuid = '{}'",
                               book))
        .value_or(-1);
  }
};

TEST_F(ReadingSliceRowsTest, RecordingsOfOneSessionAndDayAddUp) {
  const auto first = record("sess", "2024-03-01", 1000, 30, 100, 0.2);
  EXPECT_EQ(first.uuid, "sess:2024-03-01");
  EXPECT_EQ(first.started_at, 1000);
  EXPECT_EQ(first.updated_at, 1000);
  // Recording time does not count as a session: the insert writes 0 to counts_as_session.
  EXPECT_EQ(first.session_count, 0);
  // Same time, negative characters and a lower percentage: the seconds become 30 + 45 = 75, the
  // characters stay at 100 and the percentage at 0.2.
  const auto second = record("sess", "2024-03-01", 1000, 45, -5, 0.1);
  EXPECT_EQ(second.uuid, first.uuid);
  EXPECT_EQ(second.read_seconds, 75);
  EXPECT_EQ(second.estimated_chars, 100);
  EXPECT_EQ(second.max_percentage, 0.2);
  // The time did not advance, so the stored 1000 is raised by one to mark the change.
  EXPECT_EQ(second.updated_at, 1001);
  EXPECT_EQ(second.started_at, 1000);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices"), 1);
  EXPECT_EQ(integer("SELECT read_seconds FROM book_reading_daily_stats WHERE local_date = "
                    "'2024-03-01'"),
            75);
  // Taken from the slice's updated_at, hence 1001 and not the recorded 1000.
  EXPECT_EQ(integer("SELECT last_read_at FROM book_reading_daily_stats"), 1001);
  EXPECT_EQ(total_seconds("b1"), 75);
  EXPECT_EQ(status(first.uuid), "pending");
}

TEST_F(ReadingSliceRowsTest, RecordedPercentagesAreClampedOrDropped) {
  struct Case {
    std::optional<double> given;
    std::optional<double> stored;
  };
  // Finite values outside the range move to its nearest end; NaN and infinity are dropped, not
  // clamped.
  const Case cases[] = {{1.7, 1.0},
                        {-0.2, 0.0},
                        {kNaN, std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {std::nullopt, std::nullopt},
                        {0.4, 0.4}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // A session of its own for each case keeps an earlier percentage from winning over the one
    // under test.
    const auto s = record(fmt::format("s{}", n++), "2024-03-01", 10, 1, 0, c.given);
    EXPECT_EQ(s.max_percentage, c.stored);
  }
  // Neither a lower percentage nor an absent one replaces the stored 0.9.
  record("keep", "2024-03-01", 10, 1, 0, 0.9);
  EXPECT_EQ(record("keep", "2024-03-01", 11, 1, 0, 0.5).max_percentage, 0.9);
  EXPECT_EQ(record("keep", "2024-03-01", 12, 1, 0, std::nullopt).max_percentage, 0.9);
}

TEST_F(ReadingSliceRowsTest, RecordingOntoADeletedSliceChangesNothing) {
  record("sess", "2024-03-01", 1000, 30);
  exec(
      "UPDATE book_reading_session_slices SET deleted_at = 1100, updated_at = 1100, "
      "sync_status = 'synced'");
  // The recording is later than the deletion and still does not revive the slice, unlike a merge
  // with a later live copy.
  const auto again = record("sess", "2024-03-01", 1200, 45);
  EXPECT_EQ(again.read_seconds, 30);
  EXPECT_EQ(again.deleted_at, 1100);
  EXPECT_EQ(again.updated_at, 1100);
  EXPECT_EQ(status(again.uuid), "synced");
  // The first recording made a daily row; the rebuild run by the second one removes it, as no live
  // slice is left on that day.
  EXPECT_EQ(daily_rows("b1"), 0);
  EXPECT_EQ(total_seconds("b1"), 0);
}

TEST_F(ReadingSliceRowsTest, CountersSaturateInsteadOfWrapping) {
  // The second recording would reach max + 9. SQLite turns such a sum into a REAL, and MIN in the
  // upsert brings it back to the integer maximum.
  record("sess", "2024-03-01", 10, std::numeric_limits<int64_t>::max() - 1);
  const auto s = record("sess", "2024-03-01", 11, 10);
  EXPECT_EQ(s.read_seconds, std::numeric_limits<int64_t>::max());
  // Here the days are within range and only their sum is not, which tests the addition in the
  // rebuild and not the one in SQL.
  record("other", "2024-03-02", 12, 100);
  EXPECT_EQ(total_seconds("b1"), std::numeric_limits<int64_t>::max());
}

TEST_F(ReadingSliceRowsTest, InvalidFieldsAreRefusedBeforeAnyWrite) {
  struct Case {
    std::string session, book, device, date;
    int64_t at;
    const char* message;
  };
  // One field is bad in each case. 513 bytes is one above the limit, U+0085 is a control character
  // of two bytes, U+3000 is a wide space that counts as blank, and 2023 has no 29 February.
  const Case cases[] = {
      {std::string(513, 'a'), "b1", "d", "2024-03-01", 1, "invalid_reading_session_uuid"},
      {"", "b1", "d", "2024-03-01", 1, "invalid_reading_session_uuid"},
      {"   ", "b1", "d", "2024-03-01", 1, "invalid_reading_session_uuid"},
      {"a\tb", "b1", "d", "2024-03-01", 1, "invalid_reading_session_uuid"},
      {"a\u0085b", "b1", "d", "2024-03-01", 1, "invalid_reading_session_uuid"},
      {"s", "\u3000", "d", "2024-03-01", 1, "invalid_reading_session_book_uuid"},
      {"s", "b1", "d\x7f", "2024-03-01", 1, "invalid_reading_session_device_uuid"},
      {"s", "b1", "d", "2024-13-01", 1, "invalid local date"},
      {"s", "b1", "d", "2023-02-29", 1, "invalid local date"},
      {"s", "b1", "d", "2024-03-01 ", 1, "invalid local date"},
      {"s", "b1", "d", "20240301", 1, "invalid local date"},
      {"s", "b1", "d", "2024-03-01", -1, "invalid_reading_session_slice_timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = record_reading_session_slice(conn_, c.session, c.book, c.device, c.date, c.at, 1, 1,
                                          std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  // The accepted side of the same limits: 512 bytes, a real leap day and timestamps of 0.
  EXPECT_TRUE(validate_reading_session_fields(std::string(512, 'a'), "b", "d", "2024-02-29", 0, 0,
                                              std::nullopt));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices"), 0);
}

TEST_F(ReadingSliceRowsTest, SliceValidationChecksIdentityCountsAndPercentages) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(CloudReadingSessionSliceEntry&);
    const char* message;  // nullptr: valid
  };
  // The legacy cases set uuid and session_uuid together, as that form requires them to be equal.
  // The prefix alone and the device alone both fail, so each condition is tested by itself.
  const Case cases[] = {
      {"formed key", [](auto&) {}, nullptr},
      {"blank uuid", [](auto& s) { s.uuid = " "; }, "invalid_reading_session_slice_uuid"},
      {"other uuid", [](auto& s) { s.uuid = "x"; }, "invalid_reading_session_slice_identity"},
      {"legacy",
       [](auto& s) {
         s.device_uuid = "legacy";
         s.uuid = s.session_uuid = "legacy:abc";
       },
       nullptr},
      {"legacy adjustment",
       [](auto& s) {
         s.device_uuid = "legacy:v2";
         s.uuid = s.session_uuid = "legacy-adjustment:abc";
       },
       nullptr},
      {"legacy prefix on another device", [](auto& s) { s.uuid = s.session_uuid = "legacy:abc"; },
       "invalid_reading_session_slice_identity"},
      {"legacy device without prefix",
       [](auto& s) {
         s.device_uuid = "legacy";
         s.uuid = s.session_uuid = "abc";
       },
       "invalid_reading_session_slice_identity"},
      {"negative seconds", [](auto& s) { s.read_seconds = -1; },
       "invalid_reading_session_slice_counts"},
      {"negative sessions", [](auto& s) { s.session_count = -1; },
       "invalid_reading_session_slice_counts"},
      {"baseline above one", [](auto& s) { s.baseline_percentage = 1.01; },
       "invalid_reading_session_slice_percentage"},
      {"max NaN", [](auto& s) { s.max_percentage = kNaN; },
       "invalid_reading_session_slice_percentage"},
      {"deleted before 1970", [](auto& s) { s.deleted_at = -5; },
       "invalid_reading_session_slice_timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh valid slice for each case, so changes do not add up from one case to the next.
    auto s = slice("sess", "2024-03-01");
    c.change(s);
    auto st = validate_reading_session_slice(s);
    if (!c.message) {
      EXPECT_TRUE(st) << st.error().display();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().display(), c.message);
    }
  }
}

TEST_F(ReadingSliceRowsTest, RebuildGroupsLiveSlicesByDay) {
  // The total of 999 is wrong on purpose and has to be replaced, while last_cfi and updated_at
  // have to survive the rebuild.
  exec(
      "INSERT INTO book_stats (book_uuid, last_cfi, total_read_seconds, updated_at) "
      "VALUES ('b1', 'cfi', 999, 42)");
  // The seconds are written as the character count as well, so both sums come out equal below.
  auto add = [&](std::string_view uuid, std::string_view date, int64_t seconds, int64_t sessions,
                 int64_t updated, const char* pct, const char* deleted = "NULL") {
    exec(fmt::format(
        "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
        "local_date, started_at, read_seconds, estimated_chars, counts_as_session, "
        "max_percentage, updated_at, deleted_at) VALUES ('{0}', '{0}', 'b1', 'd', '{1}', 1, {2}, "
        "{2}, {3}, {5}, {4}, {6})",
        uuid, date, seconds, sessions, updated, pct, deleted));
  };
  // The first two share a day: 10 + 20 seconds, 1 + 2 sessions, the later time 70, and 0.3 because
  // the other percentage is NULL.
  add("a", "2024-03-02", 10, 1, 50, "0.3");
  add("b", "2024-03-02", 20, 2, 70, "NULL");
  // 1.5 is written past the clamp of the recording path, so the rebuild has to bring it down to 1
  // itself.
  add("c", "2024-03-01", 5, 0, 30, "1.5");
  add("d", "2024-03-03", 99, 1, 99, "0.9", "100");
  // Stale rows: one day has a deleted slice only and the other has none, so both must go. The row
  // of b2 must stay, as the rebuild covers b1 alone.
  exec(
      "INSERT INTO book_reading_daily_stats (book_uuid, local_date, read_seconds) VALUES "
      "('b1', '2024-03-03', 99), ('b1', '1999-01-01', 1), ('b2', '2024-03-03', 7)");
  ASSERT_TRUE(rebuild_book_reading_daily_stats(conn_, "b1"));

  auto stmt = conn_.prepare(
      "SELECT local_date, read_seconds, estimated_chars, session_count, last_read_at, "
      "max_percentage FROM book_reading_daily_stats WHERE book_uuid = 'b1' ORDER BY local_date");
  ASSERT_TRUE(stmt);
  std::vector<std::string> rows;
  while (*stmt->step()) {
    rows.push_back(fmt::format("{} {} {} {} {} {}", *stmt->text(0), *stmt->integer(1),
                               *stmt->integer(2), *stmt->integer(3), *stmt->integer(4),
                               stmt->optional_real(5)->value_or(-1)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"2024-03-01 5 5 0 30 1", "2024-03-02 30 30 3 70 0.3"}));
  // 5 + 30 from the two live days; the 99 seconds of the deleted slice are not in it.
  EXPECT_EQ(total_seconds("b1"), 35);
  EXPECT_EQ(integer("SELECT total_estimated_chars FROM book_stats WHERE book_uuid = 'b1'"), 35);
  EXPECT_EQ(integer("SELECT reading_session_count FROM book_stats WHERE book_uuid = 'b1'"), 3);
  EXPECT_EQ(integer("SELECT updated_at FROM book_stats WHERE book_uuid = 'b1'"), 42);
  EXPECT_EQ(text("SELECT last_cfi FROM book_stats WHERE book_uuid = 'b1'"), "cfi");
  EXPECT_EQ(daily_rows("b2"), 1);

  // An unchanged daily row is not rewritten.
  const int before = sqlite3_total_changes(conn_.raw());
  ASSERT_TRUE(rebuild_book_reading_daily_stats(conn_, "b1"));
  EXPECT_EQ(sqlite3_total_changes(conn_.raw()) - before, 1) << "only the book_stats upsert writes";

  // With no live slice left the daily rows vanish, but the book_stats row stays with totals of 0.
  exec("UPDATE book_reading_session_slices SET deleted_at = 200 WHERE book_uuid = 'b1'");
  ASSERT_TRUE(rebuild_book_reading_daily_stats(conn_, "b1"));
  EXPECT_EQ(daily_rows("b1"), 0);
  EXPECT_EQ(total_seconds("b1"), 0);
  EXPECT_EQ(integer("SELECT reading_session_count FROM book_stats WHERE book_uuid = 'b1'"), 0);

  // A book with neither slices nor statistics still gets a row of zeros, and only here does the
  // inserted updated_at of 0 show.
  ASSERT_TRUE(rebuild_book_reading_daily_stats(conn_, "b3"));
  EXPECT_EQ(integer("SELECT updated_at FROM book_stats WHERE book_uuid = 'b3'"), 0);
  EXPECT_EQ(total_seconds("b3"), 0);
}

TEST_F(ReadingSliceRowsTest, RebuildAllVisitsStatsAndSliceBooks) {
  record("s1", "2024-03-01", 10, 5, 0, std::nullopt, "b2");
  // b2 has correct slices under a wrong total. b3 below is the opposite case, a total without
  // slices, which a list taken from the slices alone would miss.
  exec("UPDATE book_stats SET total_read_seconds = 77 WHERE book_uuid = 'b2'");
  exec("INSERT INTO book_stats (book_uuid, total_read_seconds, updated_at) VALUES ('b3', 8, 0)");
  ASSERT_TRUE(rebuild_all_book_reading_daily_stats(conn_));
  EXPECT_EQ(total_seconds("b2"), 5);
  EXPECT_EQ(total_seconds("b3"), 0);
}

TEST_F(ReadingSliceRowsTest, ProgressRecordingAddsPendingProgress) {
  auto first =
      record_reading_progress_slice(conn_, "s", "b1", "d", "2024-03-01", 10, 40, 0.5, 0.25);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().chain());
  EXPECT_EQ((*first)->read_seconds, 0);
  EXPECT_EQ((*first)->estimated_chars, 40);
  EXPECT_EQ((*first)->max_percentage, 0.5);
  // NaN here and -1 in the next call are not above 0, so both recordings succeed without adding:
  // 0.25 + 0.5 = 0.75.
  ASSERT_TRUE(record_reading_progress_slice(conn_, "s", "b1", "d", "2024-03-01", 11, 0, 0.4, kNaN));
  ASSERT_TRUE(record_reading_progress_slice(conn_, "s", "b1", "d", "2024-03-01", 12, 0, 0.4, -1));
  ASSERT_TRUE(record_reading_progress_slice(conn_, "s", "b1", "d", "2024-03-01", 13, 0, 0.4, 0.5));
  // The four recordings share session and date, so there is a single row to read.
  auto pending = query_optional<double>(
      conn_, "SELECT pending_progress FROM book_reading_session_slices", &Statement::real);
  ASSERT_TRUE(pending && *pending);
  EXPECT_DOUBLE_EQ(**pending, 0.75);
}

TEST_F(ReadingSliceRowsTest, ClaimMarksDueSlicesRunning) {
  // One transaction for all 510 recordings saves a commit for each statement.
  exec("BEGIN");
  // The update time rises with the number, so the claim order follows the names: s000 is the
  // oldest.
  for (int i = 0; i < 510; ++i) record(fmt::format("s{:03}", i), "2024-03-01", 100 + i, 1);
  exec("COMMIT");
  // The oldest slice is postponed to 5000 and must not block the ones behind it at 4000.
  exec(
      "UPDATE book_reading_session_slices SET next_sync_attempt_at = 5000 WHERE uuid = "
      "'s000:2024-03-01'");
  // Failed slices are due again, and a deleted one is claimed as well, so that its deletion can be
  // uploaded.
  exec(
      "UPDATE book_reading_session_slices SET sync_status = 'failed', deleted_at = 1 WHERE uuid "
      "= 's001:2024-03-01'");

  // The limit of 0 is raised to 1. s000 is not due yet, so s001 comes first.
  auto one = claim_reading_session_slices_for_sync(conn_, 0, 4000);
  ASSERT_TRUE(one) << one.error().chain();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].uuid, "s001:2024-03-01");
  EXPECT_EQ((*one)[0].deleted_at, 1);
  EXPECT_EQ(status("s001:2024-03-01"), "running");
  EXPECT_EQ(integer("SELECT locked_at FROM book_reading_session_slices WHERE uuid = "
                    "'s001:2024-03-01'"),
            4000);
  EXPECT_EQ(integer("SELECT sync_attempt_count FROM book_reading_session_slices WHERE uuid = "
                    "'s001:2024-03-01'"),
            1);

  // One slice is running and one postponed, which leaves 508 due; the limit of 10000 is cut to
  // 500.
  auto many = claim_reading_session_slices_for_sync(conn_, 10000, 4000);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 500u);
  EXPECT_EQ((*many)[0].uuid, "s002:2024-03-01");
  // 508 - 500 = 8 slices remain, and s000 is due at 6000, which makes 9. It leads again because of
  // its lower updated_at.
  auto rest = claim_reading_session_slices_for_sync(conn_, 10000, 6000);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 9u);
  EXPECT_EQ(rest->front().uuid, "s000:2024-03-01") << "the postponed slice is due at 6000";
}

TEST_F(ReadingSliceRowsTest, ClaimWithAnInvalidSliceMarksNothing) {
  record("good", "2024-03-01", 100, 1);
  // The uuid should be "x:2024-03-01". With its time of 200 this slice sorts after the good one at
  // 100, so marking slices while validating them would already have changed the good one.
  exec(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, updated_at) VALUES ('bad', 'x', 'b1', 'd', '2024-03-01', 1, 200)");
  auto claimed = claim_reading_session_slices_for_sync(conn_, 10, 300);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().display(), "invalid_reading_session_slice_identity");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices WHERE sync_status = "
                    "'running'"),
            0);
}

TEST_F(ReadingSliceRowsTest, MergeOfNewAndIdenticalSlices) {
  const auto incoming = slice("remote", "2024-03-01");
  EXPECT_TRUE(merge(incoming));
  // Compares the whole slice, which shows that its fields come back from the database as they were
  // sent.
  EXPECT_EQ(stored(incoming.uuid), incoming);
  EXPECT_EQ(status(incoming.uuid), "synced");
  EXPECT_EQ(total_seconds("b1"), 60);

  // Resets the state so that the next merge, which reports no change, can be seen to write status
  // and time.
  exec("UPDATE book_reading_session_slices SET sync_status = 'pending', last_synced_at = 1");
  auto same = incoming;
  // The difference is 0.2 * 5e-13 = 1e-13, within the tolerance of 1e-12, so the slice counts as
  // identical.
  same.max_percentage = *same.max_percentage * (1 + 5e-13);
  EXPECT_FALSE(merge(same));
  EXPECT_EQ(status(incoming.uuid), "synced");
  EXPECT_EQ(integer("SELECT last_synced_at FROM book_reading_session_slices"), 9000);

  // A deletion of a slice that was never stored leaves no row behind.
  auto deleted_unknown = slice("never-seen", "2024-03-01");
  deleted_unknown.deleted_at = 3000;
  EXPECT_FALSE(merge(deleted_unknown));
  EXPECT_FALSE(get_reading_session_slice(conn_, deleted_unknown.uuid).value());
}

TEST_F(ReadingSliceRowsTest, MergeKeepsTheLargerCounters) {
  const auto base = slice("remote", "2024-03-01");
  ASSERT_TRUE(merge(base));

  // Newer but with less time: the 60 seconds stay, updated_at moves to 2500, and the result is
  // ahead of the sender, hence 'pending'.
  auto fewer = base;
  fewer.read_seconds = 10;
  fewer.updated_at = 2500;
  EXPECT_TRUE(merge(fewer));
  EXPECT_EQ(stored(base.uuid).read_seconds, 60);
  EXPECT_EQ(stored(base.uuid).updated_at, 2500);
  EXPECT_EQ(status(base.uuid), "pending");

  // Now the incoming copy is ahead in seconds and time, so the merged slice equals it and needs no
  // upload.
  auto more = base;
  more.read_seconds = 90;
  more.updated_at = 2600;
  EXPECT_TRUE(merge(more));
  EXPECT_EQ(stored(base.uuid).read_seconds, 90);
  EXPECT_EQ(status(base.uuid), "synced");
  EXPECT_EQ(total_seconds("b1"), 90);

  // The lower and the missing percentage both lose to the stored ones. The result then differs
  // from the incoming copy, so it is queued again.
  auto lower_pct = more;
  lower_pct.updated_at = 2700;
  lower_pct.max_percentage = 0.1;
  lower_pct.baseline_percentage = std::nullopt;
  EXPECT_TRUE(merge(lower_pct));
  EXPECT_EQ(stored(base.uuid).max_percentage, 0.2);
  EXPECT_EQ(stored(base.uuid).baseline_percentage, 0.1);
  EXPECT_EQ(status(base.uuid), "pending");

  // The start time belongs to the identity, so the merge fails before it writes.
  auto mismatch = more;
  mismatch.started_at = 1;
  auto failed = merge_remote_reading_session_slice(conn_, mismatch, 9000, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "reading_session_slice_identity_mismatch");
  EXPECT_EQ(stored(base.uuid).started_at, 1000);
}

TEST_F(ReadingSliceRowsTest, MergeOfDeletions) {
  const auto base = slice("remote", "2024-03-01");
  ASSERT_TRUE(merge(base));

  // 1500 is below the stored 2000, so the deletion loses and the slice stays live.
  auto older = base;
  older.updated_at = 1500;
  older.deleted_at = 1500;
  merge(older);
  EXPECT_FALSE(stored(base.uuid).deleted_at) << "an older deletion leaves the slice live";

  // updated_at is still 2000, so it is deleted_at with 3000 that makes this copy the later one.
  auto newer = base;
  newer.deleted_at = 3000;
  EXPECT_TRUE(merge(newer));
  EXPECT_EQ(stored(base.uuid).deleted_at, 3000);
  EXPECT_EQ(status(base.uuid), "synced");
  EXPECT_EQ(daily_rows("b1"), 0);
  EXPECT_EQ(total_seconds("b1"), 0);

  // A live copy older than the local deletion queues the deletion again.
  exec("UPDATE book_reading_session_slices SET sync_status = 'synced'");
  // The copy from 2000 is older than the deletion at 3000. Nothing in the content changes, so the
  // merge reports false although the status moves to 'pending'.
  EXPECT_FALSE(merge(base));
  EXPECT_EQ(stored(base.uuid).deleted_at, 3000);
  EXPECT_EQ(status(base.uuid), "pending");

  // A live copy changed after the deletion revives the slice.
  auto revived = base;
  revived.updated_at = 4000;
  // 4000 is after the deletion at 3000: deleted_at is cleared and the 60 seconds count again.
  EXPECT_TRUE(merge(revived));
  EXPECT_FALSE(stored(base.uuid).deleted_at);
  EXPECT_EQ(stored(base.uuid).updated_at, 4000);
  EXPECT_EQ(total_seconds("b1"), 60);
}

TEST_F(ReadingSliceRowsTest, BatchMergeRebuildsEachChangedBookOnceInOrder) {
  std::vector<CloudReadingSessionSliceEntry> slices;
  // Deliberately unsorted, so the order checked below has to come from the merge and not from the
  // input.
  const char* books[] = {"b3", "b1", "b2"};
  for (int i = 0; i < 100; ++i) {
    slices.push_back(slice(fmt::format("s{}", i), "2024-03-01", books[i % 3]));
  }
  // Has to exist before the merge to record its statements.
  test_support::StatementTrace trace(conn_);
  auto changed = merge_reading_session_slices(conn_, slices, 9000);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, 100u);
  // Each rebuild ends with one insert into book_stats, so counting these counts the rebuilds. The
  // bound book uuid is part of the recorded text.
  const auto rebuilds = trace.containing("INSERT INTO book_stats");
  ASSERT_EQ(rebuilds.size(), 3u);
  EXPECT_NE(rebuilds[0].find("VALUES ('b1'"), std::string::npos);
  EXPECT_NE(rebuilds[1].find("VALUES ('b2'"), std::string::npos);
  EXPECT_NE(rebuilds[2].find("VALUES ('b3'"), std::string::npos);
  // b3 gets the slices 0, 3 and so on up to 99, which is 34 of the 100.
  EXPECT_EQ(total_seconds("b3"), 34 * 60);

  // A second pass over the same slices changes nothing, even with a later synchronisation time.
  auto again = merge_reading_session_slices(conn_, slices, 9100);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST(CloudReadingSessionSliceEntryJson, ReadsMapAndArrayForms) {
  // A missing character count reads as 0, missing optional values stay absent and the unknown
  // field is ignored. The percentage of 12 is accepted, because the range is checked by the
  // validation and not by the reader.
  auto full = json::read_text<CloudReadingSessionSliceEntry>(
      R"({"uuid":"s:2024-03-01","session_uuid":"s","book_uuid":"b","device_uuid":"d",)"
      R"("local_date":"2024-03-01","started_at":1,"read_seconds":2,"session_count":1,)"
      R"("baseline_percentage":12,"updated_at":3,"extra":true})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->estimated_chars, 0);
  EXPECT_EQ(full->baseline_percentage, 12.0);
  EXPECT_FALSE(full->max_percentage);
  EXPECT_FALSE(full->deleted_at);
  // Writing puts the fields in a fixed order, includes the defaulted count and turns absent values
  // into null.
  EXPECT_EQ(json::write(*full),
            R"({"uuid":"s:2024-03-01","session_uuid":"s","book_uuid":"b","device_uuid":"d",)"
            R"("local_date":"2024-03-01","started_at":1,"read_seconds":2,"estimated_chars":0,)"
            R"("session_count":1,"baseline_percentage":12.0,"max_percentage":null,)"
            R"("updated_at":3,"deleted_at":null})");

  // The array form has no names, so the 13 values must follow the field order; null stands for the
  // absent baseline.
  auto array = json::read_text<CloudReadingSessionSliceEntry>(
      R"(["u","s","b","d","2024-03-01",1,2,3,4,null,0.5,6,7])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(array->session_count, 4);
  EXPECT_EQ(array->max_percentage, 0.5);
  EXPECT_EQ(array->deleted_at, 7);

  // Unlike estimated_chars, session_count has no default, so leaving it out is an error.
  auto no_count = json::read_text<CloudReadingSessionSliceEntry>(
      R"({"uuid":"u","session_uuid":"s","book_uuid":"b","device_uuid":"d",)"
      R"("local_date":"x","started_at":1,"read_seconds":2,"updated_at":3})");
  ASSERT_FALSE(no_count);
  EXPECT_NE(no_count.error().display().find("missing field `session_count`"), std::string::npos);
  // The default applies to a missing field only; an explicit null for a plain number is refused.
  auto null_chars = json::read_text<CloudReadingSessionSliceEntry>(
      R"({"uuid":"u","session_uuid":"s","book_uuid":"b","device_uuid":"d","local_date":"x",)"
      R"("started_at":1,"read_seconds":2,"estimated_chars":null,"session_count":1,"updated_at":3})");
  ASSERT_FALSE(null_chars);
  EXPECT_NE(null_chars.error().display().find("invalid type: null"), std::string::npos);
}

}  // namespace
}  // namespace bq::db
