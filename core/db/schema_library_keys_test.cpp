// The key and total tables of the library pages against the rows they are
// derived from, after every kind of write to those rows and after the step
// that adds them to an older database.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/db/rows/row_test_support.h"
#include "core/db/schema_objects.h"

namespace bq::db {
namespace {

// Every row of `sql`, each as its columns joined by "|" (NULL as "∅").
std::vector<std::string> rows(Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  // The streamed message is built only when the check fails, so the error is read only from a
  // statement that has one.
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().chain();
  // Two failed queries would both give an empty list and compare equal, so the check above has to
  // record the failure before this returns.
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      // SQLite hands back a null pointer for NULL and converts numbers to text, so an integer 10
      // and the text '10' look the same here. The pointer holds only until the statement moves on,
      // hence the copy into `row` at once.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), i));
      row += text ? text : "∅";
      // The bar follows the last column too: a one-column row reads "rtl|", and callers that want
      // the bare value cut off its last character.
      row += "|";
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The tables as their definitions compute them from the source rows.
constexpr std::string_view kExpectedKeys =
    "SELECT b.uuid, b.is_pinned, b.added_at, "
    "CASE WHEN COALESCE(s.last_read_at, 0) > 0 THEN s.last_read_at ELSE b.added_at END, "
    "s.last_read_at, s.updated_at, b.title, COALESCE(b.author, ''), b.size, m.folder_uuid, "
    "mo.position, mo.is_pinned "
    "FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
    "LEFT JOIN book_folder_memberships m ON m.book_uuid = b.uuid AND m.deleted_at IS NULL "
    "LEFT JOIN library_manual_order mo ON mo.kind = 'book' AND mo.uuid = b.uuid "
    "ORDER BY b.uuid";
// Rows are compared as joined text, so the columns must stand in the same order as in
// kExpectedKeys, and both queries must sort by the book's uuid.
constexpr std::string_view kStoredKeys =
    "SELECT book_uuid, is_pinned, added_at, recent_at, last_read_at, stats_updated_at, title, "
    "author_key, size, folder_uuid, manual_position, manual_pinned FROM library_book_keys "
    "ORDER BY book_uuid";
// Computed from memberships and books without the key rows, so that a mistake in the keys cannot
// hide in the totals. In kLibrary, f1 holds a (10) and c (30), giving "f1|2|40|", and f2 holds b,
// giving "f2|1|20|".
constexpr std::string_view kExpectedFolderTotals =
    "SELECT m.folder_uuid, COUNT(*), SUM(b.size) FROM book_folder_memberships m "
    "JOIN books b ON b.uuid = m.book_uuid WHERE m.deleted_at IS NULL AND m.folder_uuid IS NOT "
    "NULL GROUP BY m.folder_uuid ORDER BY m.folder_uuid";
// The triggers subtract a leaving book's share but keep the folder's row, so an emptied folder
// stays at 0 and 0, while the GROUP BY of the expected query has no row for it. Filtering on both
// columns still shows a row whose count reached 0 with some size left over.
constexpr std::string_view kStoredFolderTotals =
    "SELECT folder_uuid, book_count, size_sum FROM library_folder_totals "
    "WHERE book_count <> 0 OR size_sum <> 0 ORDER BY folder_uuid";
// MAX skips NULL, so unread books don't affect the latest reading, but they do count for recency
// through their added time. In kLibrary, f1 has a read at 1000 and c unread and added at 300,
// which gives "f1|1000|1000|".
constexpr std::string_view kExpectedFolderRecency =
    "SELECT m.folder_uuid, MAX(s.last_read_at), "
    "MAX(CASE WHEN COALESCE(s.last_read_at, 0) > 0 THEN s.last_read_at ELSE b.added_at END) "
    "FROM book_folder_memberships m JOIN books b ON b.uuid = m.book_uuid "
    "LEFT JOIN book_stats s ON s.book_uuid = b.uuid WHERE m.deleted_at IS NULL AND "
    "m.folder_uuid IS NOT NULL GROUP BY m.folder_uuid ORDER BY m.folder_uuid";
// Nothing is filtered out here, unlike in the folder totals: refresh_folder_recency deletes the
// row of a folder that lost its last book, and a row left behind must fail the comparison.
constexpr std::string_view kStoredFolderRecency =
    "SELECT folder_uuid, last_read_at, recent_at FROM library_folder_recency "
    "ORDER BY folder_uuid";
// The typeof pair at the end covers what the text form hides: the rows table declares no column
// types, and a size or percentage must keep the storage type it has in its source.
constexpr std::string_view kExpectedBookRows =
    "SELECT b.uuid, b.title, b.path, b.author, b.cover_path, b.cover_sha256, b.cover_mime, "
    "b.cover_source_type, b.size, b.source_type, b.updated_at, s.last_read_at, "
    "s.last_percentage, s.total_read_seconds, s.total_estimated_chars, "
    "s.reading_session_count, s.total_readable_chars, s.finished_at, s.user_rating, "
    "s.updated_at, b.added_at, b.page_progression_direction, b.is_pinned, b.title_direction, "
    "b.author_direction, typeof(b.size) || typeof(s.last_percentage) "
    "FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid ORDER BY b.uuid";
// The order follows kListedColumns. Both source tables have an `updated_at`, so the one from the
// statistics is kept as `stats_updated_at`. A column added to the list needs a place in this query
// and in the expected one, or it goes unchecked.
constexpr std::string_view kStoredBookRows =
    "SELECT uuid, title, path, author, cover_path, cover_sha256, cover_mime, cover_source_type, "
    "size, source_type, updated_at, last_read_at, last_percentage, total_read_seconds, "
    "total_estimated_chars, reading_session_count, total_readable_chars, finished_at, "
    "user_rating, stats_updated_at, added_at, page_progression_direction, is_pinned, "
    "title_direction, author_direction, typeof(size) || typeof(last_percentage) "
    "FROM library_book_rows ORDER BY uuid";
// A reading time of 0 counts as a reading here, since COUNT skips only NULL, although recency
// treats 0 as unread. kLibrary gives "5|1500|2|3000|6003|2|": c adds its 3001 to the statistics
// sum without being read, and the deleted tag t3 is left out.
constexpr std::string_view kExpectedListingTotals =
    "SELECT (SELECT COUNT(*) FROM books), (SELECT COALESCE(SUM(added_at), 0) FROM books), "
    "COUNT(s.last_read_at), COALESCE(SUM(s.last_read_at), 0), COALESCE(SUM(s.updated_at), 0), "
    "(SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL) "
    "FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid";
// Read without a condition on `singleton`: the expected aggregates give exactly one row, so a
// missing totals row shows up as a difference.
constexpr std::string_view kStoredListingTotals =
    "SELECT book_count, added_sum, read_count, read_sum, stats_updated_sum, live_tag_count "
    "FROM library_listing_totals";

// Compares the five stored tables with queries over the source rows, and changes nothing, so it
// can run before and after a write. EXPECT rather than ASSERT lets one run report all the tables
// that differ, which helps because the folder and listing totals are fed by triggers on the key
// rows: an error in the keys often shows in several tables at once.
void expect_exact(Connection& conn) {
  EXPECT_EQ(rows(conn, kStoredKeys), rows(conn, kExpectedKeys));
  EXPECT_EQ(rows(conn, kStoredFolderTotals), rows(conn, kExpectedFolderTotals));
  EXPECT_EQ(rows(conn, kStoredFolderRecency), rows(conn, kExpectedFolderRecency));
  EXPECT_EQ(rows(conn, kStoredBookRows), rows(conn, kExpectedBookRows));
  EXPECT_EQ(rows(conn, kStoredListingTotals), rows(conn, kExpectedListingTotals));
}

// Books a to e; a and b read, c with a statistics row but no reading; a and
// c in folder f1, b in f2, d taken out of a folder; tags on a, b and c.
constexpr std::string_view kLibrary = R"sql(
INSERT INTO books(uuid, title, author, size, is_pinned, added_at, updated_at) VALUES
  ('a', 'Alpha', 'Ann', 10, 0, 100, 100), ('b', 'beta', NULL, 20, 1, 200, 200),
  ('c', 'Gamma', '  Cy ', 30, 0, 300, 300), ('d', 'delta', 'Di', 40, 0, 400, 400),
  ('e', 'Eps', 'Ed', 50, 0, 500, 500);
INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES
  ('a', 1000, 1001), ('b', 2000, 2001), ('c', NULL, 3001);
INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES
  ('f1', 'One', 1, 1), ('f2', 'Two', 2, 2);
INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at, deleted_at) VALUES
  ('a', 'f1', 1, NULL), ('c', 'f1', 1, NULL), ('b', 'f2', 1, NULL), ('d', NULL, 2, 2);
INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at, deleted_at)
  VALUES ('t1', 'a', 'Sea', 'sea', 1, 1, NULL), ('t2', 'b', 'Sea', 'sea', 1, 1, NULL),
  ('t3', 'c', 'Sky', 'sky', 1, 1, 5);
)sql";

