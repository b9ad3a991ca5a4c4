/*
 * Renames an author under the main connection lock; both names are read beforehand, so a bad
 * argument never reaches the database.
 */
#include <string>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "core/library/mutations/author_rename.h"

namespace bq::app::commands {

void rename_author(AppHandle& app, InvokeRequest request) {
  auto old_author = take_arg<std::string>(request, "oldAuthor");
  if (!old_author) return reply_error(request, old_author.error());
  auto new_author = take_arg<std::string>(request, "newAuthor");
  if (!new_author) return reply_error(request, new_author.error());
  const int64_t now = command_now();
  // Capturing by reference is fine because run_change calls the operation before it returns.
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) {
    return library::mutations::rename_author_with_change_batch(conn, *old_author, *new_author, now);
  });
}

}  // namespace bq::app::commands
