#include "core/library/queries/library_query.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/library_order.h"
#include "core/utils/error_codes.h"

namespace bq::library::queries {

namespace {

// Last read time when positive, else the time added.
constexpr std::string_view kRecentExpr =
    "CASE WHEN COALESCE(r.last_read_at, 0) > 0 THEN r.last_read_at ELSE b.added_at END";

constexpr std::string_view kCursorCte =
    "cursor AS (SELECT cb.uuid AS cursor_uuid, cb.title AS cursor_title, "
    "COALESCE(cb.author, '') AS cursor_author, cb.size AS cursor_size, "
    "cb.added_at AS cursor_added_at, "
    "CASE WHEN COALESCE(cs.last_read_at, 0) > 0 THEN cs.last_read_at ELSE cb.added_at END "
    "AS cursor_recent_at "
    "FROM books cb LEFT JOIN book_stats cs ON cs.book_uuid = cb.uuid WHERE cb.uuid = ?1)";

// A listed book's columns (those of db::kBookListItemColumns, in its order)
// from its row in `library_book_rows` `r`, which is found by the uuid alone
// instead of looking up the book and its statistics apart.
constexpr std::string_view kListedColumns =
    "r.uuid, r.title, r.path, r.author, r.cover_path, r.cover_sha256, r.cover_mime, "
    "r.cover_source_type, r.size, r.source_type, r.updated_at, r.last_read_at, "
    "r.last_percentage, r.total_read_seconds, r.total_estimated_chars, "
    "r.reading_session_count, r.total_readable_chars, r.finished_at, r.user_rating, "
    "r.stats_updated_at, r.added_at, r.page_progression_direction, r.is_pinned, "
    "r.title_direction, r.author_direction";

constexpr std::string_view kRowsJoin = " CROSS JOIN library_book_rows r ON r.uuid = b.uuid";

constexpr size_t kMaxReserve = 1024;

std::string placeholder(const std::vector<std::string>& params) {
  return fmt::format("?{}", params.size());
}

Result<std::string> push_tag(const std::string& raw, std::vector<std::string>& params) {
  db::NormalizedTagName tag = BQ_TRY(db::normalize_tag_name(raw));
  params.push_back(std::move(tag.normalized_name));
  return placeholder(params);
}

// The placeholders of a folder and a tag, appended in that order. The tag is
// checked before anything is appended, so a bad tag leaves the list as it was.
Result<std::pair<std::string, std::string>> push_folder_and_tag(const LibraryScope& scope,
                                                                std::vector<std::string>& params) {
  db::NormalizedTagName tag = BQ_TRY(db::normalize_tag_name(scope.tag_name));
  params.push_back(scope.folder_uuid);
  std::string folder = placeholder(params);
  params.push_back(std::move(tag.normalized_name));
  return std::pair(std::move(folder), placeholder(params));
}

// `uuid` is the column of the book's uuid.
std::string carries_tag(std::string_view tag, std::string_view uuid = "b.uuid") {
  return fmt::format(
      " AND EXISTS (SELECT 1 FROM book_tags t WHERE t.book_uuid = {} AND t.deleted_at IS NULL "
      "AND t.normalized_name = {})",
      uuid, tag);
}

// Scopes that consult memberships or tags; they are evaluated once per query
// as a materialised set of book uuids.
bool uses_visible_set(LibraryScopeKind kind) {
  return kind == LibraryScopeKind::kUnfiledWithTag || kind == LibraryScopeKind::kFolder ||
         kind == LibraryScopeKind::kFolderWithTag || kind == LibraryScopeKind::kTag;
}

// The columns that carry a group's sort keys: those of the books table `b`
// (and of the manual order `mo`), or their copies in the sort-key table `k`.
struct SortColumns {
  // The field's own key as ordered; empty for "added_time", whose first key
  // is the time added, and for "manual".
  std::string first;
  // The same without its collation, and the collation the comparison needs.
  std::string first_value;
  std::string collate;
  // The cursor column that holds the anchor's value of the first key.
  std::string cursor;
  std::string added;
  std::string uuid;
  // For "manual": the pinned flag and the position.
  std::string manual_pinned;
  std::string manual_position;
};

SortColumns sort_columns(domain::LibrarySortField field, bool keys) {
  SortColumns c;
  c.added = keys ? "k.added_at" : "b.added_at";
  c.uuid = keys ? "k.book_uuid" : "b.uuid";
  c.manual_pinned = keys ? "k.manual_pinned" : "mo.is_pinned";
  c.manual_position = keys ? "k.manual_position" : "mo.position";
  switch (field) {
    case domain::LibrarySortField::kRecentRead:
      c.first_value = keys ? "k.recent_at" : std::string(kRecentExpr);
      c.cursor = "cursor_recent_at";
      break;
    case domain::LibrarySortField::kTitle:
      c.first_value = keys ? "k.title" : "b.title";
      c.cursor = "cursor_title";
      c.collate = " COLLATE NOCASE";
      break;
    case domain::LibrarySortField::kAuthor:
      c.first_value = keys ? "k.author_key" : "COALESCE(b.author, '')";
      c.cursor = "cursor_author";
      c.collate = " COLLATE NOCASE";
      break;
    case domain::LibrarySortField::kSize:
      c.first_value = keys ? "k.size" : "b.size";
      c.cursor = "cursor_size";
      break;
    case domain::LibrarySortField::kAddedTime:
    case domain::LibrarySortField::kManual:
      break;
  }
  if (!c.first_value.empty()) c.first = c.first_value + c.collate;
  return c;
}

// Keyset predicate: rows strictly after the cursor book in the field's order.
std::string cursor_predicate(domain::LibrarySortField field, const SortColumns& c,
                             std::string_view op) {
  if (field == domain::LibrarySortField::kManual) {
    return fmt::format(
        "{} > (SELECT position FROM library_manual_order WHERE kind='book' AND uuid=?1)",
        c.manual_position);
  }
  const std::string after_added = fmt::format(
      "({0} {1} c.cursor_added_at OR ({0} = c.cursor_added_at AND {2} {1} c.cursor_uuid))", c.added,
      op, c.uuid);
  if (c.first.empty()) return after_added;
  return fmt::format("({0} {1} c.{2}{3} OR ({0} = c.{2}{3} AND {4}))", c.first, op, c.cursor,
                     c.collate, after_added);
}

// The keyset predicate again as one comparison of row values, read from the
// cursor as constants, which the index seeks to instead of walking every row
// before the cursor (even those that share its first key). The values are
// written "+(...)" so that they carry no affinity of their own: SQLite seeks
// on a row value only when each comparison takes the index column's affinity.
std::string cursor_seek_bound(domain::LibrarySortField field, const SortColumns& c,
                              std::string_view op) {
  if (field == domain::LibrarySortField::kManual) return {};
  std::string keys = fmt::format("{}, {}", c.added, c.uuid);
  std::string values = "+(SELECT cursor_added_at FROM cursor), +(SELECT cursor_uuid FROM cursor)";
  if (!c.first.empty()) {
    keys = fmt::format("{}, {}", c.first_value, keys);
    values = fmt::format("+(SELECT {} FROM cursor){}, {}", c.cursor, c.collate, values);
  }
  return fmt::format(" AND ({}) {} ({})", keys, op, values);
}

std::string order_by(domain::LibrarySortField field, const SortColumns& c, std::string_view dir) {
  if (field == domain::LibrarySortField::kManual) {
    return fmt::format("{} ASC, {} ASC", c.manual_position, c.uuid);
  }
  const std::string tail = fmt::format("{0} {2}, {1} {2}", c.added, c.uuid, dir);
  if (c.first.empty()) return tail;
  return fmt::format("{} {}, {}", c.first, dir, tail);
}

bool in_folder(LibraryScopeKind kind) {
  return kind == LibraryScopeKind::kFolder || kind == LibraryScopeKind::kFolderWithTag;
}

// Groups read in order from the sort-key table: every order inside one
// folder, and the recency and author orders of the whole library and of the
// unfiled books, which the books table cannot seek in.
bool reads_sort_keys(domain::LibrarySortField field, LibraryScopeKind kind) {
  if (in_folder(kind)) return true;
  return (field == domain::LibrarySortField::kRecentRead ||
          field == domain::LibrarySortField::kAuthor) &&
         (kind == LibraryScopeKind::kAll || kind == LibraryScopeKind::kUnfiled);
}

std::string_view sort_key_index(domain::LibrarySortField field, LibraryScopeKind kind) {
  const bool folder = in_folder(kind);
  switch (field) {
    case domain::LibrarySortField::kAddedTime:
      return "idx_library_book_keys_folder_added";
    case domain::LibrarySortField::kTitle:
      return "idx_library_book_keys_folder_title";
    case domain::LibrarySortField::kAuthor:
      return folder ? "idx_library_book_keys_folder_author" : "idx_library_book_keys_author";
    case domain::LibrarySortField::kSize:
      return "idx_library_book_keys_folder_size";
    case domain::LibrarySortField::kManual:
      return "idx_library_book_keys_folder_manual";
    case domain::LibrarySortField::kRecentRead:
      break;
  }
  return folder ? "idx_library_book_keys_folder_recent" : "idx_library_book_keys_recent";
}

// The scope over the sort-key rows `k` (and their books `b`), as
// library_scope_filter_sql gives it over the books: the folder of a key row
// is the one of its book's live membership.
Result<std::string> sort_key_scope_sql(const LibraryScope& scope,
                                       std::vector<std::string>& params) {
  switch (scope.kind) {
    case LibraryScopeKind::kUnfiled:
      return std::string(" AND k.folder_uuid IS NULL");
    case LibraryScopeKind::kFolder:
      params.push_back(scope.folder_uuid);
      return fmt::format(" AND k.folder_uuid = {}", placeholder(params));
    case LibraryScopeKind::kFolderWithTag: {
      const auto [folder, tag] = BQ_TRY(push_folder_and_tag(scope, params));
      return fmt::format(" AND k.folder_uuid = {}{}", folder, carries_tag(tag, "k.book_uuid"));
    }
    default:
      return std::string();
  }
}

struct GroupQuery {
  std::string sql;
  std::vector<std::string> params;
  // The value of a first-key bound, bound after the params.
  std::optional<FirstKeyBound::Value> bound;
};

Result<GroupQuery> build_group_query(domain::LibrarySortField field, domain::LibrarySortOrder order,
                                     const std::optional<std::string>& cursor, int pin_group,
                                     const LibraryScope& scope,
                                     const FirstKeyBound& bound = FirstKeyBound{}) {
  const bool manual = field == domain::LibrarySortField::kManual;
  const bool descending = order == domain::LibrarySortOrder::kDescending;
  const bool keys = reads_sort_keys(field, scope.kind);
  const SortColumns columns = sort_columns(field, keys);
  GroupQuery q;
  if (cursor) q.params.push_back(*cursor);
  const std::string fragment = keys ? BQ_TRY(sort_key_scope_sql(scope, q.params))
                                    : BQ_TRY(library_scope_filter_sql(scope, q.params));
  const bool visible = !keys && uses_visible_set(scope.kind);

  std::vector<std::string> ctes;
  if (visible) {
    ctes.push_back(
        fmt::format("visible AS MATERIALIZED (SELECT b.uuid FROM books b WHERE TRUE{})", fragment));
  }
  if (cursor) ctes.emplace_back(kCursorCte);

  std::string from;
  if (keys) {
    from = fmt::format(
        " FROM library_book_keys k INDEXED BY {} CROSS JOIN library_book_rows r ON r.uuid = "
        "k.book_uuid",
        sort_key_index(field, scope.kind));
  } else if (visible) {
    from = fmt::format(" FROM visible v CROSS JOIN books b ON b.uuid=v.uuid{}", kRowsJoin);
    if (manual) from += " CROSS JOIN library_manual_order mo ON mo.kind='book' AND mo.uuid=b.uuid";
  } else if (manual &&
             (scope.kind == LibraryScopeKind::kAll || scope.kind == LibraryScopeKind::kUnfiled)) {
    // Driving the scan from the pin-group index gives the first page without a sort.
    from = fmt::format(
        " FROM library_manual_order mo INDEXED BY library_manual_pin_position CROSS JOIN books b "
        "ON b.uuid=mo.uuid AND mo.kind='book'{}",
        kRowsJoin);
  } else {
    // One author's books are found by the trimmed author and then sorted;
    // walking an order index instead would read every book for a rare one.
    from = fmt::format(
        " FROM books b{}{}",
        scope.kind == LibraryScopeKind::kAuthor ? " INDEXED BY idx_books_trimmed_author" : "",
        kRowsJoin);
    if (manual) from += " JOIN library_manual_order mo ON mo.kind='book' AND mo.uuid=b.uuid";
  }

  std::string& sql = q.sql;
  if (!ctes.empty()) sql = fmt::format("WITH {} ", fmt::join(ctes, ", "));
  sql += fmt::format("SELECT {}{}", kListedColumns, from);
  if (cursor) sql += " CROSS JOIN cursor c";
  sql += fmt::format(" WHERE {} = {}",
                     manual ? columns.manual_pinned
                     : keys ? "k.is_pinned"
                            : "b.is_pinned",
                     pin_group);
  if (!visible) sql += fragment;
  if (cursor) {
    sql += " AND " + cursor_predicate(field, columns, descending ? "<" : ">");
    sql += cursor_seek_bound(field, columns, descending ? "<" : ">");
  }
  if (bound.kind != FirstKeyBound::Kind::kStart && !manual) {
    const std::string_view op = bound.kind == FirstKeyBound::Kind::kEqual ? "="
                                : descending                              ? "<"
                                                                          : ">";
    sql += fmt::format(" AND {} {} ?{}{}", columns.first.empty() ? columns.added : columns.first,
                       op, q.params.size() + 1, columns.collate);
    q.bound = bound.value;
  }
  sql += " ORDER BY " + order_by(field, columns, descending ? "DESC" : "ASC");
  sql += fmt::format(" LIMIT ?{}", q.params.size() + (q.bound ? 2 : 1));
  return q;
}

Result<bool> any_pinned_book(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM books WHERE is_pinned=1)"));
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

Result<int> cursor_pin_group(db::Connection& conn, const std::string& cursor_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT is_pinned FROM books WHERE uuid=?1"));
  stmt.bind(1, cursor_uuid);
  if (!BQ_TRY(stmt.step())) {
    return fail(Error(std::string(db::kQueryReturnedNoRowsCode), "Query returned no rows"));
  }
  return BQ_TRY(stmt.integer(0)) == 1 ? 1 : 0;
}

// Binds the query's values and limit to its prepared statement and appends
// the rows.
Status read_group(db::Statement& stmt, const GroupQuery& q, int64_t group_limit,
                  std::vector<db::LibraryBook>& out) {
  const int expected = sqlite3_bind_parameter_count(stmt.raw());
  const int given = static_cast<int>(q.params.size()) + (q.bound ? 2 : 1);
  if (expected != given) {
    return fail(Error(error_code::kInvalidParameterCount,
                      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  given, expected)));
  }
  for (size_t i = 0; i < q.params.size(); ++i) stmt.bind(static_cast<int>(i + 1), q.params[i]);
  if (q.bound) {
    std::visit([&](const auto& value) { stmt.bind(given - 1, value); }, *q.bound);
  }
  stmt.bind(given, group_limit);
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::book_list_item_from_row(stmt)));
  return {};
}

