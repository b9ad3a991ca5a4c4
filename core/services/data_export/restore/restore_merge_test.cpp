/*
 * Runs the real restore merge against two throwaway libraries of one schema, one as the live
 * library and one as the backup, and reads the result back from the live one with SQL. Each test
 * fills both sides, calls the fixture's merge step, which takes a new copy of the backup at each
 * call, and compares the rows left in the library. Table-driven tests merge once per case on the
 * same two databases, so they give each case its own key or clear its rows before the next. The
 * last test compares snapshots taken around a merge instead of single rows.
 */
#include "core/services/data_export/restore/restore_merge.h"

#include <gtest/gtest.h>

#include "core/services/data_export/restore/change_notice.h"
#include "core/services/data_export/restore/restore_test_support.h"

namespace bq::services::data_export::restore {
namespace {

namespace fs = std::filesystem;
using testing::TestLibrary;

// Passed as the merge's `now`, fixed so that results don't vary with the clock; it lies far above
// the row times the tests write, which run from 1 to 2000.
constexpr int64_t kNow = 1'700'000'000;

// A library and a backup copy of the same schema, merged by the real merge.
class RestoreMergeTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in the buffer itself, so the pattern has to be a
  // writable string and `root_` can only be taken from it afterwards. A fatal failure here keeps
  // the test body from running.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "restore-merge-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    lib_ = std::make_unique<TestLibrary>(root_ / "lib");
    backup_ = std::make_unique<TestLibrary>(root_ / "backup");
  }
  // Both libraries are destroyed before the directory that holds them is removed, so the files
  // aren't deleted under their owners.
  void TearDown() override {
    lib_.reset();
    backup_.reset();
    fs::remove_all(root_);
  }

  // Returns the status instead of asserting, so that tests can also check failures. The copy is
  // made anew at each call, which lets a test change `backup_` between two merges and have the
  // second one see the change.
  Status merge() {
    const fs::path copy = root_ / "copy.db";
    fs::remove(copy);
    // VACUUM INTO refuses a target that already has content, hence the removal just before. It
    // writes one complete database file, so the copy can be altered without touching `backup_`.
    backup_->exec("VACUUM INTO '" + copy.string() + "'");
    {
      // As the restore prepares it: the copy's triggers and views dropped.
      auto conn = BQ_TRY(db::Connection::open(copy));
      // This connection lives only in the inner block: it is closed before the merge attaches the
      // same file to the library's connection.
      BQ_CHECK(strip_restored_schema_code(conn));
    }
    return merge_restored_database(lib_->conn(), copy, kNow, "");
  }
  // A failed ASSERT returns from this helper alone; the calling test still goes on to its own
  // expectations.
  void merge_ok() {
    auto st = merge();
    ASSERT_TRUE(st) << st.error().chain();
  }

  // The uuid also serves as title and as part of the path: "b" gives 'src/b/b.epub', which the
  // books test expects to find again. It is pasted into the SQL, so it must not contain a quote.
  static void book(TestLibrary& t, const std::string& uuid, int64_t updated_at) {
    t.exec("INSERT INTO books (uuid, title, path, updated_at) VALUES ('" + uuid + "', '" + uuid +
           "', 'src/" + uuid + "/b.epub', " + std::to_string(updated_at) + ")");
  }

  fs::path root_;
  std::unique_ptr<TestLibrary> lib_;
  std::unique_ptr<TestLibrary> backup_;
};

