/*
 * Runs the schema bootstrap against real SQLite databases, in temporary files or in memory, and
 * checks what it leaves behind. The bootstrap tests cover a fresh database, repeated runs, columns
 * missing from older databases, a step that fails midway and an upgrade from older tables. The
 * remaining tests write rows into a bootstrapped database and watch the triggers, views,
 * constraints and cascades act on them. Small helpers turn query results into numbers or strings,
 * and a text dump of the whole database shows whether a further bootstrap changed anything.
 */
#include "core/db/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/db/schema_columns.h"

namespace bq::db {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with its contents at the end of the scope. Declare it
// before any Connection that opens a file inside it: locals are destroyed in reverse order, so the
// database is closed before its files go.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place to make the name unique, so it needs a
    // writable buffer and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "bq_schema_test_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which matters because an exception
    // leaving a destructor ends the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The connection is moved out of the result, so the caller becomes its owner and closes it by
// letting it go out of scope.
Connection open_file(const fs::path& path) {
  auto conn = Connection::open(path);
  EXPECT_TRUE(conn) << conn.error().display();
  return std::move(*conn);
}

// Accepts several statements in one string. A fatal assertion returns only from this helper, so
// the calling test carries on after the failure is recorded.
void exec(Connection& conn, std::string_view sql) {
  auto st = conn.exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().display();
}

// Reads one integer from the first row. A failed query or an absent row gives -1, which no
// COUNT(*) can return, so a missing singleton row cannot pass for a zero.
int64_t count(Connection& conn, std::string_view sql) {
  auto v = query_optional<int64_t>(conn, sql, &Statement::integer);
  EXPECT_TRUE(v) << sql << ": " << v.error().display();
  // The outer layer tells whether the query worked and the inner one whether there was a row,
  // hence the two dereferences after the two checks.
  return v && *v ? **v : -1;
}

// Looks the name up without regard to type, so a table and an index of the same name count alike.
// A failed query also reads as absent.
bool exists(Connection& conn, std::string_view name) {
  auto v = query_optional<bool>(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = ?1)",
                                &Statement::boolean, name);
  return v && *v && **v;
}

// Collects the first column of each row in query order; other columns are ignored. Queries need an
// ORDER BY whenever the expected list has more than one entry.
std::vector<std::string> strings(Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().display();
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << sql << ": " << row.error().display();
    // Stops both on an error and at the normal end of the rows; the expectation above has already
    // recorded the error case.
    if (!row || !*row) break;
    auto text = stmt->text(0);
    // A value that cannot be read as text goes in as its error message in angle brackets, so the
    // comparison fails with a visible reason and the list keeps its length.
    out.push_back(text ? *text : "<" + text.error().display() + ">");
  }
  return out;
}

// Returns column names in table order, or an empty list after a failure. It works for views too,
// which the local-only test relies on.
std::vector<std::string> columns(Connection& conn, std::string_view table) {
  auto names = table_column_names(conn, table);
  EXPECT_TRUE(names) << names.error().display();
  return names ? *names : std::vector<std::string>{};
}

// Every schema object and every row of every table, as text.
std::string dump(Connection& conn) {
  std::string out;
  // Sorting by type and name makes the text independent of creation order. SQLite stores a NULL
  // sql for the indexes it makes itself, so IFNULL turns that into an empty string.
  auto objects = conn.prepare(
      "SELECT type, name, tbl_name, IFNULL(sql, '') FROM sqlite_master ORDER BY type, name");
  // An error ends the loop just as the last row does, so a dump can be cut short without a failure
  // of its own.
  while (objects && objects->step().value_or(false)) {
    for (int i = 0; i < 4; ++i) out += *objects->text(i) + "|";
    out += "\n";
  }
  for (const auto& table :
       strings(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "== " + table + "\n";
    // Sorting by rowid makes two dumps comparable. Preparing this fails on a table declared
    // WITHOUT ROWID, and that failure is what selects the plain query below.
    auto rows = conn.prepare("SELECT * FROM " + table + " ORDER BY rowid");
    // A table without rowids lists its rows in the order of its key.
    if (!rows) rows = conn.prepare("SELECT * FROM " + table);
    EXPECT_TRUE(rows) << table;
    while (rows && rows->step().value_or(false)) {
      for (int i = 0; i < rows->column_count(); ++i) {
        // SQLite converts numbers to text here and returns a null pointer for NULL. The buffer
        // belongs to the statement and lasts only until the next step or conversion, so it is
        // copied at once. A stored text 'NULL' looks the same as a real NULL in the dump.
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(rows->raw(), i));
        out += text ? text : "NULL";
        out += "|";
      }
      out += "\n";
    }
  }
  return out;
}

// The journal mode is set before the schema work because SQLite cannot switch to or from WAL
// inside a transaction. In-memory databases come through here as well, so the WAL step has to
// succeed for them although SQLite keeps their journal in memory.
void bootstrap(Connection& conn) {
  auto wal = set_wal_journal_mode(conn);
  ASSERT_TRUE(wal) << wal.error().display();
  auto st = initialize_library_schema(conn);
  ASSERT_TRUE(st) << st.error().display();
}