// One write to try on a fresh kLibrary. `sql` may hold several statements, and the tables are
// compared only after the last of them.
struct WriteCase {
  const char* name;
  const char* sql;
};

// The cases don't build on each other, so several reuse the uuid 'n'. Some write in an awkward
// order: statistics and a membership for 'n' before its book exists make the rebuild select
// nothing, and the later insert into books must pick both up. The REPLACE cases cover rows that
// vanish without a delete trigger: for 'b', the rebuild must take the old size 20 out of the
// totals before it adds 99. Setting a's reading to 0 must bring its recency back from 1000 to its
// added time, 100.
const WriteCase kWrites[] = {
    {"new book", "INSERT INTO books(uuid, title, added_at) VALUES('n', 'New', 600)"},
    {"new book whose statistics and membership came first",
     "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES('n', 700, 701);"
     "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES('n', 'f2', 1);"
     "INSERT INTO books(uuid, title, size, added_at) VALUES('n', 'New', 5, 600)"},
    {"book deleted with its rows",
     "DELETE FROM book_folder_memberships WHERE book_uuid = 'a';"
     "DELETE FROM book_stats WHERE book_uuid = 'a'; DELETE FROM books WHERE uuid = 'a'"},
    {"book deleted alone", "DELETE FROM books WHERE uuid = 'c'"},
    {"book fields changed",
     "UPDATE books SET title = 'ALPHA', author = NULL, size = 11, added_at = 150, is_pinned = 1 "
     "WHERE uuid = 'a'"},
    {"listed book fields changed",
     "UPDATE books SET path = 'p', cover_path = 'c.png', cover_sha256 = 'ab', cover_mime = "
     "'image/png', cover_source_type = 'embedded', source_type = 'cloud', updated_at = 7, "
     "page_progression_direction = 'rtl' WHERE uuid = 'b'"},
    {"title and author directions changed",
     "UPDATE books SET title_direction = 'rtl', author_direction = 'ltr' WHERE uuid = 'c'"},
    {"book fields that no list shows changed",
     "UPDATE books SET publisher = 'P', description = 'D' WHERE uuid = 'a'"},
    {"book fields written unchanged", "UPDATE books SET title = title, size = size"},
    {"book renamed to another uuid", "UPDATE books SET uuid = 'z' WHERE uuid = 'a'"},
    {"book replaced",
     "INSERT OR REPLACE INTO books(uuid, title, size, added_at) "
     "VALUES('b', 'Beta again', 99, 250)"},
    {"first reading",
     "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) "
     "VALUES('e', 5000, 5001)"},
    {"reading moved back to zero and to nothing",
     "UPDATE book_stats SET last_read_at = 0 WHERE book_uuid = 'a';"
     "UPDATE book_stats SET last_read_at = NULL, updated_at = 9 WHERE book_uuid = 'b'"},
    {"reading upserted",
     "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) "
     "VALUES('c', 3500, 3501) ON CONFLICT(book_uuid) DO UPDATE SET "
     "last_read_at = excluded.last_read_at, updated_at = excluded.updated_at"},
    {"reading progress saved",
     "UPDATE book_stats SET last_percentage = 0.5, total_read_seconds = 60, "
     "total_estimated_chars = 900, reading_session_count = 2, total_readable_chars = 1800, "
     "finished_at = 4000, user_rating = 'good', last_cfi = 'x' WHERE book_uuid = 'a'"},
    {"statistics replaced",
     "INSERT OR REPLACE INTO book_stats(book_uuid, last_read_at, updated_at) "
     "VALUES('a', 1200, 1201)"},
    {"statistics moved to another book",
     "UPDATE book_stats SET book_uuid = 'e' WHERE book_uuid = 'a'"},
    {"statistics deleted", "DELETE FROM book_stats"},
    {"statistics of a missing book",
     "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) "
     "VALUES('ghost', 1, 1)"},
    {"book filed",
     "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) "
     "VALUES('e', 'f2', 3)"},
    {"book moved between folders",
     "UPDATE book_folder_memberships SET folder_uuid = 'f2' WHERE book_uuid = 'a'"},
    {"book taken out of its folder",
     "UPDATE book_folder_memberships SET folder_uuid = NULL, "
     "deleted_at = 4 WHERE book_uuid = 'c'"},
    {"tombstone revived",
     "UPDATE book_folder_memberships SET folder_uuid = 'f1', "
     "deleted_at = NULL WHERE book_uuid = 'd'"},
    {"folder emptied at once",
     "UPDATE book_folder_memberships SET folder_uuid = NULL, "
     "deleted_at = 5 WHERE folder_uuid = 'f1'"},
    {"folder merged into another",
     "UPDATE book_folder_memberships SET folder_uuid = 'f2' WHERE folder_uuid = 'f1'"},
    {"membership rows deleted", "DELETE FROM book_folder_memberships"},
    {"membership replaced",
     "INSERT OR REPLACE INTO book_folder_memberships(book_uuid, "
     "folder_uuid, updated_at) VALUES('a', 'f2', 9)"},
    {"membership moved to another book",
     "UPDATE book_folder_memberships SET book_uuid = 'e' WHERE book_uuid = 'a'"},
    {"membership only touched",
     "UPDATE book_folder_memberships SET updated_at = 77, "
     "sync_status = 'synced'"},
    {"membership of a missing book",
     "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, "
     "updated_at) VALUES('ghost', 'f1', 1)"},
    {"tags added, deleted and revived",
     "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
     "VALUES('t4', 'd', 'Sea', 'sea', 2, 2);"
     "UPDATE book_tags SET deleted_at = 6 WHERE uuid = 't1';"
     "UPDATE book_tags SET deleted_at = NULL WHERE uuid = 't3';"
     "UPDATE book_tags SET deleted_at = 7 WHERE uuid = 't3'; UPDATE book_tags SET deleted_at = 8"},
    {"tag rows deleted", "DELETE FROM book_tags WHERE uuid IN ('t2', 't3')"},
    {"manual order filled, moved and pinned",
     "UPDATE library_manual_state SET initialized = 1;"
     "INSERT INTO library_manual_order(kind, uuid, position, is_pinned) "
     "SELECT 'book', uuid, rowid * 10, is_pinned FROM books;"
     "INSERT INTO library_manual_order(kind, uuid, position, is_pinned) VALUES('folder', 'a', 5, "
     "0);"
     "UPDATE library_manual_order SET position = position + 1 WHERE uuid IN ('a', 'b');"
     "UPDATE books SET is_pinned = 1 WHERE uuid = 'c';"
     "INSERT INTO books(uuid, title, added_at) VALUES('n', 'New', 600);"
     "DELETE FROM library_manual_order WHERE kind = 'book' AND uuid = 'd';"
     "DELETE FROM library_manual_order WHERE kind = 'folder';"
     "UPDATE library_manual_order SET uuid = 'e2' WHERE uuid = 'e'"},
    {"manual row replaced",
     "UPDATE library_manual_state SET initialized = 1;"
     "INSERT INTO library_manual_order(kind, uuid, position, is_pinned) "
     "SELECT 'book', uuid, rowid, 0 FROM books;"
     "INSERT OR REPLACE INTO library_manual_order(kind, uuid, position, "
     "is_pinned) VALUES('book', 'a', 99, 0)"},
};

