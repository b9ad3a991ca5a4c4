#include "app/commands/library_organize_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/library_command.h"
#include "app/covers/cover_services.h"
#include "core/db/rows/books/book_rows.h"
#include "core/services/books/book_removal.h"
#include "core/services/covers/thumbnail_maintenance.h"
#include "core/services/library_organize/library_apply.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace {

using library_organize::LibraryOrganizeChangeKind;
using library_organize::LibraryOrganizeDeleteBookPreview;

}  // namespace

// Runs on the UI thread under the main connection lock: the check against
// the current library and every change happen in one lock hold.
void apply_library_organization(AppHandle& app, InvokeRequest request) {
  auto apply = take_arg<library_organize::LibraryOrganizeApplyRequest>(request, "request");
  if (!apply) return reply_error(request, apply.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto queue = take_state<jobs::JobQueue>(app, request, "queue");
  if (!queue) return reply_error(request, queue.error());
  // The index is opened before anything changes, so that a deletion's
  // follow-up does not meet an index that cannot open.
  if (auto adapter = app.try_state<services::search::LazySearchAdapter>()) {
    if (auto index = adapter->get_or_open_search_index(); !index) {
      return reply_error(request, index.error());
    }
  }
  // The full-text index registers its remover when it is opened; without
  // one there are no search documents to remove.
  std::shared_ptr<books::SearchDocumentRemover> search =
      app.try_state<books::SearchDocumentRemover>();
  if (!search) search = std::make_shared<books::NoSearchDocuments>();
  const std::filesystem::path data_dir = app.app_data_dir();

  std::vector<std::string> deleted;
  std::optional<Result<library_organize::LibraryOrganizeApplyOutcome>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    db::Connection& conn = **guard;
    std::vector<std::string> deletions;
    for (const auto& change : apply->changes) {
      if (change.kind == LibraryOrganizeChangeKind::DeleteBook) {
        deletions.push_back(change.as<LibraryOrganizeDeleteBookPreview>().book_uuid);
      }
    }
    library_organize::LibraryOrganizeApplyInputs inputs{
        conn, *search, data_dir, library_organize::run_metadata_tool, [] { return command_now(); }};
    result.emplace(
        library_organize::apply_library_organize_changes(inputs, std::move(*apply), true));
    if (!*result) return reply_error(request, result->error());
    for (auto& uuid : deletions) {
      auto book = db::get_book(conn, uuid);
      if (book && !*book) deleted.push_back(std::move(uuid));
    }
  }

  covers::remove_deleted_books_thumbnails(app, deleted);
  auto outcome = std::move(**result);
  if (!change_batch_is_empty(outcome.batch)) {
    detail::send_sync_intent(app);
    if (!outcome.batch.library_book_uuids.empty() || outcome.batch.library_structure_changed) {
      spawn_generated_cover_refresh(app);
    }
    publish_app_changes(app, std::move(outcome.batch));
  }
  nlohmann::ordered_json reply;
  reply["applied_count"] = outcome.applied_count;
  reply["skipped_count"] = outcome.skipped_count;
  reply["failed_count"] = outcome.failed_count;
  reply_value(request, reply);
}

}  // namespace bq::app::commands
