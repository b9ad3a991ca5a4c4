/*
 * Decodes the arguments of conversation requests, runs one store call for each request and replies
 * with its result. A command takes its arguments first and returns with an error reply at the
 * first one that fails, so the store is reached only with decoded input. Writing commands hand
 * run_change a body that yields the reply value together with a change batch. Plain reads go
 * through run_second_read within the call, while the two page commands move the request to the
 * blocking pool and therefore copy what their bodies need.
 */
#include "app/commands/ask_book_commands.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "core/library/ask_book/ask_book_pages.h"
#include "core/library/ask_book/ask_book_source_context.h"
#include "core/library/ask_book/ask_book_store.h"

namespace bq::app::commands {

namespace ask = library::ask_book;

namespace {

// A read on the second connection, replied at once.
template <class Op>
void run_second_read(AppHandle& app, InvokeRequest& request, Op&& op) {
  // The connection stays locked until `op` returns. A failure to take the state or the lock comes
  // back in the same Result as an error from `op`, so one reply_result call covers both.
  reply_result(request, with_read_connection(app, request, op));
}

}  // namespace

// The reply carries the stored thread rather than an echo of the input: a title of two spaces
// comes back as null and an empty context_json as "{}".
void create_ask_book_thread(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<ask::AskBookThreadInputCommand>(request, "input");
  if (!input) return reply_error(request, input.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<ask::AskBookThreadDetailView>> {
               // BQ_TRY leaves the lambda with the store's error, so a failed insert hands
               // run_change neither a value nor a batch.
               auto [detail, batch] = BQ_TRY(ask::ask_book_insert_thread(conn, *input, now));
               return Changed<ask::AskBookThreadDetailView>{
                   ask::attach_source_context_views(std::move(detail)), std::move(batch)};
             });
}

// The thread id is taken before the input, so when both are bad the reply names `threadUuid`. The
// body captures `thread`, `input` and `now` by reference, which holds only while run_change calls
// it before this function returns.
void update_ask_book_thread(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  auto input = take_arg<ask::AskBookThreadInputCommand>(request, "input");
  if (!input) return reply_error(request, input.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<ask::AskBookThreadDetailView>> {
               auto [detail, batch] =
                   BQ_TRY(ask::ask_book_update_thread(conn, *thread, *input, now));
               return Changed<ask::AskBookThreadDetailView>{
                   ask::attach_source_context_views(std::move(detail)), std::move(batch)};
             });
}

// There is no value to give back, so std::monostate stands in for it and the caller receives null.
// An unknown id is an error, not a silent success.
void delete_ask_book_thread(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<std::monostate>> {
               auto batch = BQ_TRY(ask::ask_book_delete_thread(conn, *thread, now));
               return Changed<std::monostate>{std::monostate{}, std::move(batch)};
             });
}

// The store's detail has no source-context views yet; they are attached while the read connection
// is still held, and a missing thread leaves through BQ_TRY before that step.
void get_ask_book_thread(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  run_second_read(app, request, [&](db::Connection& conn) -> Result<ask::AskBookThreadDetailView> {
    return ask::attach_source_context_views(
        BQ_TRY(ask::ask_book_load_thread_detail(conn, *thread)));
  });
}

void list_ask_book_threads(AppHandle& app, InvokeRequest request) {
  auto query = take_optional_arg<ask::AskBookThreadListQueryCommand>(request, "query");
  if (!query) return reply_error(request, query.error());
  // Two layers are unwrapped here: the Result was checked above, and the optional inside it is
  // empty when the caller sent no query. Listing without arguments thus runs with a
  // default-constructed query.
  const auto q = query->value_or(ask::AskBookThreadListQueryCommand{});
  run_second_read(app, request,
                  [&](db::Connection& conn) { return ask::ask_book_list_threads(conn, q); });
}

