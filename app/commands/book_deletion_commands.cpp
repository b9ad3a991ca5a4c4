/*
 * Deletes one or several books and then cleans up around them. Both commands read their argument
 * and hand over to run_deletion, which does the database work under the lock of the main
 * connection, then drops cached thumbnails, announces the change and replies null. An error on the
 * way is replied at once and the later steps are skipped.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/book_commands.h"
#include "app/commands/library_command.h"
#include "app/covers/cover_services.h"
#include "core/services/books/book_removal.h"
#include "core/services/covers/thumbnail_maintenance.h"
#include "core/utils/app_paths.h"

namespace bq::app::commands {

namespace {

// The cache directory of the cover thumbnails: the one set-up registered,
// else the desktop's default.
std::optional<std::filesystem::path> thumbnail_cache_dir(AppHandle& app) {
  // A registered but empty directory counts as none, so the lookup goes on to the default. With no
  // default either, the result is nullopt and the caller leaves the thumbnails alone.
  if (auto services = covers::cover_services(app); services && !services->cache_dir.empty()) {
    return services->cache_dir;
  }
  auto dir = default_app_cache_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

// Answers the request before it returns, so a reference to the caller's request is enough. With
// single set, uuids must hold at least one entry, because front() is read.
void run_deletion(AppHandle& app, InvokeRequest& request, const std::vector<std::string>& uuids,
                  bool single) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto queue = take_state<jobs::JobQueue>(app, request, "queue");
  if (!queue) return reply_error(request, queue.error());
  // The full-text index registers its remover when it is opened; without
  // one there are no search documents to remove.
  std::shared_ptr<books::SearchDocumentRemover> search =
      app.try_state<books::SearchDocumentRemover>();
  if (!search) search = std::make_shared<books::NoSearchDocuments>();
  const std::filesystem::path app_dir = app.app_data_dir();

  // Declared outside the block so that the result outlives the lock: file clean-up and notices
  // then run without holding up other users of the connection.
  std::optional<Result<books::BookDeletionResult>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(
        single ? books::delete_single_book(**guard, *search, app_dir, uuids.front())
               : books::delete_books_with_follow_up(**guard, *search, app_dir, uuids, false));
  }
  if (!*result) return reply_error(request, result->error());

  if (auto cache_dir = thumbnail_cache_dir(app)) {
    // Goes through the uuids that were asked for, not those found, so thumbnails left behind by an
    // unknown book go too. A failure here is ignored, as the books are already deleted.
    for (const auto& uuid : uuids)
      (void)::bq::covers::remove_book_cover_thumbnails(*cache_dir, uuid);
  }
  auto& batch = (*result)->batch;
  // A list with no known book gives an empty batch: no sync, no notice, but still a null reply.
  if (!change_batch_is_empty(batch)) {
    detail::send_sync_intent(app);
    publish_app_changes(app, std::move(batch));
  }
  reply_null(request);
}

}  // namespace

void delete_books(AppHandle& app, InvokeRequest request) {
  auto uuids = take_arg<std::vector<std::string>>(request, "bookUuids");
  if (!uuids) return reply_error(request, uuids.error());
  run_deletion(app, request, *uuids, false);
}

void delete_book(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "bookUuid");
  if (!uuid) return reply_error(request, uuid.error());
  run_deletion(app, request, {*uuid}, true);
}

}  // namespace bq::app::commands