// The first connection lives in an inner block, so it is closed before the file is opened again.
// The second bootstrap therefore meets a stored database, as a later start of the program would.
TEST(SchemaBootstrap, FreshDatabaseHasTheWholeSchemaAndASecondRunChangesNothing) {
  TempDir dir;
  const fs::path db_path = dir.path() / "data.db";
  {
    Connection conn = open_file(db_path);
    bootstrap(conn);

    // These totals cover the whole bootstrapped schema, so adding or removing a table, index or
    // trigger in any of the lists means changing the number here. The 75 tables are counted again
    // in the failed-step test, with one extra.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 75);
    // SQLite creates sqlite_autoindex_ entries for PRIMARY KEY and UNIQUE clauses; leaving them
    // out keeps the count to the indexes the schema names.
    EXPECT_EQ(count(conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                    "AND name NOT LIKE 'sqlite_autoindex_%'"),
              98);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 40);
    // The views are listed by name, so an added or renamed view shows up as a readable difference
    // and not just as a wrong total.
    EXPECT_EQ(
        strings(conn, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
        (std::vector<std::string>{
            "excluded_book_ids", "local_only_notes", "local_only_threads", "note_block_book_refs",
            "syncable_ask_book_messages", "syncable_ask_book_threads", "syncable_book_bookmarks",
            "syncable_book_folder_memberships", "syncable_book_highlights",
            "syncable_book_reading_positions", "syncable_book_reading_session_slices",
            "syncable_book_tags", "syncable_book_translation_blocks", "syncable_book_tts_progress",
            "syncable_cloud_book_files", "syncable_note_blocks", "syncable_notes"}));
    EXPECT_EQ(strings(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // Both singleton rows must already exist after the bootstrap with zero in them, because the
    // helper would return -1 for a missing row.
    EXPECT_EQ(count(conn, "SELECT revision FROM library_pin_state WHERE singleton = 1"), 0);
    EXPECT_EQ(count(conn, "SELECT initialized FROM library_manual_state WHERE singleton = 1"), 0);

    // Rows that the every-start statements of the bootstrap look at.
    exec(conn, R"sql(
      INSERT INTO books(uuid, title, added_at, is_pinned) VALUES('b1', 'One', 5, 1);
      INSERT INTO book_tts_progress(book_uuid, cleared, updated_at, deleted_at) VALUES('b1', 1, 7, 7);
      UPDATE settings SET updated_at = 3 WHERE key = 'reader.workspace_presentation';
      INSERT INTO cloud_sync_state(key, value) VALUES('cloud.sync.device_uuid', 'dev-1');
      INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, snapshot_generation, updated_at)
        VALUES('a', 'p', 'c', 2, 1);
      INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, target_at, deadline_at, updated_at)
        VALUES('a', 'compaction', 1, 2, 3);
    )sql");
  }
  Connection conn = open_file(db_path);
  // The dump is taken after reopening and before the second bootstrap, so it holds the rows
  // inserted above exactly as they were stored.
  const std::string before = dump(conn);
  bootstrap(conn);
  // One comparison covers every object and row: a statement that ran again and touched a
  // timestamp, reset the generation or added a second seed row would change the text.
  EXPECT_EQ(dump(conn), before);
}

// ALTER TABLE ADD COLUMN appends at the end, so a column's place shows whether it came from a
// migration or from the CREATE TABLE text. Moving such a column into the middle of the table
// definition would break these expectations.
TEST(SchemaBootstrap, ColumnsThatOnlyTheMigrationAddsComeLast) {
  auto conn = *Connection::open_in_memory();
  bootstrap(conn);

  // Returns the last n column names, or all of them when the table has fewer. The clamp keeps the
  // start iterator in range when columns() has failed and returned an empty list.
  auto tail = [&](std::string_view table, size_t n) {
    auto names = columns(conn, table);
    return std::vector<std::string>(names.end() - static_cast<long>(std::min(n, names.size())),
                                    names.end());
  };
  EXPECT_EQ(tail("books", 3), (std::vector<std::string>{"added_at", "updated_at", "is_pinned"}));
  // The CREATE TABLE text of this table stops at next_sync_attempt_at, so pending_progress can
  // only come from a migration. In synced_settings the same holds for locked_at.
  EXPECT_EQ(tail("book_reading_session_slices", 2),
            (std::vector<std::string>{"next_sync_attempt_at", "pending_progress"}));
  EXPECT_EQ(tail("synced_settings", 2),
            (std::vector<std::string>{"next_sync_attempt_at", "locked_at"}));
  EXPECT_EQ(
      tail("cloud_book_files", 6),
      (std::vector<std::string>{"updated_at", "content_receipt_json", "content_stored_at",
                                "catalog_committed_at", "remote_outcome", "last_error_class"}));
  EXPECT_EQ(tail("library_manual_order", 2), (std::vector<std::string>{"position", "is_pinned"}));

  // Order is not checked here, only that each listed column is present, whether the table
  // definition or the migration supplied it.
  for (const auto& m : column_migrations()) {
    auto names = columns(conn, m.table);
    EXPECT_NE(std::find(names.begin(), names.end(), m.column), names.end())
        << m.table << "." << m.column;
  }
}

