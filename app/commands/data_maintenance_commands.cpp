/*
 * Each command settles what can fail early, its arguments and directories, on the calling thread
 * and answers at once if one is missing. Only then is the request moved into a pool job, whose
 * returned value or error becomes the reply. The jobs capture their paths by value, because the
 * handler may have returned before they run.
 */
#include "app/commands/data_maintenance_commands.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/covers/cover_services.h"
#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "core/services/cache_clearing/persistent_caches.h"
#include "core/services/data_export/data_export.h"
#include "core/services/data_export/prepared_export.h"

namespace bq::app::commands {

namespace fs = std::filesystem;

namespace {

// A clock set before 1970 counts as 0, so the export is not given a negative time; otherwise
// fractions are cut off, 1700000000.9 s giving 1700000000.
int64_t unix_seconds_or_zero() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

// Unregistered cover services and services with an empty directory are treated alike: both fall
// through to the default, which may itself fail.
Result<fs::path> app_cache_dir(AppHandle& app) {
  if (auto services = app.try_state<covers::CoverServices>();
      services && !services->cache_dir.empty()) {
    return services->cache_dir;
  }
  return default_app_cache_dir();
}

void export_app_data(AppHandle& app, InvokeRequest request) {
  auto output = take_path_arg<std::string>(request, "outputPath");
  if (!output) return reply_error(request, output.error());
  const fs::path data_dir = app.app_data_dir();
  if (data_dir.empty()) {
    return reply_error(request, app_data_dir_missing());
  }
  // The request is moved away here, so a refusal that uses it has to come before this call.
  reply_from_blocking_pool(app, std::move(request),
                           [data_dir, output = fs::path(*output)](
                               AppHandle&, const InvokeRequest&) -> Result<nlohmann::ordered_json> {
                             auto conn = BQ_TRY(open_app_database_connection(data_dir));
                             data_export::DataExportResult result;
                             // Fills `result` by reference while the export is being saved. The
                             // counts mean something only once the save below has succeeded; a
                             // failed save returns before they are read.
                             const auto prepare = [&](const fs::path& prepared) -> Status {
                               result = BQ_TRY(data_export::export_app_data_archive(
                                   conn, data_dir, prepared, unix_seconds_or_zero()));
                               return {};
                             };
                             // Recorded in the data directory, so that a workspace left by a
                             // killed export is removed at the next start.
                             BQ_CHECK(data_export::save_prepared_export(output, prepare, data_dir));
                             // Keys keep the order in which they are assigned, and the tests
                             // compare the reply's raw text, so the order of these lines matters.
                             nlohmann::ordered_json reply;
                             // The archive now stands where the user chose, not in the workspace
                             // it was prepared in.
                             reply["output_path"] = output.string();
                             reply["exported_files"] = result.files;
                             reply["exported_bytes"] = result.bytes;
                             reply["warning_count"] = result.warning_count;
                             return reply;
                           });
}

void clear_cache(AppHandle& app, InvokeRequest request) {
  const fs::path data_dir = app.app_data_dir();
  if (data_dir.empty()) {
    return reply_error(request, app_data_dir_missing());
  }
  auto cache_dir = app_cache_dir(app);
  if (!cache_dir) return reply_error(request, cache_dir.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [data_dir, cache_dir = *cache_dir](AppHandle& a,
                                         const InvokeRequest& r) -> Result<nlohmann::ordered_json> {
        // Declared before `guard`, so the connection is unlocked before this hold on the state
        // ends.
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        auto guard = BQ_TRY(lock_connection(state->main_db));
        // A failure keeps its code and fields (pending sync work says how
        // much); the reply's text is its own message, without causes.
        auto report = BQ_TRY(cache_clearing::clear_persistent_caches(*guard, data_dir, cache_dir));
        return cache_clearing::cache_clear_report_json(report);
      });
}

}  // namespace bq::app::commands