// Uses bookmarks as the example of a table merged by key. `deleted_at` follows the winning row
// like any other column, so a deletion is neither stronger nor weaker than an edit: only the times
// decide.
TEST_F(RestoreMergeTest, KeyedRowsFollowTheNewerSideWithTiesToTheBackup) {
  struct Case {
    const char* name;
    const char* local;   // "cfi,updated_at,deleted_at" or empty for no local row
    const char* backup;  // the same for the backup, or empty
    const char* merged;  // the library row afterwards
  };
  const Case cases[] = {
      {"only local stays", "L,10,NULL", "", "L|10|NULL"},
      {"only backup comes in", "", "B,10,NULL", "B|10|NULL"},
      {"local newer keeps every column", "L,20,NULL", "B,10,NULL", "L|20|NULL"},
      {"tie goes to the backup", "L,10,NULL", "B,10,NULL", "B|10|NULL"},
      {"backup newer wins", "L,10,NULL", "B,20,NULL", "B|20|NULL"},
      {"deleted here after the backup stays deleted", "L,20,20", "B,10,NULL", "L|20|20"},
      {"deleted in the backup, edited here later, stays alive", "L,20,NULL", "B,10,10",
       "L|20|NULL"},
      {"deleted in the backup and not newer here becomes deleted", "L,10,NULL", "B,15,15",
       "B|15|15"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate uuid per case (m0, m1, ...) is needed because rows of earlier cases stay in both
    // databases and are merged again each time.
    const std::string uuid = "m" + std::to_string(n++);
    const auto insert = [&](TestLibrary& t, const char* row) {
      // An empty string means this side has no such row, and then nothing is inserted for it.
      if (!*row) return;
      std::string v(row);
      // Splits at the first and the last comma: "L,20,NULL" has them at 1 and 4, giving "L", "20"
      // and "NULL".
      const auto a = v.find(','), b = v.rfind(',');
      const std::string cfi = v.substr(0, a), at = v.substr(a + 1, b - a - 1),
                        del = v.substr(b + 1);
      // All cases hang their bookmarks on the one book 'bk', so from the second insert on a side
      // the row is already there and is ignored.
      t.exec("INSERT OR IGNORE INTO books (uuid, title, updated_at) VALUES ('bk', 'bk', 1)");
      // The side's letter goes into `text_snapshot`, which shows whose row won. The deletion time
      // is pasted without quotes, so NULL becomes a real null and 10 a number.
      t.exec(
          "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, text_snapshot, created_at, "
          "updated_at, deleted_at) VALUES ('" +
          uuid + "', 'bk', '" + uuid + "', '" + cfi + "', 1, " + at + ", " + del + ")");
    };
    insert(*lib_, c.local);
    insert(*backup_, c.backup);
    merge_ok();
    // IFNULL is needed because joining a null with || would turn the whole string into null.
    EXPECT_EQ(
        lib_->one("SELECT text_snapshot || '|' || updated_at || '|' || IFNULL(deleted_at, 'NULL') "
                  "FROM book_bookmarks WHERE uuid = '" +
                  uuid + "'"),
        c.merged);
  }
}

// Both sides have `updated_at` 10, so the tie lets the backup win and the guards alone decide
// which library values survive.
TEST_F(RestoreMergeTest, BooksTakeTheBackupColumnByColumnWithGuards) {
  book(*lib_, "b", 10);
  lib_->exec(
      "UPDATE books SET author = 'Local Author', added_at = 5, page_progression_direction = "
      "'rtl', size = 99 WHERE uuid = 'b'");
  // A backup of an older schema: no author, no page direction, no source type.
  backup_->exec(
      "DROP TABLE IF EXISTS books; CREATE TABLE books (uuid TEXT PRIMARY KEY, title TEXT NOT "
      "NULL, path TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT 0, added_at INTEGER "
      "NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO books VALUES ('b', 'Backup Title', '', 0, 77, 10), ('new', 'New', "
      "'src/new/n.epub', 3, 8, 4)");
  merge_ok();
  // Only the title comes from the backup. Its empty path and size 0 don't replace 'src/b/b.epub'
  // and 99, the earlier `added_at` 5 stays against 77, and the author and page direction, which
  // the old table has no columns for, keep the library's values.
  EXPECT_EQ(lib_->one("SELECT title || '|' || path || '|' || author || '|' || added_at || '|' || "
                      "page_progression_direction || '|' || size || '|' || source_type FROM "
                      "books WHERE uuid = 'b'"),
            "Backup Title|src/b/b.epub|Local Author|5|rtl|99|local");
  // A book new to the library has no local value to fall back on: the missing page direction
  // becomes 'ltr', and `added_at` is the backup's 8.
  EXPECT_EQ(lib_->one("SELECT page_progression_direction || '|' || added_at FROM books WHERE "
                      "uuid = 'new'"),
            "ltr|8");
}

// The secret key, the cloud setting and the unregistered key stay out although nothing local
// competes with them. For the theme mode, 50 against 10 brings in "dark", while 5 against 10
// leaves "local".
TEST_F(RestoreMergeTest, SettingsComeInOnlyWhenPortableAndNotOlder) {
  struct Case {
    const char* key;
    const char* backup_value;
    int64_t backup_at;
    int64_t local_at;  // -1: no local row
    const char* expected;
  };
  const Case cases[] = {
      {"llm.fast.api_key", "stolen", 50, -1, ""},
      {"cloud.sync.enabled", "1", 50, -1, ""},
      {"app.theme_mode", "dark", 50, 10, "dark"},
      {"app.theme_mode", "dark", 5, 10, "local"},
      {"reader.theme.v1", "not json", 50, -1, "normalised"},
      {"not.a.registry.key", "x", 50, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.backup_at));
    // Two cases share `app.theme_mode`, so the row left by the first has to go before the second
    // sets its own.
    lib_->exec("DELETE FROM settings WHERE key = '" + std::string(c.key) + "'");
    if (c.local_at >= 0) {
      lib_->exec("INSERT INTO settings VALUES ('" + std::string(c.key) + "', 'local', " +
                 std::to_string(c.local_at) + ")");
    }
    backup_->exec("INSERT OR REPLACE INTO settings VALUES ('" + std::string(c.key) + "', '" +
                  c.backup_value + "', " + std::to_string(c.backup_at) + ")");
    merge_ok();
    const std::string value =
        lib_->one("SELECT value FROM settings WHERE key = '" + std::string(c.key) + "'");
    // "normalised" is a marker, not an expected value: the invalid JSON must have been replaced by
    // text that starts as a JSON object.
    if (std::string(c.expected) == "normalised") {
      EXPECT_NE(value, "not json");
      EXPECT_EQ(value.front(), '{');
    } else {
      EXPECT_EQ(value, c.expected);
    }
    // Otherwise this setting would be merged again with each later case.
    backup_->exec("DELETE FROM settings WHERE key = '" + std::string(c.key) + "'");
  }
}

