/*
 * Edits and lists the tags of books. The three edits parse their arguments, take one timestamp and
 * go through run_change with SyncIntent::kSend; their lambda returns the reply value together with
 * the change notice for it. The reads take two routes: the tags of one book come through run_read,
 * while the library-wide lists go through run_blocking_read on read_db.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "app/runtime/runtime.h"
#include "app/state/library_changes.h"
#include "app/state/library_records.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/mutations/book_tag_mutations.h"

namespace bq::app::commands {

namespace {

namespace mutations = library::mutations;

// Owns its strings, so the lambdas that borrow args need only the handler's own local to stay
// alive.
struct TagArgs {
  std::string book_uuid;
  std::string name;
};

// Stops at the first argument that fails, so when both are bad the caller hears about bookUuid and
// not about name.
Result<TagArgs> take_tag_args(const InvokeRequest& request) {
  TagArgs args;
  args.book_uuid = BQ_TRY(take_arg<std::string>(request, "bookUuid"));
  args.name = BQ_TRY(take_arg<std::string>(request, "name"));
  return args;
}

}  // namespace

void add_book_tag(AppHandle& app, InvokeRequest request) {
  auto args = take_tag_args(request);
  if (!args) return reply_error(request, args.error());
  const int64_t now = command_now();
  run_change(
      app, request, SyncIntent::kSend, [&](db::Connection& conn) -> Result<Changed<db::BookTag>> {
        auto tag = BQ_TRY(mutations::add_book_tag(conn, args->book_uuid, args->name, now));
        // The notice names the book after every successful add; only removal below makes it depend
        // on the result.
        return Changed<db::BookTag>{std::move(tag), library_book_change_notice(args->book_uuid)};
      });
}

void remove_book_tag(AppHandle& app, InvokeRequest request) {
  auto args = take_tag_args(request);
  if (!args) return reply_error(request, args.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<std::optional<db::BookTag>>> {
               auto tag =
                   BQ_TRY(mutations::remove_book_tag(conn, args->book_uuid, args->name, now));
               // An empty optional means that no tag was removed. The command still succeeds and
               // replies with the empty value, but its batch comes straight from
               // new_change_batch() and doesn't name the book.
               auto notice =
                   tag ? library_book_change_notice(args->book_uuid) : domain::new_change_batch();
               return Changed<std::optional<db::BookTag>>{std::move(tag), std::move(notice)};
             });
}

void rename_book_tag(AppHandle& app, InvokeRequest request) {
  auto old_name = take_arg<std::string>(request, "oldName");
  if (!old_name) return reply_error(request, old_name.error());
  auto new_name = take_arg<std::string>(request, "newName");
  if (!new_name) return reply_error(request, new_name.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) {
    // The request carries two names and no book, so the handler can't build the notice itself; the
    // mutation returns its change batch along with the result.
    return mutations::rename_book_tag_with_change_batch(conn, *old_name, *new_name, now);
  });
}

void get_book_tags(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  run_read(app, request, [&](db::Connection& conn) { return db::select_book_tags(conn, *book); });
}

void get_book_tag_names(AppHandle& app, InvokeRequest request) {
  // The library-wide tag lists read under the second connection, so that
  // they never wait for the main one.
  run_blocking_read(app, std::move(request), &AppState::read_db,
                    [](db::Connection& conn) { return mutations::list_distinct_tag_names(conn); });
}

void get_all_book_tags(AppHandle& app, InvokeRequest request) {
  // The request is moved away and the lambda captures nothing, so this work doesn't depend on the
  // handler's locals. The member pointer picks which connection of AppState is used.
  run_blocking_read(app, std::move(request), &AppState::read_db,
                    [](db::Connection& conn) { return db::list_book_tags_rows(conn); });
}

}  // namespace bq::app::commands
