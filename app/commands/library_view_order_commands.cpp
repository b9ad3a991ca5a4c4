/*
 * Handles the manual order of the shelf and the pin of a book. The order move and the revision
 * lookup return their library result directly through run_read, while the pin goes through
 * run_change and hands over a change batch.
 */
#include <string>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "core/library/books/book_state.h"
#include "core/library/mutations/manual_order_move.h"
#include "core/library/queries/library_order.h"

namespace bq::app::commands {

void move_library_item(AppHandle& app, InvokeRequest request) {
  auto move = take_arg<library::mutations::ManualOrderMove>(request, "request");
  if (!move) return reply_error(request, move.error());
  // The result of the move is itself the reply: no Changed value is built and no SyncIntent is
  // chosen here.
  run_read(app, request, [&](db::Connection& conn) {
    return library::mutations::move_library_item(conn, *move);
  });
}

void get_library_manual_order_revision(AppHandle& app, InvokeRequest request) {
  run_read(app, request, [](db::Connection& conn) {
    return library::queries::read_library_manual_order_revision(conn);
  });
}

void set_book_pinned(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto pinned = take_arg<bool>(request, "pinned");
  if (!pinned) return reply_error(request, pinned.error());
  // A pin is not synchronised: no sync-intent job.
  run_change(app, request, SyncIntent::kNone, [&](db::Connection& conn) -> Result<Changed<bool>> {
    auto result = BQ_TRY(library::books::set_book_pinned(conn, *book, *pinned));
    // The reply echoes the requested pin state; from the mutation's result only the batch is used.
    return Changed<bool>{*pinned, std::move(result.batch)};
  });
}

}  // namespace bq::app::commands
