// The note commands that only read: each body runs on the blocking pool
// with the second library connection locked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/note_commands.h"
#include "core/domain/note_document/note_block_views.h"
#include "core/domain/note_document/note_list_projection.h"
#include "core/library/notes/book_notes.h"
#include "core/library/notes/note_list_page.h"
#include "core/library/notes/note_previews.h"
#include "core/library/notes/note_store.h"
#include "core/library/notes/thoughts_feed.h"

namespace bq::app::commands {

namespace notes = library::notes;

// The uuid is copied into the job because the local result ends with this function, while the job
// runs on the pool. A missing or malformed uuid is answered at once and queues nothing.
void get_note_detail(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "noteUuid");
  if (!uuid) return reply_error(request, uuid.error());
  reply_from_blocking_pool(
      app, std::move(request), [uuid = *uuid](AppHandle& a, const InvokeRequest& r) {
        // The inner lambda may capture by reference: its result is returned straight through
        // with_read_connection, so the job's own copy of the uuid outlives the call.
        return with_read_connection(
            a, r, [&](db::Connection& conn) { return notes::get_note_or_fail(conn, uuid); });
      });
}

// Follows the same path as get_note_detail, with a required book uuid. Leaving the book out is an
// argument error here, unlike in get_note_list_page.
void get_book_note_metadata(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  reply_from_blocking_pool(
      app, std::move(request), [book = *book](AppHandle& a, const InvokeRequest& r) {
        return with_read_connection(
            a, r, [&](db::Connection& conn) { return notes::list_book_notes(conn, book); });
      });
}

void get_note_list_page(AppHandle& app, InvokeRequest request) {
  // The result wraps an optional, so this test catches only a value that can't be read. An absent
  // book passes as an empty optional and reaches list_note_page in that form.
  auto book = take_optional_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  // The cursor is handed on as the text it came in, and this command does not interpret it. An
  // absent cursor is passed on as an empty optional.
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  reply_from_blocking_pool(app, std::move(request),
                           [book = *book, cursor = *cursor](AppHandle& a, const InvokeRequest& r) {
                             return with_read_connection(a, r, [&](db::Connection& conn) {
                               return notes::list_note_page(conn, book, cursor);
                             });
                           });
}

void get_note_previews(AppHandle& app, InvokeRequest request) {
  auto uuids = take_arg<std::vector<std::string>>(request, "noteUuids");
  if (!uuids) return reply_error(request, uuids.error());
  // Required, and passed on with the uuids. Nothing here compares it with the generation of
  // another request, so this command drops no stale request by itself.
  auto generation = take_arg<uint64_t>(request, "requestGeneration");
  if (!generation) return reply_error(request, generation.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [uuids = *uuids, generation = *generation](AppHandle& a, const InvokeRequest& r) {
        return with_read_connection(a, r, [&](db::Connection& conn) {
          return notes::load_note_previews(conn, uuids, generation);
        });
      });
}

// The markers are listed for one book, and the uuid is required, so there is no form of this
// command that spans the library.
void get_note_excerpt_markers(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  reply_from_blocking_pool(app, std::move(request),
                           [book = *book](AppHandle& a, const InvokeRequest& r) {
                             return with_read_connection(a, r, [&](db::Connection& conn) {
                               return notes::list_note_excerpt_markers(conn, book);
                             });
                           });
}

void get_thoughts_page(AppHandle& app, InvokeRequest request) {
  // The whole query is converted from JSON in one step before the job is queued, so a malformed
  // one never takes the read connection.
  auto query = take_arg<notes::ThoughtsQuery>(request, "query");
  if (!query) return reply_error(request, query.error());
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [query = *query, cursor = *cursor](AppHandle& a, const InvokeRequest& r) {
        // The list call runs inside the callback because conn is only lent for its duration. Work
        // that needs the library must stay within it.
        return with_read_connection(a, r, [&](db::Connection& conn) {
          return notes::list_thoughts_feed_page(conn, query, cursor);
        });
      });
}

// Works from its two arguments alone and replies directly, without the pool or a library
// connection. That lets it serve content that has not been stored.
void project_pending_note_preview(AppHandle&, InvokeRequest request) {
  auto type = take_arg<std::string>(request, "noteType");
  if (!type) return reply_error(request, type.error());
  auto content = take_arg<std::string>(request, "content");
  if (!content) return reply_error(request, content.error());
  // The projection is replied as a plain value, so the only errors this command can send itself
  // are the two argument errors above.
  reply_value(request, domain::project_note_list_item(*type, *content, {}, true));
}

// Also replies directly, without a connection: whatever the context needs has to be in the input.
// The outcome goes through reply_result, not reply_value.
void prepare_reader_ask_book_context(AppHandle&, InvokeRequest request) {
  auto input = take_arg<domain::ReaderAskBookContextInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  reply_result(request, domain::build_reader_ask_book_context(*input));
}

}  // namespace bq::app::commands
