// The start-up sequence. `run_app_setup` is the database half, shared by the
// desktop program and the headless driver; `setup_application` is the whole
// sequence of the desktop program, run once while the shell is built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ipc/app_handle.h"
#include "app/jobs/job_queue.h"
#include "core/db/connection.h"
#include "core/services/theme_packages/theme_assets.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::app {

namespace runtime {
class Runtime;
}

struct AppSetup {
  std::filesystem::path app_dir;
  std::filesystem::path database_path;
  db::Connection db;         // the main library connection
  db::Connection read_only;  // the second, read-only connection
  // Held shared while the set-up's owner runs, so that no other process
  // cleans files this one uses.
  theme_packages::ThemeAssetLockFile theme_asset_session;
  // Another process of the program held the data folder at the start: the
  // jobs that were running by their rows may be its own, and were left.
  bool other_process_at_start = false;
};

// The start-up services of other subsystems. Each is wired here as its
// subsystem lands; a service that is not set makes its step a logged skip.
struct SetupServices {
  // Installs the crash-report hook for `crash_dir` with the version text.
  std::function<void(const std::filesystem::path& crash_dir, const std::string& version)>
      install_crash_report_hook;
  std::function<Status(const std::filesystem::path& legacy_dir)>
      remove_legacy_diagnostics_directory;
  std::function<Status(db::Connection&)> migrate_tts_provider_settings;
  std::function<Status(db::Connection&, const std::string& app_dir, int64_t now)>
      cleanup_cloud_buffer_import_orphans;
  // Returns an error text, or none.
  std::function<std::optional<std::string>(const std::string& app_dir)> cleanup_data_export_staging;
  // Returns the number of orphaned files removed.
  std::function<Result<uint64_t>(db::Connection&, const std::string& app_dir, int64_t now)>
      maintain_import_staging;
  std::function<Status(db::Connection&, int64_t now)> repair_import_jobs;
  std::function<Status(db::Connection&, const std::string& app_dir, int64_t now)>
      requeue_interrupted_index_jobs;
  std::function<Status(db::Connection&, int64_t now)> requeue_interrupted_import_jobs;
  // Registers the managed states that other subsystems own (the import
  // runtime, AppState with both connections, the online library, cover
  // thumbnails, search, OAuth), in that order. The set-up itself starts the
  // reader resource transport after them.
  std::function<Status(AppHandle&, AppSetup&, const std::filesystem::path& cache_dir)>
      register_states;
  // Starts the start-up work of covers (thumbnail maintenance, covers of
  // books that have none). The set-up does not run it: it is handed on in
  // `ApplicationSetup::start_deferred_work`, for after the main window's
  // first frames.
  std::function<void(AppHandle&)> start_cover_maintenance;
  // The full-text index directory under the data directory, created when
  // missing (a failure is ignored).
  std::string search_index_dir_name;
  jobs::JobBodies job_bodies;
  // The directories and the clock of the set-up: the start-up maintenance
  // runs at its now.
  Env* env = &Env::default_env();
};

// What the desktop shell gives the set-up besides the handle.
struct SetupEnvironment {
  std::filesystem::path cache_dir;
  // The runtime the reader resource transport serves on; the shared one when
  // not given.
  runtime::Runtime* runtime = nullptr;
  std::optional<std::filesystem::path> resource_dir;
  // Allows a directory and everything below it in the asset-protocol scope.
  std::function<Status(const std::filesystem::path&)> allow_asset_directory;
};

// Creates `app_dir` when missing, opens data.db (read-write, create), sets
// the busy timeout and WAL, builds or migrates the schema, runs the start-up
// database maintenance, opens the read-only connection and takes the theme
// asset session. The clean-ups of what cut-off writes left (in the data
// folder and, when given, in `cache_dir`) and the theme asset maintenance
// run only when no other process of the program holds that session. Any
// failure fails the set-up, with a message naming the step; the clean-ups
// only log.
Result<AppSetup> run_app_setup(const std::filesystem::path& app_dir,
                               const SetupServices& services = {},
                               const std::filesystem::path& cache_dir = {});

// Starts the reader resource transport on the application cache directory
// and registers its state, which commands take as `resourceState`.
Status start_reader_resources(AppHandle& app, const std::filesystem::path& cache_dir,
                              runtime::Runtime& runtime);

// The running set-up: what lives until the process ends.
struct ApplicationSetup {
  std::shared_ptr<AppSetup> database;  // null once `register_states` took the connections
  std::shared_ptr<jobs::JobQueue> job_queue;
  std::unique_ptr<jobs::JobWorker> job_worker;
  // Held shared while the process runs, so that no other instance cleans
  // theme files this one uses.
  theme_packages::ThemeAssetLockFile theme_asset_session;
  // Start-up work that nobody waits for (the cover housekeeping), to be
  // run once after the main window is shown; empty when none is wired. Not
  // running it (an exit first) loses nothing: it finds its work again at
  // the next start.
  std::function<void(AppHandle&)> start_deferred_work;
};

// The whole sequence: crash hook, legacy diagnostics, PDFium, the database
// half, the managed states, the reader resource transport, the
// cover-thumbnail scope, the search index directory and the job queue with
// its worker. The cover housekeeping is left to the caller (see
// `start_deferred_work`).
Result<ApplicationSetup> setup_application(AppHandle& app, const SetupEnvironment& environment,
                                           SetupServices services);

}  // namespace bq::app
