/*
 * Serves the highlight commands: two reads and five changes. A handler first takes its arguments
 * and replies with an error at the first bad one, so the order of the checks decides which error
 * is seen. The changes go through run_queued_change, whose closure returns the reply value
 * together with a change batch; the batch is empty when nothing changed, and then no notice goes
 * out. The page read runs on a blocking thread and answers from its completion callback.
 */
#include <memory>
#include <string>
#include <vector>

#include "app/commands/book_commands.h"
#include "app/commands/book_highlight_records.h"
#include "app/commands/library_command.h"
#include "app/runtime/runtime.h"
#include "app/state/library_changes.h"
#include "app/state/library_records.h"
#include "core/db/rows/books/book_rows.h"
#include "core/library/books/bookmarks.h"
#include "core/library/books/highlights.h"
#include "core/utils/error_codes.h"

namespace bq::app::commands {

namespace books = library::books;
using Highlights = std::vector<db::BookHighlight>;

// Wraps the items in HighlightPageItem, which adds no data but selects the JSON field order of the
// page. The cursor and the block figures pass through unchanged.
HighlightPageReply highlight_page_reply(const books::HighlightPage& page) {
  HighlightPageReply reply;
  for (const auto& item : page.items) reply.items.push_back(HighlightPageItem{item});
  reply.next_cursor = page.next_cursor;
  reply.has_more = page.has_more;
  reply.projection_revision = page.projection_revision;
  reply.effective_block_size = page.effective_block_size;
  reply.lookahead_block_count = page.lookahead_block_count;
  return reply;
}

namespace {

// Ties the notice to a real change: with changed false the book uuid is not looked at, so callers
// may pass an empty one.
domain::CoreDomainChangeBatch highlight_batch_when(bool changed, std::string_view book_uuid) {
  return changed ? change_batch_for_book_highlights(book_uuid) : domain::new_change_batch();
}

}  // namespace

void get_book_highlights(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  // The closure captures book by reference, so it has to run before this function returns. The
  // queued changes below copy their captures instead.
  run_read(app, request, [&](db::Connection& conn) -> Result<Highlights> {
    // Without this check an unknown book would look like a book that has no highlights, since both
    // would give an empty list.
    if (!BQ_TRY(db::book_uuid_exists(conn, *book)))
      return fail(Error(error_code::kBookNotFound, std::string(library::books::kBookNotFound)));
    return books::list_live_highlights(conn, *book);
  });
}

void get_book_highlights_page(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  // An absent cursor is valid and is passed on as an empty optional; only a cursor of the wrong
  // type fails here.
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  // The worker reads the state through the request and the callback answers it, so both closures
  // share ownership. It is moved only after the last argument has been taken.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // The closure keeps a bare pointer, so the app handle must outlive the job.
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, shared, book = *book, cursor = *cursor]() -> Result<std::string> {
        auto state = BQ_TRY(take_state<AppState>(*handle, *shared, "state"));
        // Uses the read connection, so paging does not take the lock of the main one. The guard
        // lives until the JSON is written.
        auto guard = BQ_TRY(lock_connection(state->read_db));
        auto page = BQ_TRY(books::list_highlights_page(*guard, book, cursor));
        return json::write(highlight_page_reply(page));
      },
      [shared](Result<Result<std::string>> outcome) {
        // Two layers of failure: the outer result tells whether the job itself ran to its end, the
        // inner one whether the query succeeded.
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

void delete_book_highlight_by_uuid(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "highlightUuid");
  if (!uuid) return reply_error(request, uuid.error());
  // Taken before the change is queued, so the recorded time is that of the command and not of its
  // turn in the queue.
  const int64_t now = command_now();
  run_queued_change(app, std::move(request), SyncIntent::kSend,
             [=](db::Connection& conn) -> Result<Changed<std::monostate>> {
               auto removed = BQ_TRY(books::delete_highlight_by_uuid(conn, *uuid, now));
               // Only a highlight that was live is news; deleting a deleted
               // one again renews its time without a notice.
               const bool was_live = removed && !removed->deleted_at;
               return Changed<std::monostate>{
                   {}, highlight_batch_when(was_live, removed ? removed->book_uuid : "")};
             });
}

void delete_book_highlight(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto range = take_arg<std::string>(request, "cfiRange");
  if (!range) return reply_error(request, range.error());
  const int64_t now = command_now();
  run_queued_change(app, std::move(request), SyncIntent::kSend,
             [=](db::Connection& conn) -> Result<Changed<std::monostate>> {
               // Finds the highlight by book and range. When none matches, the reply is still
               // null, but the batch stays empty.
               auto removed = BQ_TRY(books::remove_book_highlight(conn, *book, *range, now));
               return Changed<std::monostate>{{}, highlight_batch_when(removed.has_value(), *book)};
             });
}

// Replies with the highlights it removed. An empty matching list lets the selection range decide,
// while a list of blank texts removes nothing.
void clear_book_highlight_selection(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto selection = take_arg<std::string>(request, "selectionCfiRange");
  if (!selection) return reply_error(request, selection.error());
  auto matching = take_arg<std::vector<std::string>>(request, "matchingCfiRanges");
  if (!matching) return reply_error(request, matching.error());
  const int64_t now = command_now();
  run_queued_change(
      app, std::move(request), SyncIntent::kSend,
      [=](db::Connection& conn) -> Result<Changed<Highlights>> {
        auto removed =
            BQ_TRY(books::clear_highlight_selection(conn, *book, *selection, *matching, now));
        // The batch is built before removed is moved into the reply; the other way round the
        // emptiness test would read a moved-from vector.
        auto batch = highlight_batch_when(!removed.empty(), *book);
        return Changed<Highlights>{std::move(removed), std::move(batch)};
      });
}

// Creates a highlight when no matching ranges are given, otherwise restyles the matching ones. The
// reply holds only highlights that really changed, so applying the same colour twice gives an
// empty list and no notice the second time.
void apply_book_highlight_appearance(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto payload = take_arg<db::BookHighlightUpsert>(request, "payload");
  if (!payload) return reply_error(request, payload.error());
  auto matching = take_arg<std::vector<std::string>>(request, "matchingCfiRanges");
  if (!matching) return reply_error(request, matching.error());
  const int64_t now = command_now();
  run_queued_change(app, std::move(request), SyncIntent::kSend,
             [=](db::Connection& conn) -> Result<Changed<Highlights>> {
               auto changed =
                   BQ_TRY(books::apply_highlight_appearance(conn, *book, *payload, *matching, now));
               auto batch = highlight_batch_when(!changed.empty(), *book);
               return Changed<Highlights>{std::move(changed), std::move(batch)};
             });
}

void move_book_highlight(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto uuid = take_arg<std::string>(request, "highlightUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto range = take_arg<std::string>(request, "cfiRange");
  if (!range) return reply_error(request, range.error());
  const int64_t now = command_now();
  run_queued_change(app, std::move(request), SyncIntent::kSend,
             [=](db::Connection& conn) -> Result<Changed<Highlights>> {
               auto moved = BQ_TRY(books::move_highlight(conn, *book, *uuid, *range, now));
               // The move yields at most one highlight, but the reply is a list like that of the
               // other changes; no move gives an empty list and no notice.
               Highlights changed;
               if (moved) changed.push_back(std::move(*moved));
               auto batch = highlight_batch_when(!changed.empty(), *book);
               return Changed<Highlights>{std::move(changed), std::move(batch)};
             });
}

}  // namespace bq::app::commands