Status run_group_query(db::Connection& conn, const GroupQuery& q, int64_t group_limit,
                       std::vector<db::LibraryBook>& out) {
  auto stmt = BQ_TRY(conn.prepare_cached(q.sql));
  return read_group(stmt, q, group_limit, out);
}

}  // namespace

Result<std::string> library_scope_filter_sql(const LibraryScope& scope,
                                             std::vector<std::string>& params) {
  switch (scope.kind) {
    case LibraryScopeKind::kAll:
      return std::string();
    case LibraryScopeKind::kUnfiled:
      return std::string(
          " AND NOT EXISTS (\n"
          "    SELECT 1 FROM book_folder_memberships fm\n"
          "    WHERE fm.book_uuid = b.uuid\n"
          "    AND fm.deleted_at IS NULL\n"
          "    AND fm.folder_uuid IS NOT NULL\n"
          ")");
    case LibraryScopeKind::kUnfiledWithTag: {
      const std::string tag = BQ_TRY(push_tag(scope.tag_name, params));
      return fmt::format(
          " AND NOT EXISTS (SELECT 1 FROM book_folder_memberships fm WHERE fm.book_uuid = b.uuid "
          "AND fm.deleted_at IS NULL AND fm.folder_uuid IS NOT NULL) AND b.uuid IN (SELECT "
          "t.book_uuid FROM book_tags t WHERE t.deleted_at IS NULL AND t.normalized_name = {})",
          tag);
    }
    case LibraryScopeKind::kFolder:
      params.push_back(scope.folder_uuid);
      return fmt::format(
          " AND b.uuid IN (SELECT fm.book_uuid FROM book_folder_memberships fm WHERE "
          "fm.folder_uuid = {} AND fm.deleted_at IS NULL)",
          placeholder(params));
    case LibraryScopeKind::kFolderWithTag: {
      const auto [folder, tag] = BQ_TRY(push_folder_and_tag(scope, params));
      return fmt::format(
          " AND b.uuid IN (SELECT fm.book_uuid FROM book_folder_memberships fm WHERE "
          "fm.folder_uuid = {} AND fm.deleted_at IS NULL){}",
          folder, carries_tag(tag));
    }
    case LibraryScopeKind::kAuthor:
      params.push_back(scope.author);
      return fmt::format(" AND TRIM(COALESCE(b.author, '')) = TRIM({})", placeholder(params));
    case LibraryScopeKind::kTag: {
      const std::string tag = BQ_TRY(push_tag(scope.tag_name, params));
      return fmt::format(
          " AND b.uuid IN (SELECT t.book_uuid FROM book_tags t WHERE t.deleted_at IS NULL AND "
          "t.normalized_name = {})",
          tag);
    }
  }
  return std::string();
}

