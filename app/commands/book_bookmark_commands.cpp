/*
 * Lists, saves and deletes the bookmarks of a book for IPC callers. Arguments are decoded first,
 * and a bad one ends the command with an error reply. The read uses run_read with captures by
 * reference, while the two changes give up the request to run_queued_change and so capture by
 * value.
 */
#include <string>
#include <vector>

#include "app/commands/book_commands.h"
#include "app/commands/library_command.h"
#include "app/state/library_changes.h"
#include "app/state/library_records.h"
#include "core/library/books/bookmarks.h"

namespace bq::app::commands {

void get_book_bookmarks(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  run_read(app, request,
           [&](db::Connection& conn) { return library::books::list_book_bookmarks(conn, *book); });
}

void upsert_book_bookmark(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto payload = take_arg<library::books::BookBookmarkUpsert>(request, "payload");
  if (!payload) return reply_error(request, payload.error());
  const int64_t now = command_now();
  // The [=] capture copies the decoded arguments and `now` into the body, which then does not
  // depend on this frame. The request is moved away here, so nothing may be taken from it
  // afterwards.
  run_queued_change(
      app, std::move(request), SyncIntent::kSend,
      [=](db::Connection& conn) -> Result<Changed<db::BookBookmark>> {
        auto saved = BQ_TRY(library::books::upsert_book_bookmark(conn, *book, *payload, now));
        return Changed<db::BookBookmark>{std::move(saved), change_batch_for_book_bookmarks(*book)};
      });
}

void delete_book_bookmark(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto cfi = take_arg<std::string>(request, "cfi");
  if (!cfi) return reply_error(request, cfi.error());
  run_queued_change(
      app, std::move(request), SyncIntent::kSend,
      [=](db::Connection& conn) -> Result<Changed<std::monostate>> {
        const bool removed = BQ_TRY(library::books::remove_book_bookmark(conn, *book, *cfi));
        // When no bookmark matched, the batch is empty: the caller still gets null, but no change
        // notice goes out.
        return Changed<std::monostate>{
            {}, removed ? change_batch_for_book_bookmarks(*book) : domain::new_change_batch()};
      });
}

}  // namespace bq::app::commands
