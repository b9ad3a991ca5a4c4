/*
 * Answers three library reads: a page of the book picker, the ids that may be selected under a
 * folder or tag, and the folder summaries. Each handler reads its arguments first and replies with
 * the first error, so no query starts on bad input. The query then runs inside run_read, whose
 * lambda borrows the parsed arguments by reference and so has to finish before the handler
 * returns.
 */
#include <optional>
#include <string>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "app/commands/library_view_sort.h"
#include "core/library/queries/book_picker_page.h"
#include "core/library/queries/library_page_cursor.h"
#include "core/library/queries/library_selection.h"

namespace bq::app::commands {

namespace queries = library::queries;

void get_book_picker_page(AppHandle& app, InvokeRequest request) {
  auto query = take_arg<std::string>(request, "query");
  if (!query) return reply_error(request, query.error());
  // Two layers: the Result fails when the argument can't be read, the optional inside is empty
  // when none was given. *cursor strips only the outer one.
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  // The revision and the page are read in one snapshot.
  run_read(app, request, [&](db::Connection& conn) -> Result<library::queries::LibraryBookPage> {
    // Keep this a named local: it then lives until the returned page is built, while a temporary
    // would end before the query.
    auto snapshot = BQ_TRY(queries::PageReadTransaction::begin(conn));
    return queries::get_book_picker_page(conn, *query, *cursor);
  });
}

void get_selectable_library_book_ids(AppHandle& app, InvokeRequest request) {
  auto folder = take_optional_arg<std::string>(request, "folderUuid");
  if (!folder) return reply_error(request, folder.error());
  auto tag = take_optional_arg<std::string>(request, "tagName");
  if (!tag) return reply_error(request, tag.error());
  run_read(app, request, [&](db::Connection& conn) {
    return queries::get_selectable_library_book_ids(conn, *folder, *tag);
  });
}

void get_book_folder_summaries(AppHandle& app, InvokeRequest request) {
  auto field = take_arg<std::string>(request, "field");
  if (!field) return reply_error(request, field.error());
  auto order = take_arg<std::string>(request, "order");
  if (!order) return reply_error(request, order.error());
  run_read(app, request, [&](db::Connection& conn) {
    // Unknown texts don't fail: "Title" with "ASC" queries by kRecentRead, kDescending.
    return queries::get_book_folder_summaries(conn, library_sort_field_from_arg(*field),
                                              library_sort_order_from_arg(*order));
  });
}

}  // namespace bq::app::commands
