// The sort keys of the library pages, kept beside the tables they come from
// so that every order of a page is a walk on an index:
// - `library_book_keys`: one row per book with its pin, times, recency (the
//   last reading time when positive, else the time added), title, author
//   (empty when absent), size, statistics times, the folder of its live
//   membership and its place in the manual shelf order;
// - `library_folder_totals`: per folder, the count and total size of the
//   books that those rows place in it;
// - `library_listing_totals`: the counts and sums of the listing's
//   projection revision;
// - `library_folder_recency`: per folder holding books, the latest reading
//   and the latest recency of those books, so that a shelf page reads every
//   folder's summary from two small tables instead of seeking three indexes
//   per folder;
// - `library_book_rows`: per book, the columns of a listed book (those of
//   its books row and of its statistics), so that a page reads one row per
//   book it lists instead of looking up the book and its statistics apart.
// Triggers on books, statistics, memberships and tags keep them exact: a
// change to any source row of a book rebuilds that book's key row (deleting
// the old one and inserting the new one), and the key rows' own triggers add
// and subtract their share of the totals. A rebuild reads the sources afresh,
// so it is right even after a write that replaced a row without firing its
// delete trigger. The tables are created and filled from the existing rows
// in one step, the first time the schema meets a database without them.
#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS library_book_keys (
  book_uuid TEXT PRIMARY KEY,
  is_pinned INTEGER,
  added_at INTEGER,
  recent_at INTEGER,
  last_read_at INTEGER,
  stats_updated_at INTEGER,
  title TEXT,
  author_key TEXT,
  size INTEGER,
  folder_uuid TEXT,
  manual_position INTEGER,
  manual_pinned INTEGER
);
CREATE TABLE IF NOT EXISTS library_folder_totals (
  folder_uuid TEXT PRIMARY KEY,
  book_count INTEGER NOT NULL DEFAULT 0,
  size_sum INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS library_listing_totals (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  book_count INTEGER NOT NULL DEFAULT 0,
  added_sum INTEGER NOT NULL DEFAULT 0,
  read_count INTEGER NOT NULL DEFAULT 0,
  read_sum INTEGER NOT NULL DEFAULT 0,
  stats_updated_sum INTEGER NOT NULL DEFAULT 0,
  live_tag_count INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kFolderRecencyTable = R"sql(
CREATE TABLE IF NOT EXISTS library_folder_recency (
  folder_uuid TEXT PRIMARY KEY,
  last_read_at INTEGER,
  recent_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// The columns of a listed book's row, in the order of the list's reads: the
// source (the books row `b` or the statistics `s`), its column, and the
// name kept in `library_book_rows`.
struct ListedColumn {
  std::string_view source;
  std::string_view column;
  std::string_view stored;
};
constexpr ListedColumn kListedColumns[] = {
    {"b", "uuid", "uuid"},
    {"b", "title", "title"},
    {"b", "path", "path"},
    {"b", "author", "author"},
    {"b", "cover_path", "cover_path"},
    {"b", "cover_sha256", "cover_sha256"},
    {"b", "cover_mime", "cover_mime"},
    {"b", "cover_source_type", "cover_source_type"},
    {"b", "size", "size"},
    {"b", "source_type", "source_type"},
    {"b", "updated_at", "updated_at"},
    {"s", "last_read_at", "last_read_at"},
    {"s", "last_percentage", "last_percentage"},
    {"s", "total_read_seconds", "total_read_seconds"},
    {"s", "total_estimated_chars", "total_estimated_chars"},
    {"s", "reading_session_count", "reading_session_count"},
    {"s", "total_readable_chars", "total_readable_chars"},
    {"s", "finished_at", "finished_at"},
    {"s", "user_rating", "user_rating"},
    {"s", "updated_at", "stats_updated_at"},
    {"b", "added_at", "added_at"},
    {"b", "page_progression_direction", "page_progression_direction"},
    {"b", "is_pinned", "is_pinned"},
    {"b", "title_direction", "title_direction"},
    {"b", "author_direction", "author_direction"},
};

// Keyed by the uuid without rowids, so that a book's row is one lookup;
// untyped columns keep each value as its source stores it.
std::string book_rows_table() {
  std::vector<std::string_view> stored;
  for (const ListedColumn& c : std::span(kListedColumns).subspan(1)) stored.push_back(c.stored);
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS library_book_rows (uuid TEXT PRIMARY KEY, {}) WITHOUT ROWID",
      fmt::join(stored, ", "));
}

// The source columns of `source` that the rows copy.
std::vector<std::string_view> listed_source_columns(std::string_view source) {
  std::vector<std::string_view> out;
  for (const ListedColumn& c : kListedColumns) {
    if (c.source == source) out.push_back(c.column);
  }
  return out;
}

// The listed book's row of the books matched by `where` (over `books b`).
std::string select_book_rows(std::string_view where) {
  std::vector<std::string> columns;
  for (const ListedColumn& c : kListedColumns) {
    columns.push_back(fmt::format("{}.{}", c.source, c.column));
  }
  return fmt::format("SELECT {} FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid{}",
                     fmt::join(columns, ", "), where);
}

// The two statements that rebuild the listed row of the book `uuid`.
std::vector<std::string> rebuild_book_row(std::string_view uuid) {
  return {fmt::format("DELETE FROM library_book_rows WHERE uuid = {}", uuid),
          fmt::format("INSERT INTO library_book_rows {}",
                      select_book_rows(fmt::format(" WHERE b.uuid = {}", uuid)))};
}

// The folder `folder` (an expression) as the key rows place books in it:
// its latest reading and its latest recency (0 without books), read from
// the tops of the folder indexes.
std::string folder_recency_select(std::string_view folder) {
  const auto latest = [&](int pinned) {
    return fmt::format(
        "(SELECT MAX(k.recent_at) FROM library_book_keys k WHERE k.folder_uuid = {} AND "
        "k.is_pinned = {})",
        folder, pinned);
  };
  return fmt::format(
      "SELECT {0}, (SELECT MAX(k.last_read_at) FROM library_book_keys k WHERE k.folder_uuid = "
      "{0}), COALESCE(MAX(COALESCE({1}, {2}), COALESCE({2}, {1})), 0)",
      folder, latest(0), latest(1));
}

// The two statements that bring the recency row of `folder` up to date: no
// row for a folder without books, else the row as computed afresh.
std::vector<std::string> refresh_folder_recency(std::string_view folder) {
  const std::string has_books =
      fmt::format("EXISTS (SELECT 1 FROM library_book_keys k WHERE k.folder_uuid = {})", folder);
  return {fmt::format("DELETE FROM library_folder_recency WHERE folder_uuid = {} AND NOT {}",
                      folder, has_books),
          fmt::format("INSERT INTO library_folder_recency(folder_uuid, last_read_at, recent_at) "
                      "{} WHERE {} ON CONFLICT(folder_uuid) DO UPDATE SET "
                      "last_read_at = excluded.last_read_at, recent_at = excluded.recent_at",
                      folder_recency_select(folder), has_books)};
}

// The key row of the books matched by `where` (over `books b`).
std::string select_keys(std::string_view where) {
  return fmt::format(
      "SELECT b.uuid, b.is_pinned, b.added_at, "
      "CASE WHEN COALESCE(s.last_read_at, 0) > 0 THEN s.last_read_at ELSE b.added_at END, "
      "s.last_read_at, s.updated_at, b.title, COALESCE(b.author, ''), b.size, "
      "(SELECT m.folder_uuid FROM book_folder_memberships m WHERE m.book_uuid = b.uuid AND "
      "m.deleted_at IS NULL), mo.position, mo.is_pinned "
      "FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
      "LEFT JOIN library_manual_order mo ON mo.kind = 'book' AND mo.uuid = b.uuid{}",
      where);
}

constexpr std::string_view kKeyColumns =
    "library_book_keys(book_uuid, is_pinned, added_at, recent_at, last_read_at, "
    "stats_updated_at, title, author_key, size, folder_uuid, manual_position, manual_pinned)";

// The two statements that rebuild the key row of the book `uuid` (an
// expression of the trigger), when `guard` holds.
std::vector<std::string> rebuild(std::string_view uuid, std::string_view guard = "1") {
  return {fmt::format("DELETE FROM library_book_keys WHERE book_uuid = {} AND {}", uuid, guard),
          fmt::format("INSERT INTO {} {}", kKeyColumns,
                      select_keys(fmt::format(" WHERE b.uuid = {} AND {}", uuid, guard)))};
}

struct Trigger {
  std::string name;
  std::string event;
  std::string when;
  std::vector<std::string> statements;
};

std::string trigger_sql(const Trigger& t) {
  const std::vector<std::string_view> statements(t.statements.begin(), t.statements.end());
  return trigger(t.name, t.event, t.when, statements).sql;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `OLD.c IS NOT NEW.c OR ...` over the columns.
std::string any_changed(const std::vector<std::string_view>& columns) {
  std::string out;
  for (std::string_view column : columns) {
    if (!out.empty()) out += " OR ";
    out += fmt::format("OLD.{0} IS NOT NEW.{0}", column);
  }
  return out;
}

// One key row's share of the totals, added (`sign` "+") or taken away ("-").
std::vector<std::string> share(std::string_view row, std::string_view sign) {
  return {fmt::format("UPDATE library_listing_totals SET book_count = book_count {1} 1, "
                      "added_sum = added_sum {1} COALESCE({0}.added_at, 0), "
                      "read_count = read_count {1} ({0}.last_read_at IS NOT NULL), "
                      "read_sum = read_sum {1} COALESCE({0}.last_read_at, 0), "
                      "stats_updated_sum = stats_updated_sum {1} COALESCE({0}.stats_updated_at, 0) "
                      "WHERE singleton = 1",
                      row, sign),
          fmt::format("INSERT INTO library_folder_totals(folder_uuid, book_count, size_sum) "
                      "SELECT {0}.folder_uuid, {1}1, {1}COALESCE({0}.size, 0) "
                      "WHERE {0}.folder_uuid IS NOT NULL "
                      "ON CONFLICT(folder_uuid) DO UPDATE SET book_count = book_count {1} 1, "
                      "size_sum = size_sum {1} COALESCE({0}.size, 0)",
                      row, sign)};
}

std::vector<Trigger> triggers() {
  const std::vector<std::string_view> listed_book_columns = listed_source_columns("b");
  std::vector<std::string_view> listed_stats_columns = listed_source_columns("s");
  listed_stats_columns.insert(listed_stats_columns.begin(), "book_uuid");
  const std::string book_columns =
      any_changed({"uuid", "is_pinned", "added_at", "title", "author", "size"});
  const std::string stats_columns = any_changed({"book_uuid", "last_read_at", "updated_at"});
  const std::string membership_columns = any_changed({"book_uuid", "folder_uuid"}) +
                                         " OR (OLD.deleted_at IS NULL) IS NOT "
                                         "(NEW.deleted_at IS NULL)";
  constexpr std::string_view kMoved = "OLD.{0} IS NOT NEW.{0}";
  const auto other_book = [&](std::string_view column) {
    return rebuild(fmt::format("OLD.{}", column), fmt::format(fmt::runtime(kMoved), column));
  };
  // The manual order only moves positions and pins, which are copied in place.
  constexpr std::string_view kManualPlace =
      "UPDATE library_book_keys SET manual_position = {0}, manual_pinned = {1} "
      "WHERE book_uuid = {2}";
  constexpr std::string_view kTagCount =
      "UPDATE library_listing_totals SET live_tag_count = live_tag_count {} WHERE singleton = 1";
  return {
      {"library_keys_book_inserted", "INSERT ON books", "", rebuild("NEW.uuid")},
      {"library_keys_book_deleted",
       "DELETE ON books",
       "",
       {"DELETE FROM library_book_keys WHERE book_uuid = OLD.uuid"}},
      {"library_keys_book_changed",
       "UPDATE OF uuid, is_pinned, added_at, title, author, size ON books", book_columns,
       concat({"DELETE FROM library_book_keys WHERE book_uuid = OLD.uuid"}, rebuild("NEW.uuid"))},
      {"library_keys_stats_inserted", "INSERT ON book_stats", "", rebuild("NEW.book_uuid")},
      {"library_keys_stats_deleted", "DELETE ON book_stats", "", rebuild("OLD.book_uuid")},
      {"library_keys_stats_changed", "UPDATE OF book_uuid, last_read_at, updated_at ON book_stats",
       stats_columns, concat(other_book("book_uuid"), rebuild("NEW.book_uuid"))},
      {"library_keys_membership_inserted", "INSERT ON book_folder_memberships", "",
       rebuild("NEW.book_uuid")},
      {"library_keys_membership_deleted", "DELETE ON book_folder_memberships",
       "OLD.deleted_at IS NULL AND OLD.folder_uuid IS NOT NULL", rebuild("OLD.book_uuid")},
      {"library_keys_membership_changed",
       "UPDATE OF book_uuid, folder_uuid, deleted_at ON book_folder_memberships",
       membership_columns, concat(other_book("book_uuid"), rebuild("NEW.book_uuid"))},
      {"library_keys_manual_inserted",
       "INSERT ON library_manual_order",
       "NEW.kind = 'book'",
       {fmt::format(fmt::runtime(kManualPlace), "NEW.position", "NEW.is_pinned", "NEW.uuid")}},
      {"library_keys_manual_deleted",
       "DELETE ON library_manual_order",
       "OLD.kind = 'book'",
       {fmt::format(fmt::runtime(kManualPlace), "NULL", "NULL", "OLD.uuid")}},
      {"library_keys_manual_changed",
       "UPDATE OF kind, uuid, position, is_pinned ON library_manual_order",
       "",
       {fmt::format(fmt::runtime(kManualPlace), "NULL", "NULL", "OLD.uuid") +
            " AND OLD.kind = 'book'",
        fmt::format(fmt::runtime(kManualPlace), "NEW.position", "NEW.is_pinned", "NEW.uuid") +
            " AND NEW.kind = 'book'"}},
      {"library_keys_rows_book_inserted", "INSERT ON books", "", rebuild_book_row("NEW.uuid")},
      {"library_keys_rows_book_deleted",
       "DELETE ON books",
       "",
       {"DELETE FROM library_book_rows WHERE uuid = OLD.uuid"}},
      {"library_keys_rows_book_changed",
       fmt::format("UPDATE OF {} ON books", fmt::join(listed_book_columns, ", ")),
       any_changed(listed_book_columns),
       concat({"DELETE FROM library_book_rows WHERE uuid = OLD.uuid"},
              rebuild_book_row("NEW.uuid"))},
      {"library_keys_rows_stats_inserted", "INSERT ON book_stats", "",
       rebuild_book_row("NEW.book_uuid")},
      {"library_keys_rows_stats_deleted", "DELETE ON book_stats", "",
       rebuild_book_row("OLD.book_uuid")},
      {"library_keys_rows_stats_changed",
       fmt::format("UPDATE OF {} ON book_stats", fmt::join(listed_stats_columns, ", ")),
       any_changed(listed_stats_columns),
       concat(rebuild_book_row("OLD.book_uuid"), rebuild_book_row("NEW.book_uuid"))},
      {"library_keys_row_inserted", "INSERT ON library_book_keys", "", share("NEW", "+")},
      {"library_keys_row_deleted", "DELETE ON library_book_keys", "", share("OLD", "-")},
      {"library_keys_recency_row_inserted", "INSERT ON library_book_keys",
       "NEW.folder_uuid IS NOT NULL", refresh_folder_recency("NEW.folder_uuid")},
      {"library_keys_recency_row_deleted", "DELETE ON library_book_keys",
       "OLD.folder_uuid IS NOT NULL", refresh_folder_recency("OLD.folder_uuid")},
      {"library_keys_recency_row_changed",
       "UPDATE OF folder_uuid, is_pinned, recent_at, last_read_at ON library_book_keys",
       "OLD.folder_uuid IS NOT NULL OR NEW.folder_uuid IS NOT NULL",
       concat(refresh_folder_recency("OLD.folder_uuid"),
              refresh_folder_recency("NEW.folder_uuid"))},
      {"library_keys_tag_inserted",
       "INSERT ON book_tags",
       "NEW.deleted_at IS NULL",
       {fmt::format(fmt::runtime(kTagCount), "+ 1")}},
      {"library_keys_tag_deleted",
       "DELETE ON book_tags",
       "OLD.deleted_at IS NULL",
       {fmt::format(fmt::runtime(kTagCount), "- 1")}},
      {"library_keys_tag_changed",
       "UPDATE OF deleted_at ON book_tags",
       "(OLD.deleted_at IS NULL) IS NOT (NEW.deleted_at IS NULL)",
       {fmt::format(fmt::runtime(kTagCount),
                    "+ (NEW.deleted_at IS NULL) - (OLD.deleted_at IS NULL)")}},
  };
}

// The whole library's recency and author orders walk the first two indexes,
// which also carry the folder so that the unfiled books are told apart
// without reading the rows; a folder's pages and previews walk the others,
// which hold only the books in a folder.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_library_book_keys_recent
  ON library_book_keys(is_pinned, recent_at, added_at, book_uuid, folder_uuid);
CREATE INDEX IF NOT EXISTS idx_library_book_keys_author
  ON library_book_keys(is_pinned, author_key COLLATE NOCASE, added_at, book_uuid, folder_uuid);
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_recent
  ON library_book_keys(folder_uuid, is_pinned, recent_at, added_at, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_added
  ON library_book_keys(folder_uuid, is_pinned, added_at, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_title
  ON library_book_keys(folder_uuid, is_pinned, title COLLATE NOCASE, added_at, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_author
  ON library_book_keys(folder_uuid, is_pinned, author_key COLLATE NOCASE, added_at, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_size
  ON library_book_keys(folder_uuid, is_pinned, size, added_at, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_manual
  ON library_book_keys(folder_uuid, manual_pinned, manual_position, book_uuid)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_library_book_keys_folder_read
  ON library_book_keys(folder_uuid, last_read_at)
  WHERE folder_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_books_trimmed_author ON books(TRIM(COALESCE(author, '')));
)sql";

Result<bool> table_missing(Connection& conn, std::string_view name) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT NOT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
  stmt.bind_all(name);
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

// Whether `library_book_rows` holds the listed columns in their order; a
// database from a version that listed others has another layout.
Result<bool> book_rows_layout_current(Connection& conn) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT name FROM pragma_table_info('library_book_rows') ORDER BY cid"));
  std::vector<std::string> names;
  while (BQ_TRY(stmt.step())) names.push_back(BQ_TRY(stmt.text(0)));
  std::vector<std::string> wanted;
  for (const ListedColumn& c : kListedColumns) wanted.emplace_back(c.stored);
  return names == wanted;
}

// Drops the rows table of another layout with the triggers that fill it,
// so that both are made afresh from the books and their statistics.
Status drop_outdated_book_rows(Connection& conn) {
  if (BQ_TRY(table_missing(conn, "library_book_rows")) || BQ_TRY(book_rows_layout_current(conn))) {
    return {};
  }
  std::vector<std::string> triggers;
  auto stmt =
      BQ_TRY(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                          "substr(name, 1, 18) = 'library_keys_rows_'"));
  while (BQ_TRY(stmt.step())) triggers.push_back(BQ_TRY(stmt.text(0)));
  for (const std::string& name : triggers) {
    BQ_CHECK(conn.exec(fmt::format("DROP TRIGGER \"{}\"", name)));
  }
  return conn.exec("DROP TABLE library_book_rows");
}

}  // namespace

Status create_library_keys_schema(Connection& conn) {
  auto savepoint = BQ_TRY(Savepoint::begin(conn, "library_keys"));
  if (BQ_TRY(table_missing(conn, "library_listing_totals"))) {
    BQ_CHECK(conn.exec(kTables));
    BQ_CHECK(conn.exec(fmt::format("INSERT INTO {} {}", kKeyColumns, select_keys(""))));
    BQ_CHECK(
        conn.exec("INSERT INTO library_folder_totals(folder_uuid, book_count, size_sum) "
                  "SELECT folder_uuid, COUNT(*), COALESCE(SUM(size), 0) FROM library_book_keys "
                  "WHERE folder_uuid IS NOT NULL GROUP BY folder_uuid"));
    BQ_CHECK(conn.exec(
        "INSERT INTO library_listing_totals(singleton, book_count, added_sum, read_count, "
        "read_sum, stats_updated_sum, live_tag_count) "
        "SELECT 1, COUNT(*), COALESCE(SUM(added_at), 0), COUNT(last_read_at), "
        "COALESCE(SUM(last_read_at), 0), COALESCE(SUM(stats_updated_at), 0), "
        "(SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL) FROM library_book_keys"));
  }
  BQ_CHECK(conn.exec(kIndexes));
  BQ_CHECK(drop_outdated_book_rows(conn));
  if (BQ_TRY(table_missing(conn, "library_book_rows"))) {
    BQ_CHECK(conn.exec(book_rows_table()));
    BQ_CHECK(conn.exec(
        fmt::format("INSERT INTO library_book_rows {}", select_book_rows(" ORDER BY b.uuid"))));
  }
  if (BQ_TRY(table_missing(conn, "library_folder_recency"))) {
    BQ_CHECK(conn.exec(kFolderRecencyTable));
    BQ_CHECK(conn.exec(
        fmt::format("INSERT INTO library_folder_recency(folder_uuid, last_read_at, recent_at) {} "
                    "FROM (SELECT DISTINCT folder_uuid FROM library_book_keys "
                    "WHERE folder_uuid IS NOT NULL) f",
                    folder_recency_select("f.folder_uuid"))));
  }
  for (const Trigger& t : triggers()) BQ_CHECK(conn.exec(trigger_sql(t)));
  return savepoint.release();
}

}  // namespace bq::db
