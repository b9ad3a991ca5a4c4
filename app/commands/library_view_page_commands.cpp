/*
 * Serves the paged views of books and of the shelf. A handler reads its scope arguments first,
 * then the shared sort and cursor arguments, and answers with the first error. After that it gives
 * the request away to run_blocking_read together with a query on the main connection. The query
 * callables hold copies of the parsed arguments, so they do not depend on the handler's stack
 * frame. The two shelf handlers also convert the query result into the shelf page type before
 * replying.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "app/commands/library_view_sort.h"
#include "app/runtime/runtime.h"
#include "core/library/queries/library_book_pages.h"
#include "core/library/queries/library_shelf_page.h"

namespace bq::app::commands {

namespace {

namespace queries = library::queries;

// The sort arguments shared by the page handlers. An empty cursor asks for the first page.
struct PageArgs {
  domain::LibrarySortField field = domain::LibrarySortField::kRecentRead;
  domain::LibrarySortOrder order = domain::LibrarySortOrder::kDescending;
  std::optional<std::string> cursor;
};

// `field`, `order` and `cursor`, parsed after the scope arguments.
Result<PageArgs> take_page_args(const InvokeRequest& request) {
  PageArgs args;
  // Missing or non-string text is an error, but an unknown name is not: "Title" with a capital
  // falls back to kRecentRead. An unknown order likewise falls back to kDescending.
  args.field = library_sort_field_from_arg(BQ_TRY(take_arg<std::string>(request, "field")));
  args.order = library_sort_order_from_arg(BQ_TRY(take_arg<std::string>(request, "order")));
  // Parsed last, so a bad cursor is reported only when field and order are both present as
  // strings.
  args.cursor = BQ_TRY(take_optional_arg<std::string>(request, "cursor"));
  return args;
}

}  // namespace

void get_library_book_page(AppHandle& app, InvokeRequest request) {
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  // The request is moved away here, so each reply_error that needs it has to come earlier. The
  // copying capture matters as well: with references, the callable would dangle if it ran after
  // this handler returned.
  run_blocking_read(app, std::move(request), &AppState::main_db, [=](db::Connection& conn) {
    return queries::get_library_book_page(conn, args->field, args->order, args->cursor);
  });
}

void get_tag_book_page(AppHandle& app, InvokeRequest request) {
  // Taken before the sort arguments, so an empty payload is reported as a missing tagName and not
  // as a missing field.
  auto tag = take_arg<std::string>(request, "tagName");
  if (!tag) return reply_error(request, tag.error());
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db, [=](db::Connection& conn) {
    return queries::get_tag_book_page(conn, *tag, args->field, args->order, args->cursor);
  });
}

void get_author_book_page(AppHandle& app, InvokeRequest request) {
  auto author = take_arg<std::string>(request, "author");
  if (!author) return reply_error(request, author.error());
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db, [=](db::Connection& conn) {
    return queries::get_author_book_page(conn, *author, args->field, args->order, args->cursor);
  });
}

void get_folder_book_page(AppHandle& app, InvokeRequest request) {
  auto folder = take_arg<std::string>(request, "folderUuid");
  if (!folder) return reply_error(request, folder.error());
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db, [=](db::Connection& conn) {
    // An unknown folder is reported by the query as "folder not found", not as an empty page.
    return queries::get_folder_book_page(conn, *folder, args->field, args->order, args->cursor);
  });
}

void get_tagged_folder_book_page(AppHandle& app, InvokeRequest request) {
  auto folder = take_arg<std::string>(request, "folderUuid");
  if (!folder) return reply_error(request, folder.error());
  // Folder first, then tag: this order decides which error a payload lacking both arguments gets.
  auto tag = take_arg<std::string>(request, "tagName");
  if (!tag) return reply_error(request, tag.error());
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db, [=](db::Connection& conn) {
    return queries::get_tagged_folder_book_page(conn, *folder, *tag, args->field, args->order,
                                                args->cursor);
  });
}

void get_library_shelf_page(AppHandle& app, InvokeRequest request) {
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db,
                    [=](db::Connection& conn) -> Result<library::queries::LibraryShelfPage> {
                      // BQ_TRY unwraps the query result first, so to_shelf_page sees only a
                      // successful page and an error goes out unchanged. The explicit return type
                      // lets both outcomes share one Result.
                      return queries::to_shelf_page(BQ_TRY(queries::get_library_shelf_page(
                          conn, args->field, args->order, args->cursor, std::nullopt)));
                    });
}

void get_tagged_library_shelf_page(AppHandle& app, InvokeRequest request) {
  auto tag = take_arg<std::string>(request, "tagName");
  if (!tag) return reply_error(request, tag.error());
  auto args = take_page_args(request);
  if (!args) return reply_error(request, args.error());
  run_blocking_read(app, std::move(request), &AppState::main_db,
                    [=](db::Connection& conn) -> Result<library::queries::LibraryShelfPage> {
                      // A blank tag is refused here with "tag name cannot be empty"; it does not
                      // fall back to the unfiltered shelf.
                      return queries::to_shelf_page(BQ_TRY(queries::get_tagged_library_shelf_page(
                          conn, *tag, args->field, args->order, args->cursor)));
                    });
}

}  // namespace bq::app::commands