// A database of an earlier version, which lacks one of the listed columns
// and has run none of the one-time data migrations, opens with the column
// added: each listed column is added before anything reads it. (Columns an
// index, trigger or view names cannot be dropped to make such a database,
// and are left out.)
TEST(SchemaBootstrap, EveryListedColumnIsAddedToADatabaseWithoutIt) {
  // Counts the columns that really were removed, because the loop skips those SQLite refuses to
  // drop.
  int dropped = 0;
  for (const auto& m : column_migrations()) {
    SCOPED_TRACE(std::string(m.table) + "." + std::string(m.column));
    // Each column gets a database of its own, so the columns dropped in earlier rounds cannot
    // influence this one.
    auto conn = *Connection::open_in_memory();
    bootstrap(conn);
    // A refused DROP COLUMN is expected for some entries, so it moves on to the next without
    // recording a failure.
    if (!conn.exec("ALTER TABLE " + std::string(m.table) + " DROP COLUMN " + std::string(m.column)))
      continue;
    ++dropped;
    // Forgetting the completed migrations makes the next bootstrap run them again. One that reads
    // the dropped column would then fail unless the column had been added first, which is the
    // order under test.
    exec(conn, "DELETE FROM brindlequay_data_migrations");
    bootstrap(conn);
    auto names = columns(conn, m.table);
    EXPECT_NE(std::find(names.begin(), names.end(), m.column), names.end());
  }
  // Keeps the test from passing emptily: if nearly every drop were refused, the loop would prove
  // nothing. More than 20 columns must have gone through the whole round.
  EXPECT_GT(dropped, 20);
}

// Checks that a failure halfway leaves the finished objects in place and no transaction open, and
// that the bootstrap can simply be run again once the obstacle is gone.
TEST(SchemaBootstrap, FailedStepKeepsEarlierWorkAndTheNextRunCompletes) {
  TempDir dir;
  Connection conn = open_file(dir.path() / "data.db");
  // An index that takes the name of `book_bookmarks`, a table created after
  // the highlights and before `settings`.
  exec(conn, "CREATE TABLE squatter(a); CREATE INDEX book_bookmarks ON squatter(a);");

  // The bootstrap helper asserts success, so the failing run calls the function directly. IF NOT
  // EXISTS does not help against an index that holds the table's name: SQLite still reports an
  // error.
  auto st = initialize_library_schema(conn);
  ASSERT_FALSE(st);
  // The error text has to name the object that failed, so that a log entry shows where the
  // bootstrap stopped.
  EXPECT_NE(st.error().display().find("book_bookmarks"), std::string::npos) << st.error().display();
  EXPECT_EQ(sqlite_result_code(st.error()), SQLITE_ERROR);
  // An open transaction left behind would make the work done so far vanish when the connection
  // closes and would hinder the next run.
  EXPECT_FALSE(conn.in_transaction());
  // The names come from several schema lists and all belong to steps before book_bookmarks; the
  // next loop takes names from steps after it. Moving a table across that point in the bootstrap
  // means moving its name between the two loops.
  for (const char* name : {"books", "book_highlights", "idx_book_highlights_global_updated",
                           "book_tags", "online_library_sources"}) {
    EXPECT_TRUE(exists(conn, name)) << name;
  }
  for (const char* name : {"settings", "notes", "cloud_sync_intents", "library_manual_order"}) {
    EXPECT_FALSE(exists(conn, name)) << name;
  }

  // Only the index is dropped. The squatter table stays, which accounts for one table more than in
  // a fresh database.
  exec(conn, "DROP INDEX book_bookmarks;");
  bootstrap(conn);
  // 76 is the 75 tables of a fresh database plus squatter. The trigger total is the same as in a
  // fresh database, so the interrupted run left no gaps.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 76);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 40);
}