// The uuids differ, so matching by key would let both fonts in; the shared `sha256` is what
// identifies them as one. Both times are 9, which shows that the usual tie in the backup's favour
// doesn't apply.
TEST_F(RestoreMergeTest, AFontWithTheBytesOfALiveLocalFontIsNotRestored) {
  const auto font = [](TestLibrary& t, const char* uuid) {
    t.exec(std::string("INSERT INTO user_fonts (uuid, original_filename, stored_filename, "
                       "display_name, file_extension, imported_at, sha256, created_at, "
                       "updated_at) VALUES ('") +
           uuid + "', 'f.ttf', '" + uuid + ".ttf', 'F', 'ttf', 1, 'same', 1, 9)");
  };
  font(*lib_, "local");
  font(*backup_, "backup");
  merge_ok();
  EXPECT_EQ(lib_->one("SELECT group_concat(uuid) FROM user_fonts"), "local");
}

// Whether a revision fits is judged by the extension of the book's path, in either letter case
// ("a.TXT"). When the backup's later revision replaces the local one, the larger time is kept: 9
// and 5 give "txt-v5|9". When the local one stays, its time stays too, 3 even against 8.
TEST_F(RestoreMergeTest, TextRevisionsFitTheirSourceOrTheRestoreFails) {
  struct Case {
    const char* name;
    const char* path;
    const char* local;   // revision and time, or empty
    const char* backup;  // the same
    const char* result;  // "revision|updated_at", "none", or the error
  };
  const Case cases[] = {
      {"markdown revision for a txt source", "a.txt", "", "markdown-v4,5",
       "restored text EPUB revision does not match its source format"},
      {"txt-v5 replaces txt-v4, later time", "a.txt", "txt-v4,9", "txt-v5,5", "txt-v5|9"},
      {"txt-v4 leaves txt-v5", "a.TXT", "txt-v5,3", "txt-v4,8", "txt-v5|3"},
      {"unfit local revision gives way, v3 deletes it", "a.md", "txt-v4,3", "v3,8", "none"},
      {"fitting local markdown stays against v3", "a.md", "markdown-v4,3", "v3,8", "markdown-v4|3"},
      {"markdown-v5 replaces markdown-v4", "a.md", "markdown-v4,9", "markdown-v5,5",
       "markdown-v5|9"},
      {"markdown-v4 leaves markdown-v5", "a.markdown", "markdown-v5,3", "markdown-v4,8",
       "markdown-v5|3"},
      {"markdown-v4 kept from the backup", "a.md", "", "markdown-v4,4", "markdown-v4|4"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "t" + std::to_string(n++);
    for (TestLibrary* t : {lib_.get(), backup_.get()}) {
      t->exec("INSERT INTO books (uuid, title, path, updated_at) VALUES ('" + uuid + "', 'T', '" +
              c.path + "', 1)");
    }
    const auto revision = [&](TestLibrary& t, std::string v) {
      if (v.empty()) return;
      const auto comma = v.find(',');
      t.exec("INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES ('" + uuid +
             "', '" + v.substr(0, comma) + "', " + v.substr(comma + 1) + ")");
    };
    revision(*lib_, c.local);
    revision(*backup_, c.backup);
    auto st = merge();
    const std::string result(c.result);
    // Among the expected results only the error message contains a space, so this tells the
    // failing case from the others.
    if (result.find(' ') != std::string::npos) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().display(), result);
      // Takes the failed case's book out of the library so that the next merge doesn't meet it.
      lib_->exec("DELETE FROM text_epub_revisions WHERE book_uuid = '" + uuid + "'");
      lib_->exec("DELETE FROM books WHERE uuid = '" + uuid + "'");
    } else {
      ASSERT_TRUE(st) << st.error().chain();
      const std::string got = lib_->one(
          "SELECT revision || '|' || updated_at FROM text_epub_revisions WHERE book_uuid = '" +
          uuid + "'");
      // A deleted or absent row reads as an empty string, which the table writes as "none".
      EXPECT_EQ(got.empty() ? "none" : got, result);
    }
    // The backup must be emptied after each case: the unfit revision of the first would make every
    // later merge fail.
    backup_->exec("DELETE FROM text_epub_revisions; DELETE FROM books;");
  }
}

