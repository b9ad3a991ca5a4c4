/*
 * Tells the caller whether a text or Markdown book can have its EPUB conversion upgraded, and
 * carries that upgrade out. The upgrade has three stages: a plan made under the database lock, a
 * build on a blocking thread without that lock, and a commit that takes the lock again. Results
 * and errors travel as values up to the command, which turns them into one reply: a value, null or
 * an error.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_dir.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_command.h"
#include "app/reader/reader_commands.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/db/rows/books/book_rows.h"
#include "core/library/books/book_files.h"
#include "core/library/books/bookmarks.h"
#include "core/services/books/queue_signal.h"
#include "core/services/reader_source/text_epub_upgrade.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"

namespace bq::app::reader {

namespace fs = std::filesystem;
using reader_source::TextEpubUpgradeBuild;
using reader_source::TextEpubUpgradePlan;

namespace {

struct TextEpubUpgradeOffer {
  std::string source_format;
};
BQ_JSON_RECORD(TextEpubUpgradeOffer, "TextEpubUpgradeOffer",
               field("source_format", &TextEpubUpgradeOffer::source_format))

Result<fs::path> app_data_dir(AppHandle& app) {
  const fs::path& dir = app.app_data_dir();
  // An empty path counts as unset and becomes an error here, so neither caller goes on to look for
  // book files relative to an empty directory.
  if (dir.empty()) return fail(app_data_dir_missing());
  return dir;
}

Result<std::optional<TextEpubUpgradeOffer>> upgrade_offer(AppHandle& app, AppState& state,
                                                          std::string_view book_uuid) {
  const fs::path dir = BQ_TRY(app_data_dir(app));
  // The guard lives until the function returns, so the status check and the book lookup run under
  // one hold of the lock.
  auto guard = BQ_TRY(lock_connection(state.main_db));
  const auto status = BQ_TRY(library::books::text_epub_upgrade_status(*guard, dir, book_uuid));
  if (status != library::books::TextEpubUpgradeStatus::kUpgradeAvailable)
    return std::optional<TextEpubUpgradeOffer>();
  auto book = BQ_TRY(db::get_book(*guard, book_uuid));
  if (!book)
    return fail(Error(error_code::kBookNotFound, std::string(library::books::kBookNotFound)));
  // The choice rests on the normalized extension alone: "a.TXT" gives "txt", while "c.markdown"
  // and "f.md" both fall through to "md".
  const bool plain = normalized_file_extension(book->path) == "txt";
  return std::optional<TextEpubUpgradeOffer>(TextEpubUpgradeOffer{plain ? "txt" : "md"});
}

// The forced index rebuild that a commit queues is picked up by the index
// worker; nothing is started while another run is under way.
void start_index_worker(AppHandle& app) {
  auto signal = commands::book_import_runtime(app);
  commands::start_book_index_worker(app, books::request_index_work(*signal));
}

// Commits a finished build and replies.
void commit_upgrade(AppHandle& app, InvokeRequest& request, AppState& state,
                    TextEpubUpgradeBuild build) {
  const int64_t now = commands::command_now();
  // The lambda gives BQ_TRY a Result to return into, and its end releases the lock before the
  // index worker is started and the reply goes out.
  auto applied = [&]() -> Result<std::optional<std::string>> {
    auto guard = BQ_TRY(lock_connection(state.main_db));
    return reader_source::apply_text_epub_upgrade(*guard, std::move(build), now);
  }();
  if (!applied) return reply_error(request, applied.error());
  start_index_worker(app);
  reply_null(request);
}

}  // namespace

void get_text_epub_upgrade_offer(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto offer = upgrade_offer(app, **state, *book_uuid);
  if (!offer) return reply_error(request, offer.error());
  // Two layers are unwrapped here: the outer Result carries failure, the inner optional is empty
  // when there is nothing to upgrade, which is answered with null.
  if (!*offer) return reply_null(request);
  reply_value(request, **offer);
}

void upgrade_text_epub_schema(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto plan = [&]() -> Result<std::optional<TextEpubUpgradePlan>> {
    const fs::path dir = BQ_TRY(app_data_dir(app));
    auto guard = BQ_TRY(lock_connection((*state)->main_db));
    return reader_source::prepare_text_epub_upgrade(*guard, dir, *book_uuid);
  }();
  if (!plan) return reply_error(request, plan.error());
  // Without a plan there is nothing to build, yet the worker is still woken. The caller gets the
  // same null as after a finished upgrade.
  if (!*plan) {
    start_index_worker(app);
    return reply_null(request);
  }
  // The reply is sent from the completion callback, after this function has returned, so the
  // request moves to shared ownership. `request` must not be used below this line.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // Only a pointer is captured, so the app has to outlive the build.
  AppHandle* handle = &app;
  // The build holds its staging directory, which moves but is never copied.
  using SharedBuild = std::shared_ptr<TextEpubUpgradeBuild>;
  runtime::Runtime::shared().spawn_blocking<SharedBuild>(
      [plan = std::move(**plan)] {
        return std::make_shared<TextEpubUpgradeBuild>(reader_source::build_text_epub_upgrade(plan));
      },
      [handle, shared, state = *state](Result<SharedBuild> built) {
        if (!built) return reply_error(*shared, built.error());
        commit_upgrade(*handle, *shared, *state, std::move(**built));
      });
}

}  // namespace bq::app::reader