// Starts from hand-written older tables, a trigger and views, with rows chosen so that each data
// migration has one row to change and one to leave alone.
TEST(SchemaBootstrap, OlderDatabaseIsBroughtUpToDate) {
  auto conn = *Connection::open_in_memory();
  exec(conn, R"sql(
    CREATE TABLE books (
      uuid TEXT PRIMARY KEY, title TEXT NOT NULL, path TEXT NOT NULL DEFAULT '', author TEXT,
      publisher TEXT, description TEXT, cover_path TEXT, cover_sha256 TEXT, cover_mime TEXT,
      cover_source_type TEXT NOT NULL DEFAULT 'none', size INTEGER NOT NULL DEFAULT 0,
      source_type TEXT NOT NULL DEFAULT 'local', calibre_book_id INTEGER,
      calibre_library_path TEXT, calibre_last_modified TEXT,
      updated_at INTEGER NOT NULL DEFAULT 0,
      is_pinned INTEGER NOT NULL DEFAULT 0 CHECK(is_pinned IN (0,1)));
    INSERT INTO books(uuid, title, is_pinned) VALUES('b1', 'Pinned', 1), ('b2', 'Plain', 0);
    CREATE TABLE book_tts_progress (
      book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE, section_index INTEGER,
      locator TEXT, sentence_mark TEXT, sentence_text_hash TEXT,
      cleared INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL);
    INSERT INTO book_tts_progress(book_uuid, cleared, updated_at) VALUES('b1', 1, 42), ('b2', 0, 43);
    CREATE TABLE library_manual_state (singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
      initialized INTEGER NOT NULL DEFAULT 0, revision INTEGER NOT NULL DEFAULT 0);
    INSERT INTO library_manual_state VALUES(1, 1, 9);
    CREATE TABLE library_manual_order (kind TEXT NOT NULL CHECK(kind IN ('book','folder')),
      uuid TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY(kind, uuid));
    INSERT INTO library_manual_order VALUES('book', 'b1', 1), ('book', 'gone', 2), ('folder', 'f1', 3);
    CREATE TRIGGER library_manual_insert_book AFTER INSERT ON books BEGIN
      INSERT OR IGNORE INTO library_manual_order(kind, uuid, position) VALUES('book', NEW.uuid, 99);
    END;
    CREATE TABLE local_only_books (book_uuid TEXT PRIMARY KEY NOT NULL);
    CREATE VIEW excluded_book_ids(book_uuid) AS SELECT book_uuid FROM local_only_books;
    CREATE VIEW syncable_book_bookmarks AS SELECT 1 AS older_form;
  )sql");

  bootstrap(conn);

  // The older books table already had is_pinned, so the added columns follow it, whereas in a
  // fresh database is_pinned is last. Column positions therefore differ between installations, and
  // SQL on this table should name its columns.
  auto names = columns(conn, "books");
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"is_pinned", "added_at", "page_progression_direction",
                                      "title_direction", "author_direction"}));
  names = columns(conn, "book_tts_progress");
  // The four sync columns are absent from the older table above. Their order here is the order in
  // which the migrations add them, and it differs from the CREATE TABLE text, where deleted_at
  // precedes sync_status.
  EXPECT_EQ(
      std::vector<std::string>(names.end() - 4, names.end()),
      (std::vector<std::string>{"sync_status", "deleted_at", "last_synced_at", "last_sync_error"}));
  // Row b1 had cleared = 1 and updated_at = 42, so it becomes a tombstone with deleted_at 42. Row
  // b2 had cleared = 0 and keeps a NULL deleted_at, shown as 'live'. Both take the default
  // 'pending', as no earlier sync state existed.
  EXPECT_EQ(strings(conn,
                    "SELECT book_uuid || ':' || IFNULL(deleted_at, 'live') || ':' || "
                    "sync_status FROM book_tts_progress ORDER BY book_uuid"),
            (std::vector<std::string>{"b1:42:pending", "b2:live:pending"}));
  // The new is_pinned column is filled from books: b1 is pinned there and gets 1. The entry 'gone'
  // has no book and f1 is a folder, so both stay 0, and neither is removed. Positions 1, 2 and 3
  // are kept as well.
  EXPECT_EQ(strings(conn,
                    "SELECT kind || ':' || uuid || ':' || is_pinned FROM "
                    "library_manual_order ORDER BY position"),
            (std::vector<std::string>{"book:b1:1", "book:gone:0", "folder:f1:0"}));
  // The older trigger had the same name but did not copy the pin. Finding NEW.is_pinned in its
  // text shows that it was dropped and created anew, since IF NOT EXISTS alone would have kept the
  // old body.
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                  "'library_manual_insert_book' AND sql LIKE '%NEW.is_pinned%'"),
            1);
  // Without the rules table the book-keyed views are replaced; the others are
  // only created when missing.
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                  "'syncable_book_bookmarks' AND sql LIKE '%excluded_book_ids%'"),
            1);
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'excluded_book_ids' "
                  "AND sql NOT LIKE '%local_book_group_rules%'"),
            1);

  // The upgrade must also settle in a single run: a second one over the migrated rows may not
  // change a byte of the dump.
  const std::string before = dump(conn);
  bootstrap(conn);
  EXPECT_EQ(dump(conn), before);
}