// Position and user state have separate clocks. The backup's position wins with 20 against 10,
// while the library's rating stays with 50 against 40.
TEST_F(RestoreMergeTest, ReadingStatisticsMergeTotalsAndUserStateAndMakeSlicesFromDailyFigures) {
  book(*lib_, "s", 1);
  book(*backup_, "s", 1);
  lib_->exec(
      "INSERT INTO book_stats (book_uuid, last_cfi, total_read_seconds, user_rating, "
      "user_state_updated_at, updated_at) VALUES ('s', 'local-pos', 100, 'local-rating', 50, 10)");
  // Newer position, older user state, more reading time, and daily figures
  // without slices.
  backup_->exec(
      "INSERT INTO book_stats (book_uuid, last_cfi, total_read_seconds, user_rating, "
      "user_state_updated_at, updated_at) VALUES ('s', 'backup-pos', 300, 'backup-rating', 40, "
      "20);"
      "INSERT INTO book_reading_daily_stats (book_uuid, local_date, read_seconds, session_count, "
      "last_read_at) VALUES ('s', '2026-01-02', 120, 1, 1000);"
      "DELETE FROM book_reading_session_slices");
  // With the table gone, the backup offers only daily figures and a total, from which the merge
  // has to make the slices.
  backup_->exec("DROP TABLE book_reading_session_slices");
  merge_ok();
  EXPECT_EQ(lib_->one("SELECT last_cfi || '|' || user_rating FROM book_stats WHERE book_uuid = "
                      "'s'"),
            "backup-pos|local-rating");
  // One slice for the day, one carrying the rest of the 300 seconds.
  EXPECT_EQ(lib_->one("SELECT COUNT(*) || '|' || SUM(read_seconds) FROM "
                      "book_reading_session_slices WHERE device_uuid = 'legacy:archive'"),
            "2|300");
  // The total is 300, not 400: the library's 100 seconds aren't added on top.
  EXPECT_EQ(lib_->one("SELECT total_read_seconds FROM book_stats WHERE book_uuid = 's'"), "300");
  // Restoring the same backup again must find the slices made the first time and not add them
  // twice.
  merge_ok();
  EXPECT_EQ(lib_->one("SELECT COUNT(*) FROM book_reading_session_slices"), "2");
}