// The base fixture's database already has the key tables and their triggers, so the upgrade tests
// first take some or all of them away and then call create_library_keys_schema themselves.
class LibraryKeysTest : public test_support::LibraryTest {
 protected:
  // Back to the schema of a database written before the key tables.
  void drop_keys() {
    // The triggers on books, statistics, memberships, tags and the manual order would outlive the
    // key tables, and the next write to those sources would fail on a missing table, so they go
    // first. The names are collected in full before the first drop, so no query is still reading
    // sqlite_master by then.
    for (const std::string& name :
         rows(conn_,
              "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
              "'library_keys_%'")) {
      // Cuts off the bar that rows() puts after the name.
      exec(fmt::format("DROP TRIGGER {}", name.substr(0, name.size() - 1)));
    }
    // The indexes on the key table go with it. idx_books_trimmed_author belongs to `books` and
    // stays, so the next schema run also meets an index that already exists.
    exec(
        "DROP TABLE library_book_keys; DROP TABLE library_folder_totals; "
        "DROP TABLE library_listing_totals; DROP TABLE library_folder_recency; "
        "DROP TABLE library_book_rows");
  }
};

TEST_F(LibraryKeysTest, KeysAndTotalsFollowEveryWrite) {
  for (const WriteCase& write : kWrites) {
    SCOPED_TRACE(write.name);
    // The framework has already run SetUp once for this test. Running it again gives each case a
    // new database, without which kLibrary's fixed uuids would collide on the second pass.
    SetUp();
    exec(kLibrary);
    // Checked before the write as well, so that a difference found afterwards comes from the write
    // and not from loading kLibrary.
    expect_exact(conn_);
    exec(write.sql);
    expect_exact(conn_);
  }
}