Result<std::vector<db::LibraryBook>> query_ordered_library_books(
    db::Connection& conn, domain::LibrarySortField field, domain::LibrarySortOrder order,
    const std::optional<std::string>& cursor_book_uuid, int64_t limit, const LibraryScope& scope) {
  if (field == domain::LibrarySortField::kManual) BQ_CHECK(ensure_library_manual_order(conn));
  std::optional<int> cursor_group;
  if (cursor_book_uuid) cursor_group = BQ_TRY(cursor_pin_group(conn, *cursor_book_uuid));

  std::vector<db::LibraryBook> books;
  books.reserve(static_cast<size_t>(std::clamp<int64_t>(limit, 0, kMaxReserve)));
  for (const int group : {1, 0}) {
    if (static_cast<int64_t>(books.size()) >= limit) break;
    if (group == 1) {
      if (cursor_group == 0) continue;
      if (!BQ_TRY(any_pinned_book(conn))) continue;
    }
    const bool cursor_applies = cursor_group == group;
    const GroupQuery q = BQ_TRY(build_group_query(
        field, order, cursor_applies ? cursor_book_uuid : std::optional<std::string>(), group,
        scope));
    const int64_t missing = std::max<int64_t>(limit - static_cast<int64_t>(books.size()), 1);
    BQ_CHECK(run_group_query(conn, q, missing, books));
  }
  return books;
}