// An archive from before slices counted characters: its days and totals
// bring the characters back as slices without reading time or sessions.
TEST_F(RestoreMergeTest, SlicesWithoutCharactersGetThemFromDailyFiguresAndTotals) {
  book(*lib_, "c", 1);
  book(*backup_, "c", 1);
  // The slice table is rebuilt without an `estimated_chars` column, while the daily figures and
  // the total do have characters: 1200, 800 and 5000.
  backup_->exec(
      "INSERT INTO book_stats (book_uuid, total_read_seconds, total_estimated_chars, "
      "updated_at) VALUES ('c', 60, 5000, 20);"
      "INSERT INTO book_reading_daily_stats (book_uuid, local_date, read_seconds, "
      "estimated_chars, session_count, last_read_at) VALUES "
      "('c', '2026-01-02', 60, 1200, 1, 1000), ('c', '2026-01-03', 0, 800, 0, 2000);"
      "DROP TABLE book_reading_session_slices;"
      "CREATE TABLE book_reading_session_slices (uuid TEXT PRIMARY KEY, session_uuid TEXT, "
      "book_uuid TEXT, device_uuid TEXT, local_date TEXT, started_at INTEGER, read_seconds "
      "INTEGER, counts_as_session INTEGER, baseline_percentage REAL, max_percentage REAL, "
      "updated_at INTEGER, deleted_at INTEGER);"
      "INSERT INTO book_reading_session_slices VALUES ('sess:2026-01-02', 'sess', 'c', 'dev', "
      "'2026-01-02', "
      "900, 60, 1, 0, 0.5, 1000, NULL)");
  merge_ok();
  const std::string kLegacy =
      "SELECT COUNT(*) || '|' || SUM(estimated_chars) || '|' || SUM(read_seconds) || '|' || "
      "SUM(counts_as_session) FROM book_reading_session_slices WHERE uuid LIKE "
      "'legacy:archive:chars%'";
  // Two days (1200 + 800) and the rest of the 5000 characters.
  EXPECT_EQ(lib_->one(kLegacy), "3|5000|0|0");
  // The restored slice itself isn't filled in; its missing count becomes 0, so the characters are
  // counted once.
  EXPECT_EQ(lib_->one("SELECT read_seconds || '|' || estimated_chars FROM "
                      "book_reading_session_slices WHERE uuid = 'sess:2026-01-02'"),
            "60|0");
  EXPECT_EQ(lib_->one("SELECT total_estimated_chars FROM book_stats WHERE book_uuid = 'c'"),
            "5000");
  merge_ok();
  EXPECT_EQ(lib_->one(kLegacy), "3|5000|0|0");
}

// The library's rows start as 'failed' and the backup's as 'synced', so 'pending' can only come
// from the merge. The tie is marked for sending again, the newer deletion ends as 'synced', and
// the library's newer row keeps 'failed'.
TEST_F(RestoreMergeTest, RowsAtLeastAsNewAsTheLibrarysArePendingAgain) {
  lib_->exec("INSERT INTO books (uuid, title, updated_at) VALUES ('bk', 'bk', 1)");
  backup_->exec("INSERT INTO books (uuid, title, updated_at) VALUES ('bk', 'bk', 1)");
  struct Case {
    const char* uuid;
    int64_t local_at;
    int64_t backup_at;
    const char* backup_deleted;
    const char* status;
  };
  const Case cases[] = {
      {"tie", 10, 10, "NULL", "pending"},
      {"tombstone", 10, 12, "12", "synced"},
      {"library newer", 20, 10, "NULL", "failed"},
  };
  for (const Case& c : cases) {
    lib_->exec(std::string("INSERT INTO notes (uuid, content, created_at, updated_at, "
                           "sync_status) VALUES ('") +
               c.uuid + "', 'x', 1, " + std::to_string(c.local_at) + ", 'failed')");
    backup_->exec(std::string("INSERT INTO notes (uuid, content, created_at, updated_at, "
                              "deleted_at, sync_status) VALUES ('") +
                  c.uuid + "', 'x', 1, " + std::to_string(c.backup_at) + ", " + c.backup_deleted +
                  ", 'synced')");
  }
  merge_ok();
  for (const Case& c : cases) {
    EXPECT_EQ(lib_->one(std::string("SELECT sync_status FROM notes WHERE uuid = '") + c.uuid + "'"),
              c.status)
        << c.uuid;
  }
  // Without a configured provider nothing is queued for synchronisation.
  EXPECT_EQ(lib_->one("SELECT COUNT(*) FROM synced_settings"), "0");
  EXPECT_EQ(lib_->one("SELECT COUNT(*) FROM cloud_sync_intents"), "0");
}