// Follows two counters through a series of writes. The pin revision moves when the set of pinned
// books changes; the order revision moves with changes that affect the manual order, most of them
// only once library_manual_state is marked initialized.
TEST(SchemaTriggers, PinsAndManualOrderFollowBooksFoldersAndScope) {
  auto conn = *Connection::open_in_memory();
  bootstrap(conn);
  auto pin_revision = [&] {
    return count(conn, "SELECT revision FROM library_pin_state WHERE singleton = 1");
  };
  auto order_revision = [&] {
    return count(conn, "SELECT revision FROM library_manual_state WHERE singleton = 1");
  };
  auto order = [&] {
    return strings(conn,
                   "SELECT kind || ':' || uuid || ':' || position || ':' || is_pinned FROM "
                   "library_manual_order ORDER BY position, kind, uuid");
  };

  // The two numbers are the totals expected after the statement, not increments, so inserting a
  // step in the middle shifts the numbers of the steps behind it.
  struct Step {
    const char* sql;
    int64_t pin_revision;
    int64_t order_revision;
  };
  // Runs the steps on one connection in order, each building on the rows and counters left by the
  // one before.
  auto run_steps = [&](std::span<const Step> steps) {
    for (const Step& step : steps) {
      exec(conn, step.sql);
      EXPECT_EQ(pin_revision(), step.pin_revision) << step.sql;
      EXPECT_EQ(order_revision(), step.order_revision) << step.sql;
    }
  };
  // Before the order is filled, inserts and scope changes leave it alone.
  const Step before_fill[] = {
      {"INSERT INTO books(uuid, title, is_pinned) VALUES('p', 'P', 1)", 1, 0},
      {"INSERT INTO books(uuid, title) VALUES('u', 'U')", 1, 0},
      {"UPDATE books SET is_pinned = 0 WHERE uuid = 'u'", 1, 0},
      {"UPDATE books SET is_pinned = 1 WHERE uuid = 'u'", 2, 1},
      {"INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
       "VALUES('t', 'u', 'X', 'x', 1, 1)",
       2, 1},
      {"DELETE FROM books WHERE uuid = 'p'", 3, 2},
  };
  // Inserting the pinned book p moves the pin revision to 1, while writing 0 over the 0 of u
  // changes nothing. Pinning u gives 2 and 1, and deleting the pinned p gives 3 and 2. So pin
  // changes and deletions of books count for the order revision even at this stage, but the tag
  // insert does not.
  run_steps(before_fill);
  EXPECT_TRUE(order().empty());

  // Marks the order as filled by hand, without adding rows for existing books. Book u therefore
  // never appears in library_manual_order. The update itself does not raise the order revision, as
  // the next step still goes from 2 to 3.
  exec(conn, "UPDATE library_manual_state SET initialized = 1");
  // A folder inserted as a tombstone does not count, but setting deleted_at and clearing it each
  // raise the order revision, and renaming does not. Pinning n raises both counters, to 4 and 7.
  // The tag update raises the order revision to 8 although name keeps its value, because an UPDATE
  // trigger fires on the column named and not on a difference.
  const Step after_fill[] = {
      {"INSERT INTO books(uuid, title) VALUES('n', 'N')", 3, 3},
      {"INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES('f', 'F', 1, 1)", 3, 4},
      {"INSERT INTO book_folders(uuid, name, created_at, updated_at, deleted_at) "
       "VALUES('dead', 'D', 1, 1, 1)",
       3, 4},
      {"UPDATE book_folders SET deleted_at = 5 WHERE uuid = 'f'", 3, 5},
      {"UPDATE book_folders SET deleted_at = NULL WHERE uuid = 'f'", 3, 6},
      {"UPDATE book_folders SET name = 'G' WHERE uuid = 'f'", 3, 6},
      {"UPDATE books SET is_pinned = 1 WHERE uuid = 'n'", 4, 7},
      {"UPDATE book_tags SET name = name", 4, 8},
      {"INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES('n', 'f', "
       "1)",
       4, 9},
      {"DELETE FROM book_folder_memberships", 4, 10},
  };
  run_steps(after_fill);
  // New entries are spaced 1048576 apart: n has that position and f twice as much, 2097152. Folder
  // f was removed and restored along the way and ends up behind n. The pin of n was copied into
  // its entry, and the folder inserted as deleted has none.
  EXPECT_EQ(order(), (std::vector<std::string>{"book:n:1048576:1", "folder:f:2097152:0"}));

  // Each delete raises the order revision by one, from 10 to 12, and removes the matching entry.
  // Only n was pinned, so the pin revision rises just once, from 4 to 5.
  exec(conn, "DELETE FROM books WHERE uuid = 'n'; DELETE FROM book_folders WHERE uuid = 'f';");
  EXPECT_TRUE(order().empty());
  EXPECT_EQ(order_revision(), 12);
  EXPECT_EQ(pin_revision(), 5);
}