TEST_F(LibraryKeysTest, AnOlderDatabaseGetsThemFilledFromItsRows) {
  exec(kLibrary);
  drop_keys();
  // No trigger is left to follow this write, so 1500 can reach the key row, the totals and the
  // recency of f1 only if the fill reads the source rows.
  exec("UPDATE book_stats SET last_read_at = 1500 WHERE book_uuid = 'a'");

  ASSERT_TRUE(create_library_keys_schema(conn_));
  expect_exact(conn_);
  // An absolute count beside the comparison, which would also hold if both sides were empty.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM library_book_keys"), 5);

  // Filled once: a second run keeps what the triggers maintain.
  exec("UPDATE library_listing_totals SET live_tag_count = 99");
  // The true number of live tags is 2, so the planted 99 would be overwritten if this run counted
  // again. It survives because library_listing_totals exists and the whole fill of keys and totals
  // is skipped.
  ASSERT_TRUE(create_library_keys_schema(conn_));
  EXPECT_EQ(integer("SELECT live_tag_count FROM library_listing_totals"), 99);
}

// The recency table has its own existence check in the schema step, apart from the one for keys
// and totals, so it must be filled from key rows that are already there.
TEST_F(LibraryKeysTest, ADatabaseWithKeysButNoFolderRecencyGetsItFilled) {
  exec(kLibrary);
  // A reading time of 0 is no reading for recency: d's key row keeps its added time, 400, as
  // `recent_at`.
  exec("INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES('d', 0, 1)");
  // The three triggers write to the recency table, so they must go with it, or the membership
  // update below would fail. The other key triggers stay and move c to f2 in the key rows and
  // folder totals.
  exec(
      "DROP TRIGGER library_keys_recency_row_inserted; DROP TRIGGER "
      "library_keys_recency_row_deleted; DROP TRIGGER library_keys_recency_row_changed; "
      "DROP TABLE library_folder_recency");
  // Written by a build without the table: the keys follow, nothing else.
  exec("UPDATE book_folder_memberships SET folder_uuid = 'f2' WHERE book_uuid = 'c'");

  // Only the recency table is missing, so only it is filled: f1, now holding just a, gets 1000,
  // and f2, holding b and c, gets 2000.
  ASSERT_TRUE(create_library_keys_schema(conn_));
  expect_exact(conn_);
  // Shows that the dropped triggers are back and not just the table: c's reading must raise f2
  // from 2000 to 9000.
  exec("UPDATE book_stats SET last_read_at = 9000 WHERE book_uuid = 'c'");
  expect_exact(conn_);
}