Result<std::vector<db::LibraryBook>> query_unpinned_library_books_from(
    db::Connection& conn, domain::LibrarySortField field, domain::LibrarySortOrder order,
    const FirstKeyBound& bound, int64_t limit, const LibraryScope& scope) {
  std::vector<db::LibraryBook> books;
  const GroupQuery q = BQ_TRY(build_group_query(field, order, std::nullopt, 0, scope, bound));
  BQ_CHECK(run_group_query(conn, q, std::max<int64_t>(limit, 1), books));
  return books;
}

Result<ScopedBookLister> ScopedBookLister::prepare(db::Connection& conn,
                                                   domain::LibrarySortField field,
                                                   domain::LibrarySortOrder order, int64_t limit) {
  if (field == domain::LibrarySortField::kManual) BQ_CHECK(ensure_library_manual_order(conn));
  ScopedBookLister lister(conn, field, order, limit);
  if (!BQ_TRY(any_pinned_book(conn))) lister.groups_.erase(lister.groups_.begin());
  return lister;
}

Result<std::vector<db::LibraryBook>> ScopedBookLister::list(const LibraryScope& scope) {
  std::vector<db::LibraryBook> books;
  for (Group& group : groups_) {
    if (static_cast<int64_t>(books.size()) >= limit_) break;
    const GroupQuery q = BQ_TRY(build_group_query(field_, order_, std::nullopt, group.pin, scope));
    if (!group.stmt || group.sql != q.sql) {
      group.stmt = BQ_TRY(conn_->prepare_cached(q.sql));
      group.sql = q.sql;
    } else {
      BQ_CHECK(group.stmt->reset());
    }
    const int64_t missing = std::max<int64_t>(limit_ - static_cast<int64_t>(books.size()), 1);
    BQ_CHECK(read_group(*group.stmt, q, missing, books));
  }
  return books;
}

}  // namespace bq::library::queries