// Checks which books the rules and explicit entries exclude, and that notes, blocks, threads and
// tags tied to those books drop out of the syncable views. Broken JSON in a note block must count
// as no reference and must not make the queries fail.
TEST(SchemaLocalOnly, ViewsFollowRulesAndIgnoreMalformedPayloads) {
  auto conn = *Connection::open_in_memory();
  bootstrap(conn);
  // With no rules and no notes the view has to run and return nothing.
  EXPECT_TRUE(strings(conn, "SELECT uuid FROM local_only_notes").empty());
  exec(conn, R"sql(
    INSERT INTO books(uuid, title, author) VALUES
      ('spaced', 'A', '  Ann  '), ('tabbed', 'B', char(9) || 'Ann'), ('foldered', 'C', NULL),
      ('old_tag', 'D', NULL), ('tagged', 'E', NULL), ('single', 'F', NULL), ('free', 'G', 'Bob');
    INSERT INTO local_book_group_rules(kind, value) VALUES ('author', 'Ann'), ('folder', 'F'), ('tag', 'x');
    INSERT INTO local_only_books VALUES ('single');
    INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES ('foldered', 'F', 1);
    INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at, deleted_at) VALUES
      ('t1', 'old_tag', 'x', 'x', 1, 1, 2), ('t2', 'tagged', 'x', 'x', 1, 1, NULL),
      ('t3', 'foldered', 'x', 'x', 1, 1, NULL);
    INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) VALUES
      ('n_related', '', 'spaced', 1, 1), ('n_ai', '', NULL, 1, 1), ('n_bad', '', NULL, 1, 1),
      ('n_free', '', NULL, 1, 1);
    INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, updated_at) VALUES
      ('k1', 'n_ai', 'ai_response', '{"cards":[{"book_uuid":" tagged "}]}', 1, 1),
      ('k2', 'n_bad', 'book_excerpt', '{"book_ref":', 1, 1),
      ('k3', 'n_bad', 'ai_response', 'not json', 1, 1),
      ('k4', 'n_free', 'book_excerpt', '{"book_ref":{"book_uuid":"free"}}', 1, 1);
    INSERT INTO ask_book_threads(uuid, related_book_uuid, created_at, updated_at) VALUES
      ('th_book', 'single', 1, 1), ('th_detached', NULL, 1, 1), ('th_free', 'free', 1, 1);
    INSERT INTO local_only_detached_entities(kind, uuid, book_uuid) VALUES ('thread', 'th_detached', 'gone');
  )sql");

  // Author 'Ann' matches '  Ann  ' because surrounding spaces are trimmed, but not the name led by
  // a tab, as SQL trim() removes only spaces by default. foldered matches the folder rule, tagged
  // the tag rule, and single is listed directly. old_tag stays out because its tag is a tombstone,
  // and free matches nothing.
  EXPECT_EQ(strings(conn, "SELECT DISTINCT book_uuid FROM excluded_book_ids ORDER BY book_uuid"),
            (std::vector<std::string>{"foldered", "single", "spaced", "tagged"}));
  // foldered matches both the folder and the tag rule and so appears twice. The view does not
  // remove duplicates: test membership with IN or EXISTS, since a plain join on it would repeat
  // rows.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM excluded_book_ids WHERE book_uuid = 'foldered'"), 2);
  // The uuid ' tagged ' inside a card is trimmed before use. Both blocks of n_bad hold broken JSON
  // and give no rows, while the sound book_ref of n_free is read as usual.
  EXPECT_EQ(strings(conn,
                    "SELECT note_uuid || ':' || book_uuid FROM note_block_book_refs "
                    "ORDER BY 1"),
            (std::vector<std::string>{"n_ai:tagged", "n_free:free"}));
  // n_related goes through its related_book_uuid and n_ai through the book named in its block.
  // n_bad remains, since an unreadable payload names no excluded book.
  EXPECT_EQ(strings(conn, "SELECT uuid FROM syncable_notes ORDER BY uuid"),
            (std::vector<std::string>{"n_bad", "n_free"}));
  // k1 disappears together with its note n_ai; the blocks with broken JSON stay, just as their
  // note does.
  EXPECT_EQ(strings(conn, "SELECT block_uuid FROM syncable_note_blocks ORDER BY 1"),
            (std::vector<std::string>{"k2", "k3", "k4"}));
  // th_book belongs to the excluded book single. th_detached names no book any more, yet the entry
  // in local_only_detached_entities keeps it local, so a thread does not become syncable by losing
  // its book.
  EXPECT_EQ(strings(conn, "SELECT uuid FROM syncable_ask_book_threads"),
            std::vector<std::string>{"th_free"});
  // t1 is a tombstone on a book that is not excluded, so it remains visible to sync. t2 and t3 are
  // live but belong to excluded books.
  EXPECT_EQ(strings(conn, "SELECT uuid FROM syncable_book_tags ORDER BY uuid"),
            std::vector<std::string>{"t1"});
  // The view must offer the same columns in the same order as the table, including
  // pending_progress, which a migration appends. A view created before that column, or with a
  // fixed list lacking it, would fail here.
  EXPECT_EQ(columns(conn, "syncable_book_reading_session_slices"),
            columns(conn, "book_reading_session_slices"));
}

