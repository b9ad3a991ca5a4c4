/*
 * Exports the source file of a book to a file or into a directory, and reports on it beforehand.
 * Arguments are read on the calling thread; locating the source and the file work run on the
 * blocking pool, which also sends the reply. The two export commands share run_export and differ
 * in the argument key, the target check and the write step.
 */
#include "app/commands/book_source_export_commands.h"

#include <string>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "core/library/books/book_files.h"
#include "core/services/books/source_export.h"

namespace bq::app::commands {

namespace {

// The library connection is held only while the source is located.
Result<library::books::BookSourceFile> load_book_source_export(AppHandle& app,
                                                               const InvokeRequest& request,
                                                               const std::string& book_uuid) {
  // An empty data directory is an error of its own, since a book's file could not be resolved
  // against it.
  const auto app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  // The guard ends with this function, so a long copy afterwards does not block the library.
  auto guard = BQ_TRY(lock_connection(state->main_db));
  return library::books::resolve_book_source_file(*guard, app_dir, book_uuid);
}

// check judges the target text alone, and write gets the located source and the target path. Both
// are kept in the queued closure, so write must own whatever it uses.
template <class Export>
void run_export(AppHandle& app, InvokeRequest request, std::string_view target_key,
                Status (*check)(std::string_view), Export write) {
  auto uuid = take_arg<std::string>(request, "bookUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto target = take_path_arg<std::string>(request, target_key);
  if (!target) return reply_error(request, target.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [uuid = *uuid, target = *target, check, write](
          AppHandle& a, const InvokeRequest& r) -> Result<books::BookSourceExportResult> {
        // The target is checked before the library is touched, so a bad path fails without taking
        // the lock, even for an unknown book.
        BQ_CHECK(check(target));
        const auto source = BQ_TRY(load_book_source_export(a, r, uuid));
        return write(source, std::filesystem::path(target));
      });
}

}  // namespace

void get_book_source_export_info(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "bookUuid");
  if (!uuid) return reply_error(request, uuid.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [uuid = *uuid](AppHandle& a, const InvokeRequest& r) -> Result<books::BookSourceExportInfo> {
        // The source is located first and the lock given back before the information is gathered.
        return books::book_source_export_info(BQ_TRY(load_book_source_export(a, r, uuid)));
      });
}

void export_book_source_to_file(AppHandle& app, InvokeRequest request) {
  // Read here and captured by value, so the write step needs no app handle on the pool thread.
  const auto data_dir = app.app_data_dir();
  run_export(app, std::move(request), "outputPath", &books::check_export_file_target,
             [data_dir](const library::books::BookSourceFile& source,
                        const std::filesystem::path& target) {
               return books::export_book_source_to_file(source, target, data_dir);
             });
}

void export_book_source_to_directory(AppHandle& app, InvokeRequest request) {
  const auto data_dir = app.app_data_dir();
  // The target is a directory here, checked as such, and no file name is passed along by this
  // command.
  run_export(app, std::move(request), "directoryPath", &books::check_export_directory,
             [data_dir](const library::books::BookSourceFile& source,
                        const std::filesystem::path& directory) {
               return books::export_book_source_to_directory(source, directory, data_dir);
             });
}

}  // namespace bq::app::commands
