/*
 * Answers small read questions for the library, mostly by turning the arguments into a scope or a
 * short statement. The selection reuses the shelf query's scope filter, so "select all" follows
 * the same folder and tag rules as the listing.
 */
#include "core/library/queries/library_selection.h"

#include <fmt/format.h>

#include <utility>

#include "core/db/rows/row_errors.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/library/queries/library_book_pages.h"
#include "core/library/queries/library_query.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/library/queries/shelf_listing.h"
#include "core/utils/text.h"

namespace bq::library::queries {

Result<std::vector<LibraryFolderSummary>> get_book_folder_summaries(
    db::Connection& conn, domain::LibrarySortField field, domain::LibrarySortOrder order) {
  return list_shelf_folder_entries(conn, field, order);
}

Result<std::vector<std::string>> get_selectable_library_book_ids(
    db::Connection& conn, const std::optional<std::string>& folder_uuid,
    const std::optional<std::string>& tag_name) {
  // Checked before the tag, so a missing or deleted folder is the error reported even when the tag
  // is invalid too.
  if (folder_uuid) {
    auto folder = BQ_TRY(db::get_book_folder(conn, *folder_uuid));
    if (!folder || folder->deleted_at) return fail(std::string(kFolderNotFound));
  }
  std::optional<std::string> tag;
  // A blank tag means no narrowing here. It has to be dropped at this point, because the scope
  // filter rejects one as an error.
  if (tag_name) {
    const std::string_view trimmed = trim_unicode_whitespace(*tag_name);
    if (!trimmed.empty()) tag = std::string(trimmed);
  }
  LibraryScope scope;
  if (folder_uuid) {
    scope = tag ? LibraryScope::folder_with_tag(*folder_uuid, *tag)
                : LibraryScope::folder(*folder_uuid);
  } else {
    scope = tag ? LibraryScope::unfiled_with_tag(*tag) : LibraryScope::unfiled();
  }
  std::vector<std::string> params;
  const std::string filter = BQ_TRY(library_scope_filter_sql(scope, params));
  // The filter is empty or starts with " AND ", so 1=1 keeps the statement valid in both cases.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT b.uuid FROM books b WHERE 1=1{} ORDER BY b.uuid", filter)));
  // params started empty, so the filter's placeholders begin at ?1 and params[0] belongs to index
  // 1.
  for (size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
  return collect_query_strings(stmt);
}

Result<bool> library_manual_entry_exists(db::Connection& conn, std::string_view kind,
                                         std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT 1 FROM library_manual_order WHERE kind=?1 AND uuid=?2"));
  stmt.bind_all(kind, uuid);
  return stmt.step();
}

Result<bool> read_book_is_pinned(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT is_pinned FROM books WHERE uuid=?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
  return stmt.boolean(0);
}

}  // namespace bq::library::queries