// A database whose listed rows were made with fewer columns (before the
// title and author directions) gets the table and its triggers made afresh.
TEST_F(LibraryKeysTest, ListedRowsOfAnOlderLayoutAreMadeAfresh) {
  exec(kLibrary);
  // The old layout made below has no such column, so this value can come back only from `books`.
  exec("UPDATE books SET title_direction = 'rtl' WHERE uuid = 'a'");
  std::vector<std::string> drops;
  // An underscore matches any character in LIKE, so it is escaped to keep the match to names that
  // begin with library_keys_rows_. Those triggers fill the listed rows; library_keys_row_inserted
  // and library_keys_row_deleted serve the totals and stay.
  for (const std::string& row : rows(conn_,
                                     "SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                     "name LIKE 'library\\_keys\\_rows\\_%' ESCAPE '\\'")) {
    drops.push_back(fmt::format("DROP TRIGGER {};", row.substr(0, row.size() - 1)));
  }
  // Three triggers on books and three on the statistics. A new or renamed one fails here, before
  // the test goes on with a half-removed set.
  ASSERT_EQ(drops.size(), 6u);
  exec(fmt::format("{} DROP TABLE library_book_rows;", fmt::join(drops, " ")));
  // Two columns against the 25 of kListedColumns, so the layout check sees different names and the
  // table is dropped.
  exec("CREATE TABLE library_book_rows (uuid TEXT PRIMARY KEY, title) WITHOUT ROWID");
  // Only a has a row, so the comparison also shows that the new table is filled for all five books
  // rather than carried over.
  exec("INSERT INTO library_book_rows VALUES ('a', 'Alpha')");
  // It has the name of a current trigger but the old body. Left in place, its INSERT of two values
  // would fail on the 25-column table at the next change of a title, so it has to be dropped by
  // its name prefix along with the table.
  exec(
      "CREATE TRIGGER library_keys_rows_book_changed AFTER UPDATE OF title ON books BEGIN "
      "DELETE FROM library_book_rows WHERE uuid = OLD.uuid; INSERT INTO library_book_rows "
      "SELECT uuid, title FROM books WHERE uuid = NEW.uuid; END");

  ASSERT_TRUE(create_library_keys_schema(conn_));
  expect_exact(conn_);
  EXPECT_EQ(rows(conn_, "SELECT title_direction FROM library_book_rows WHERE uuid = 'a'"),
            std::vector<std::string>{"rtl|"});
  // Changes a column the old trigger watched and one it did not know, so the new trigger must copy
  // both.
  exec("UPDATE books SET title = 'Beta', author_direction = 'rtl' WHERE uuid = 'b'");
  expect_exact(conn_);
}

// The schema step runs inside a savepoint because the existence of library_listing_totals is what
// marks the fill as done: tables left by a failed run would make the next run skip it.
TEST_F(LibraryKeysTest, AFailedFillLeavesNothingBehind) {
  exec(kLibrary);
  drop_keys();
  // A table that takes the name of one of the keys indexes.
  exec("CREATE TABLE idx_library_book_keys_recent(a)");

  // SQLite refuses an index whose name a table already has, even with IF NOT EXISTS. The indexes
  // come after the keys and totals are created and filled, so there is real work to undo.
  EXPECT_FALSE(create_library_keys_schema(conn_));
  // A savepoint begun outside a transaction opens one, so the failure must end it as well as undo
  // its writes.
  EXPECT_FALSE(conn_.in_transaction());
  // The first pattern covers the key table and the triggers, whose names begin with library_keys_;
  // the second covers the two totals tables.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'library_%keys%' OR name "
                    "LIKE 'library_%totals'"),
            0);

  exec("DROP TABLE idx_library_book_keys_recent");
  // The same connection must be usable after the failure, and the fill must run in full now that
  // the name is free.
  ASSERT_TRUE(create_library_keys_schema(conn_));
  expect_exact(conn_);
}

}  // namespace
}  // namespace bq::db