// The note in the backup is the probe: if the merge had committed anything before failing, it
// would turn up in the library.
TEST_F(RestoreMergeTest, ABackupWithoutBooksFailsAndLeavesTheLibraryUntouched) {
  book(*lib_, "kept", 1);
  backup_->exec(
      "INSERT INTO notes (uuid, content, created_at, updated_at) VALUES ('n', 'x', 1, 1)");
  // With foreign keys on, SQLite deletes a table's rows before dropping it, which would act on the
  // tables that refer to books.
  backup_->exec("PRAGMA foreign_keys = OFF; DROP TABLE books");
  auto st = merge();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "restore archive database is missing required books table");
  EXPECT_EQ(lib_->one("SELECT COUNT(*) FROM notes"), "0");
  EXPECT_EQ(lib_->one("SELECT group_concat(uuid) FROM books"), "kept");
}

// Both sides start with identical rows, so whatever the notice names stems from the four updates
// made to the backup afterwards.
TEST_F(RestoreMergeTest, TheNoticeNamesWhatChangedAndNothingElse) {
  for (TestLibrary* t : {lib_.get(), backup_.get()}) {
    t->exec(
        "INSERT INTO books (uuid, title, updated_at) VALUES ('x', 'X', 1), ('y', 'Y', 1);"
        "INSERT INTO book_folders (uuid, name, created_at, updated_at) VALUES ('f', 'Shelf', 1, "
        "1);"
        "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) VALUES "
        "('n', 'x', 'x', 1, 1);"
        "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, sort_order, "
        "created_at, updated_at) VALUES ('nb', 'n', 'text', '{}', 0, 1, 1);"
        "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, created_at, updated_at) VALUES "
        "('bm', 'x', 'c', 1, 1)");
  }
  // Has to be taken after the shared rows are in and before the merge, or the comparison would
  // miss changes or report the setup.
  const auto before = snapshot_library_tables(lib_->conn());
  ASSERT_TRUE(before) << before.error().chain();
  // Each update also raises `updated_at` above the library's 1, so every one of these rows wins
  // the merge.
  backup_->exec(
      "UPDATE books SET updated_at = 9 WHERE uuid = 'y';"                   // only updated_at
      "UPDATE book_folders SET name = 'Renamed', updated_at = 2;"           // structure, no book
      "UPDATE note_blocks SET payload_json = '{\"a\":1}', updated_at = 2;"  // names its note
      "UPDATE book_bookmarks SET book_uuid = 'y', updated_at = 2");         // moved from x to y
  merge_ok();
  const auto after = snapshot_library_tables(lib_->conn());
  ASSERT_TRUE(after) << after.error().chain();
  const auto notice = restore_change_notice(*before, *after);
  // Book 'y' did get a new `updated_at`, but that alone doesn't count as a change to the book.
  EXPECT_TRUE(notice.library_book_uuids.empty());
  EXPECT_TRUE(notice.library_structure_changed);
  // A moved bookmark affects two books: 'x' has lost it and 'y' has gained it.
  EXPECT_EQ(notice.bookmark_book_uuids, (std::vector<std::string>{"x", "y"}));
  // Asserted, not just expected, because the next lines read the first element.
  ASSERT_EQ(notice.notes.size(), 1u);
  // Only the block changed, yet the entry names the note it belongs to, with that note's related
  // book 'x' as owner.
  EXPECT_EQ(notice.notes[0].entity_uuid, "n");
  EXPECT_EQ(notice.notes[0].owner_book_uuids, std::vector<std::string>{"x"});
  EXPECT_TRUE(notice.ai_profile_changed);  // notes changed
  EXPECT_TRUE(notice.settings.empty());
}

}  // namespace
}  // namespace bq::services::data_export::restore