// Sending the same input with the same message_uuid twice gives the same view both times, and the
// second call publishes no notice, so a caller may repeat a request.
void append_ask_book_message(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  auto input = take_arg<ask::AskBookMessageInputCommand>(request, "input");
  if (!input) return reply_error(request, input.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<ask::AskBookMessageView>> {
               auto [message, batch] =
                   BQ_TRY(ask::ask_book_append_message(conn, *thread, *input, now));
               return Changed<ask::AskBookMessageView>{ask::view_of_message(std::move(message)),
                                                       std::move(batch)};
             });
}

// The reply has the same type as an ordinary append, since the context is stored as a message; its
// view marks it as source context.
void append_ask_book_source_context(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  auto input = take_arg<ask::AskBookSourceContextInputCommand>(request, "input");
  if (!input) return reply_error(request, input.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<ask::AskBookMessageView>> {
               auto [message, batch] =
                   BQ_TRY(ask::ask_book_append_source_context(conn, *thread, *input, now));
               return Changed<ask::AskBookMessageView>{ask::view_of_message(std::move(message)),
                                                       std::move(batch)};
             });
}

// The whole list is decoded before the store is called, so one malformed element rejects the
// request with the old messages untouched.
void replace_ask_book_messages(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  auto messages = take_arg<std::vector<ask::AskBookMessageInputCommand>>(request, "messages");
  if (!messages) return reply_error(request, messages.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<ask::AskBookThreadDetailView>> {
               auto [detail, batch] =
                   BQ_TRY(ask::ask_book_replace_messages(conn, *thread, *messages, now));
               return Changed<ask::AskBookThreadDetailView>{
                   ask::attach_source_context_views(std::move(detail)), std::move(batch)};
             });
}

// Takes only the message id, with no thread to match it against. Deleting the same id a second
// time is an error.
void delete_ask_book_message(AppHandle& app, InvokeRequest request) {
  auto message = take_arg<std::string>(request, "messageUuid");
  if (!message) return reply_error(request, message.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<std::monostate>> {
               auto batch = BQ_TRY(ask::ask_book_delete_message(conn, *message, now));
               return Changed<std::monostate>{std::monostate{}, std::move(batch)};
             });
}

// Both arguments are optional: no book means no book filter is passed, and no cursor asks for the
// first page. They must be taken before the request is moved into the pool call.
void list_ask_book_threads_page(AppHandle& app, InvokeRequest request) {
  auto book = take_optional_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [book = *book, cursor = *cursor](AppHandle& a,
                                       const InvokeRequest& r) -> Result<ask::AskBookThreadsPage> {
        // This body runs after the command's own frame may be gone, so it uses the copied `book`
        // and `cursor` and the handle and request passed in. The inner lambda may capture by
        // reference because it is called before with_read_connection returns.
        return with_read_connection(a, r, [&](db::Connection& conn) {
          return ask::ask_book_page_threads(conn, book, cursor);
        });
      });
}

// The thread is required and the cursor is not. A cursor issued for another thread is refused by
// the store and reaches the caller as the error text.
void get_ask_book_messages_page(AppHandle& app, InvokeRequest request) {
  auto thread = take_arg<std::string>(request, "threadUuid");
  if (!thread) return reply_error(request, thread.error());
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [thread = *thread, cursor = *cursor](
          AppHandle& a, const InvokeRequest& r) -> Result<ask::AskBookMessagesPageView> {
        return with_read_connection(
            a, r, [&](db::Connection& conn) -> Result<ask::AskBookMessagesPageView> {
              // The page is unpacked because its detail needs the views attached, while the cursor
              // and the has_more flag pass through unchanged. The two moves take different
              // members, so neither disturbs the other.
              auto page = BQ_TRY(ask::ask_book_page_messages(conn, thread, cursor));
              return ask::AskBookMessagesPageView{
                  ask::attach_source_context_views(std::move(page.detail)),
                  std::move(page.next_cursor), page.has_more};
            });
      });
}

}  // namespace bq::app::commands