// Each probe runs on the bootstrapped schema after its setup, and is undone.
TEST(SchemaConstraints, KeysChecksAndPartialIndexesDecideWhatIsStored) {
  auto conn = *Connection::open_in_memory();
  bootstrap(conn);
  // These rows are outside the savepoint below, so all the probes share them. Book b1 and device
  // d1 give the foreign keys something valid to point to.
  exec(conn, R"sql(
    INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two');
    INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, last_seen_at)
      VALUES ('d1', 'Desk', 1, 1, 1);
  )sql");
  // The setup must succeed; the probe is the one statement whose outcome is judged. An empty setup
  // means that the shared rows are enough.
  struct Case {
    const char* name;
    const char* setup;
    const char* probe;
    bool accepted;
  };
  // Deleted rows are treated in two ways: a tombstoned tag or highlight still holds its place
  // against a new row, while a tombstoned font frees its hash. Two highlights without a cfi_range
  // may coexist, because a unique index treats NULLs as different from each other. The probes for
  // an unknown book or device depend on foreign key enforcement, which SQLite switches per
  // connection.
  const Case cases[] = {
      {"tag pair taken by a tombstone",
       "INSERT INTO book_tags VALUES('t1','b1','X','x',1,1,2,'pending',NULL,NULL)",
       "INSERT INTO book_tags VALUES('t2','b1','x','x',1,1,NULL,'pending',NULL,NULL)", false},
      {"highlight position taken by a tombstone",
       "INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, created_at, "
       "updated_at, deleted_at) VALUES('h1','b1','c','t','y',1,1,1)",
       "INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, created_at, "
       "updated_at) VALUES('h2','b1','c','t','y',1,1)",
       false},
      {"highlights without position",
       "INSERT INTO book_highlights(uuid, book_uuid, text, color, created_at, updated_at) "
       "VALUES('h1','b1','t','y',1,1)",
       "INSERT INTO book_highlights(uuid, book_uuid, text, color, created_at, updated_at) "
       "VALUES('h2','b1','t','y',1,1)",
       true},
      {"bookmark position",
       "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, "
       "updated_at) VALUES('m1','b1','c',1,1)",
       "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) "
       "VALUES('m2','b1','c',1,1)",
       false},
      {"calibre identity repeated",
       "UPDATE books SET calibre_library_path = 'L', calibre_book_id = 1 WHERE uuid = 'b1'",
       "UPDATE books SET calibre_library_path = 'L', calibre_book_id = 1 WHERE uuid = 'b2'", false},
      {"calibre identity differs",
       "UPDATE books SET calibre_library_path = 'L', calibre_book_id = 1 WHERE uuid = 'b1'",
       "UPDATE books SET calibre_library_path = 'L', calibre_book_id = 2 WHERE uuid = 'b2'", true},
      {"pin outside 0 and 1", "", "UPDATE books SET is_pinned = 2", false},
      {"blank catalogue name", "",
       "INSERT INTO online_library_sources VALUES('s', '   ', 'opds', 'u', 1, 1, 0)", false},
      {"two live fonts of one file",
       "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
       "file_extension, imported_at, sha256, created_at, updated_at) "
       "VALUES('f1','a','a','A','ttf',1,'s',1,1)",
       "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
       "file_extension, imported_at, sha256, created_at, updated_at) "
       "VALUES('f2','a','a','A','ttf',1,'s',1,1)",
       false},
      {"font file again after a tombstone",
       "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
       "file_extension, imported_at, sha256, created_at, updated_at, deleted_at) "
       "VALUES('f1','a','a','A','ttf',1,'s',1,1,1)",
       "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
       "file_extension, imported_at, sha256, created_at, updated_at) "
       "VALUES('f2','a','a','A','ttf',1,'s',1,1)",
       true},
      {"position of an unknown device", "",
       "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at) "
       "VALUES('b1','d2',1,1)",
       false},
      {"position of an unknown book", "",
       "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at) "
       "VALUES('nope','d1',1,1)",
       false},
      {"negative reading seconds", "",
       "INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, "
       "local_date, started_at, read_seconds, updated_at) VALUES('s1','x','b1','d1','1970-01-01',"
       "0,-1,0)",
       false},
      {"second slice of a session and day",
       "INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, "
       "local_date, started_at, updated_at) VALUES('s1','x','b1','d1','1970-01-01',0,0)",
       "INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, "
       "local_date, started_at, updated_at) VALUES('s2','x','b1','d1','1970-01-01',0,0)",
       false},
      {"second import job of a book",
       "INSERT INTO book_import_jobs(uuid, book_uuid, source_kind, input_json, queued_at, "
       "updated_at) VALUES('j1','b1','file','{}',1,1)",
       "INSERT INTO book_import_jobs(uuid, book_uuid, source_kind, input_json, queued_at, "
       "updated_at) VALUES('j2','b1','file','{}',1,1)",
       false},
      {"second active queue item",
       "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
       "status, created_at, updated_at) VALUES('q1','book','b1','upsert','upload','running',1,1)",
       "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
       "created_at, updated_at) VALUES('q2','book','b1','upsert','upload',1,1)",
       false},
      {"queue item after a finished one",
       "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
       "status, created_at, updated_at) VALUES('q1','book','b1','upsert','upload','done',1,1)",
       "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
       "created_at, updated_at) VALUES('q2','book','b1','upsert','upload',1,1)",
       true},
      {"second pending intent",
       "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
       "created_at, updated_at) VALUES('i1','a',1,'k','r',1,1)",
       "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
       "created_at, updated_at) VALUES('i2','a',1,'k','r',1,1)",
       false},
      {"pending intent beside a superseded one",
       "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
       "status, created_at, updated_at) VALUES('i1','a',1,'k','r','superseded',1,1)",
       "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
       "created_at, updated_at) VALUES('i2','a',1,'k','r',1,1)",
       true},
      {"manual order of another kind", "",
       "INSERT INTO library_manual_order(kind, uuid, position) VALUES('shelf','x',1)", false},
  };
  for (const auto& c : cases) {
    // The savepoint wraps setup and probe together, so reused keys such as 'h1' or 'q1' do not
    // collide between cases.
    exec(conn, "SAVEPOINT probe");
    if (*c.setup) exec(conn, c.setup);
    // Any error counts as a refusal, so a probe that should be refused must be correct in every
    // other respect. Where the table has an accepted twin, as with the fonts and queue items, it
    // shows that the rest of the row is valid.
    EXPECT_EQ(bool(conn.exec(c.probe)), c.accepted) << c.name;
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE is needed to end
    // it; otherwise the savepoints would pile up, one per case.
    exec(conn, "ROLLBACK TO probe; RELEASE probe;");
  }
}

