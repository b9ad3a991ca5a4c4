#include "core/library/queries/library_query.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/library_order.h"

namespace bq::library::queries {

namespace {

// Last read time when positive, else the time added.
constexpr std::string_view kRecentExpr =
    "CASE WHEN COALESCE(s.last_read_at, 0) > 0 THEN s.last_read_at ELSE b.added_at END";

constexpr std::string_view kCursorCte =
    "cursor AS (SELECT cb.uuid AS cursor_uuid, cb.title AS cursor_title, "
    "COALESCE(cb.author, '') AS cursor_author, cb.size AS cursor_size, "
    "cb.added_at AS cursor_added_at, "
    "CASE WHEN COALESCE(cs.last_read_at, 0) > 0 THEN cs.last_read_at ELSE cb.added_at END "
    "AS cursor_recent_at "
    "FROM books cb LEFT JOIN book_stats cs ON cs.book_uuid = cb.uuid WHERE cb.uuid = ?1)";

constexpr std::string_view kStatsJoin = " LEFT JOIN book_stats s ON s.book_uuid = b.uuid";

constexpr size_t kMaxReserve = 1024;

std::string placeholder(const std::vector<std::string>& params) {
  return fmt::format("?{}", params.size());
}

Result<std::string> push_tag(const std::string& raw, std::vector<std::string>& params) {
  db::NormalizedTagName tag = BQ_TRY(db::normalize_tag_name(raw));
  params.push_back(std::move(tag.normalized_name));
  return placeholder(params);
}

// Scopes that consult memberships or tags; they are evaluated once per query
// as a materialised set of book uuids.
bool uses_visible_set(LibraryScopeKind kind) {
  return kind == LibraryScopeKind::kUnfiledWithTag || kind == LibraryScopeKind::kFolder ||
         kind == LibraryScopeKind::kFolderWithTag || kind == LibraryScopeKind::kTag;
}

// Keyset predicate: rows strictly after the cursor book in the field's order.
std::string cursor_predicate(domain::LibrarySortField field, std::string_view op) {
  const auto nocase_template = [&](std::string_view expr, std::string_view cursor_col) {
    return fmt::format(
        "({0} {1} {2} COLLATE NOCASE OR ({0} = {2} COLLATE NOCASE AND (b.added_at {1} "
        "c.cursor_added_at OR (b.added_at = c.cursor_added_at AND b.uuid {1} c.cursor_uuid))))",
        expr, op, cursor_col);
  };
  switch (field) {
    case domain::LibrarySortField::kRecentRead:
      return fmt::format(
          "({0} {1} c.cursor_recent_at OR ({0} = c.cursor_recent_at AND\n"
          "      (b.added_at {1} c.cursor_added_at OR\n"
          "      (b.added_at = c.cursor_added_at AND b.uuid {1} c.cursor_uuid))))",
          kRecentExpr, op);
    case domain::LibrarySortField::kAddedTime:
      return fmt::format(
          "(b.added_at {0} c.cursor_added_at OR (b.added_at = c.cursor_added_at AND b.uuid {0} "
          "c.cursor_uuid))",
          op);
    case domain::LibrarySortField::kTitle:
      return nocase_template("b.title COLLATE NOCASE", "c.cursor_title");
    case domain::LibrarySortField::kAuthor:
      return nocase_template("COALESCE(b.author, '') COLLATE NOCASE", "c.cursor_author");
    case domain::LibrarySortField::kSize:
      return fmt::format(
          "(b.size {0} c.cursor_size OR (b.size = c.cursor_size AND (b.added_at {0} "
          "c.cursor_added_at OR (b.added_at = c.cursor_added_at AND b.uuid {0} c.cursor_uuid))))",
          op);
    case domain::LibrarySortField::kManual:
      break;
  }
  return "mo.position > (SELECT position FROM library_manual_order WHERE kind='book' AND uuid=?1)";
}

// The first key's half of the keyset predicate on its own, which it implies.
// Read from the cursor as a constant, it lets the index seek to the cursor
// instead of walking every row before it.
std::string cursor_seek_bound(domain::LibrarySortField field, std::string_view op) {
  switch (field) {
    case domain::LibrarySortField::kRecentRead:
      return fmt::format(" AND {} {}= (SELECT cursor_recent_at FROM cursor)", kRecentExpr, op);
    case domain::LibrarySortField::kAddedTime:
      return fmt::format(" AND b.added_at {}= (SELECT cursor_added_at FROM cursor)", op);
    case domain::LibrarySortField::kTitle:
      return fmt::format(
          " AND b.title COLLATE NOCASE {}= (SELECT cursor_title FROM cursor) COLLATE NOCASE", op);
    case domain::LibrarySortField::kAuthor:
      return fmt::format(
          " AND COALESCE(b.author, '') COLLATE NOCASE {}= (SELECT cursor_author FROM cursor) "
          "COLLATE NOCASE",
          op);
    case domain::LibrarySortField::kSize:
      return fmt::format(" AND b.size {}= (SELECT cursor_size FROM cursor)", op);
    case domain::LibrarySortField::kManual:
      break;
  }
  return {};
}

std::string order_by(domain::LibrarySortField field, std::string_view dir) {
  switch (field) {
    case domain::LibrarySortField::kRecentRead:
      return fmt::format("{0} {1}, b.added_at {1}, b.uuid {1}", kRecentExpr, dir);
    case domain::LibrarySortField::kAddedTime:
      return fmt::format("b.added_at {0}, b.uuid {0}", dir);
    case domain::LibrarySortField::kTitle:
      return fmt::format("b.title COLLATE NOCASE {0}, b.added_at {0}, b.uuid {0}", dir);
    case domain::LibrarySortField::kAuthor:
      return fmt::format("COALESCE(b.author, '') COLLATE NOCASE {0}, b.added_at {0}, b.uuid {0}",
                         dir);
    case domain::LibrarySortField::kSize:
      return fmt::format("b.size {0}, b.added_at {0}, b.uuid {0}", dir);
    case domain::LibrarySortField::kManual:
      break;
  }
  return "mo.position ASC, b.uuid ASC";
}

struct GroupQuery {
  std::string sql;
  std::vector<std::string> params;
};

Result<GroupQuery> build_group_query(domain::LibrarySortField field, domain::LibrarySortOrder order,
                                     const std::optional<std::string>& cursor, int pin_group,
                                     const LibraryScope& scope) {
  const bool manual = field == domain::LibrarySortField::kManual;
  const bool descending = order == domain::LibrarySortOrder::kDescending;
  GroupQuery q;
  if (cursor) q.params.push_back(*cursor);
  const std::string fragment = BQ_TRY(library_scope_filter_sql(scope, q.params));
  const bool visible = uses_visible_set(scope.kind);

  std::vector<std::string> ctes;
  if (visible) {
    ctes.push_back(
        fmt::format("visible AS MATERIALIZED (SELECT b.uuid FROM books b WHERE TRUE{})", fragment));
  }
  if (cursor) ctes.emplace_back(kCursorCte);

  std::string from;
  if (visible) {
    from = fmt::format(" FROM visible v CROSS JOIN books b ON b.uuid=v.uuid{}", kStatsJoin);
    if (manual) from += " CROSS JOIN library_manual_order mo ON mo.kind='book' AND mo.uuid=b.uuid";
  } else if (manual &&
             (scope.kind == LibraryScopeKind::kAll || scope.kind == LibraryScopeKind::kUnfiled)) {
    // Driving the scan from the pin-group index gives the first page without a sort.
    from = fmt::format(
        " FROM library_manual_order mo INDEXED BY library_manual_pin_position CROSS JOIN books b "
        "ON b.uuid=mo.uuid AND mo.kind='book'{}",
        kStatsJoin);
  } else {
    from = fmt::format(" FROM books b{}", kStatsJoin);
    if (manual) from += " JOIN library_manual_order mo ON mo.kind='book' AND mo.uuid=b.uuid";
  }

  std::string& sql = q.sql;
  if (!ctes.empty()) sql = fmt::format("WITH {} ", fmt::join(ctes, ", "));
  sql += fmt::format("SELECT {}{}", db::kBookListItemColumns, from);
  if (cursor) sql += " CROSS JOIN cursor c";
  sql += fmt::format(" WHERE {}.is_pinned = {}", manual ? "mo" : "b", pin_group);
  if (!visible) sql += fragment;
  if (cursor) {
    sql += " AND " + cursor_predicate(field, descending ? "<" : ">");
    sql += cursor_seek_bound(field, descending ? "<" : ">");
  }
  sql += " ORDER BY " + order_by(field, descending ? "DESC" : "ASC");
  sql += fmt::format(" LIMIT ?{}", q.params.size() + 1);
  return q;
}

Result<bool> any_pinned_book(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM books WHERE is_pinned=1)"));
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

Result<int> cursor_pin_group(db::Connection& conn, const std::string& cursor_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT is_pinned FROM books WHERE uuid=?1"));
  stmt.bind(1, cursor_uuid);
  if (!BQ_TRY(stmt.step())) {
    return fail(Error(std::string(db::kQueryReturnedNoRowsCode), "Query returned no rows"));
  }
  return BQ_TRY(stmt.integer(0)) == 1 ? 1 : 0;
}

Status run_group_query(db::Connection& conn, const GroupQuery& q, int64_t group_limit,
                       std::vector<db::LibraryBook>& out) {
  auto stmt = BQ_TRY(conn.prepare(q.sql));
  const int expected = sqlite3_bind_parameter_count(stmt.raw());
  const int given = static_cast<int>(q.params.size()) + 1;
  if (expected != given) {
    return fail(Error("invalid_parameter_count",
                      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  given, expected)));
  }
  for (size_t i = 0; i < q.params.size(); ++i) stmt.bind(static_cast<int>(i + 1), q.params[i]);
  stmt.bind(given, group_limit);
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::book_list_item_from_row(stmt)));
  return {};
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
      // The tag is checked before anything is appended, so a bad tag leaves
      // the list as it was.
      db::NormalizedTagName tag = BQ_TRY(db::normalize_tag_name(scope.tag_name));
      params.push_back(scope.folder_uuid);
      const std::string folder = placeholder(params);
      params.push_back(std::move(tag.normalized_name));
      return fmt::format(
          " AND b.uuid IN (SELECT fm.book_uuid FROM book_folder_memberships fm WHERE "
          "fm.folder_uuid = {} AND fm.deleted_at IS NULL) AND EXISTS (SELECT 1 FROM book_tags t "
          "WHERE t.book_uuid = b.uuid AND t.deleted_at IS NULL AND t.normalized_name = {})",
          folder, placeholder(params));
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

}  // namespace bq::library::queries