// Gives book b1 a row in each of these tables, deletes it and sorts the tables by whether the row
// goes too. Whoever adds or removes an ON DELETE CASCADE has to move the table to the other list.
TEST(SchemaConstraints, DeletingABookCascadesOnlyWhereDeclared) {
  auto conn = *Connection::open_in_memory();
  bootstrap(conn);
  exec(conn, R"sql(
    INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two');
    INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, last_seen_at)
      VALUES ('d1', 'Desk', 1, 1, 1);
    INSERT INTO book_cover_selections(book_uuid, selection_json) VALUES ('b1', '{}');
    INSERT INTO generated_cover_refreshes VALUES ('b1');
    INSERT INTO reading_home_suppressions VALUES ('b1', 1);
    INSERT INTO book_reader_themes(book_uuid, updated_at) VALUES ('b1', 1);
    INSERT INTO book_tts_progress(book_uuid, updated_at) VALUES ('b1', 1);
    INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at) VALUES ('b1', 'd1', 1, 1);
    INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, updated_at)
      VALUES ('s1', 'x', 'b1', 'd1', '1970-01-01', 0, 0);
    INSERT INTO cloud_book_cover_receipts(account_key, book_uuid) VALUES ('a', 'b1');
    INSERT INTO idea_migration_receipts VALUES ('b2', 'b1', 'note', 'x', 'y');
    INSERT INTO book_stats(book_uuid, updated_at) VALUES ('b1', 1);
    INSERT INTO book_reading_daily_stats(book_uuid, local_date) VALUES ('b1', '1970-01-01');
    INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) VALUES ('t', 'b1', 'x', 'x', 1, 1);
    INSERT INTO text_epub_revisions(book_uuid, revision) VALUES ('b1', 'r');
    DELETE FROM books WHERE uuid = 'b1';
  )sql");
  // These rows vanish with the book. The one in idea_migration_receipts starts with b2, which
  // still exists, and goes because it also names b1.
  for (const char* table :
       {"book_cover_selections", "generated_cover_refreshes", "reading_home_suppressions",
        "book_reader_themes", "book_tts_progress", "book_reading_positions",
        "book_reading_session_slices", "cloud_book_cover_receipts", "idea_migration_receipts"}) {
    EXPECT_EQ(count(conn, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // These tables keep their row for a book that no longer exists, so code that deletes a book has
  // to clear them itself if the rows should go.
  for (const char* table :
       {"book_stats", "book_reading_daily_stats", "book_tags", "text_epub_revisions"}) {
    EXPECT_EQ(count(conn, std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
  // A device that positions still name cannot go.
  exec(conn,
       "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, "
       "updated_at) VALUES ('b2', 'd1', 1, 1)");
  // The position of b1 went with its book, so the new row for b2 is the only one holding d1. Its
  // reference to the device has no delete action, and SQLite refuses to remove a parent that is
  // still named.
  EXPECT_FALSE(conn.exec("DELETE FROM cloud_devices"));
}

// Works on small tables made here instead of the full schema, so the helpers are tested apart from
// the bootstrap.
TEST(SchemaHelpers, DeviceUuidAndColumnAdditions) {
  auto conn = *Connection::open_in_memory();
  exec(conn, "CREATE TABLE cloud_sync_state(key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  // A missing entry is a successful call with no value, not an error, which is why the result is
  // dereferenced before it is compared.
  EXPECT_EQ(*get_device_uuid(conn), std::nullopt);
  // The value is a space followed by U+3000, the ideographic space. Reading it as no uuid shows
  // that the helper trims Unicode white space, unlike SQL trim(), and treats what is then empty as
  // absent.
  exec(conn, "INSERT INTO cloud_sync_state VALUES('cloud.sync.device_uuid', ' ' || char(12288));");
  EXPECT_EQ(*get_device_uuid(conn), std::nullopt);
  // A leading tab and a trailing space are removed, so the caller gets "dev-1" though the stored
  // text is longer.
  exec(conn, "UPDATE cloud_sync_state SET value = char(9) || 'dev-1 ';");
  EXPECT_EQ(*get_device_uuid(conn), std::optional<std::string>("dev-1"));

  exec(conn, "CREATE TABLE t(a INTEGER);");
  ASSERT_TRUE(add_missing_column(conn, "t", "b", "TEXT NOT NULL DEFAULT 'x'"));
  // The column is matched by name alone: asking for b again as INTEGER succeeds and changes
  // nothing. The type check below confirms that the TEXT declared first is kept, so this helper
  // cannot change a column's type.
  ASSERT_TRUE(add_missing_column(conn, "t", "b", "INTEGER"));
  EXPECT_EQ(columns(conn, "t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings(conn, "SELECT type FROM pragma_table_info('t') WHERE name = 'b'"),
            std::vector<std::string>{"TEXT"});
  // A missing table is an error and not a silent success, and the error carries a nonzero SQLite
  // code that callers can inspect.
  auto missing = add_missing_column(conn, "no_such_table", "b", "TEXT");
  ASSERT_FALSE(missing);
  EXPECT_NE(sqlite_result_code(missing.error()), 0);
  // A name that is not a plain identifier is refused by both helpers, for adding columns and for
  // listing them.
  EXPECT_FALSE(add_missing_column(conn, "t; DROP TABLE t", "c", "TEXT"));
  EXPECT_FALSE(table_column_names(conn, "t)"));
  // The table still exists with its two columns, so the refused calls ran no part of the text they
  // were given.
  EXPECT_EQ(columns(conn, "t").size(), 2u);
}

}  // namespace
}  // namespace bq::db
