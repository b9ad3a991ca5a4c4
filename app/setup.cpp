#include "app/setup.h"

#include <fmt/format.h>

#include <vector>

#include "app/app_dir.h"
#include "app/ipc/error_reply.h"
#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/schema.h"
#include "core/services/books/cloud_buffer_orphans.h"
#include "core/services/books/startup_recovery.h"
#include "core/services/covers/default_cover_images.h"
#include "core/services/data_export/export_lock.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "core/services/linux_updates/update_install.h"
#include "core/services/online_library/catalog_import.h"
#include "core/services/online_library/covers.h"
#include "core/services/theme_packages/manifest.h"
#include "core/services/theme_packages/package_export.h"
#include "core/services/tts/providers/tts_audio_files.h"
#include "core/services/tts/providers/tts_config.h"
#include "core/services/user_fonts/user_fonts.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "formats/pdf/pdfium_library.h"

namespace bq::app {

namespace {

void log_skipped(std::string_view step) {
  log::debug("[Brindlequay][Setup] step skipped, its service is not available yet: {}", step);
}

Status ensure_directory(Env& env, const std::filesystem::path& dir, std::string_view what) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return {};
  if (auto made = env.create_directories(dir); !made) {
    return fail(std::move(made).error().context(fmt::format("create {} {}", what, dir.string())));
  }
  return {};
}

// The start-up rewrite of the legacy speech provider, the repair of the
// import queue and the clean-up of interrupted data exports, for callers
// that wire none of their own.
SetupServices with_import_recovery(SetupServices services) {
  if (!services.migrate_tts_provider_settings) {
    services.migrate_tts_provider_settings = tts::migrate_legacy_tts_provider;
  }
  if (!services.cleanup_cloud_buffer_import_orphans) {
    services.cleanup_cloud_buffer_import_orphans = [](db::Connection& conn, const std::string& dir,
                                                      int64_t now) -> Status {
      BQ_TRY(books::run_cloud_buffer_orphan_cleanup_migration(conn, dir, now));
      return {};
    };
  }
  if (!services.cleanup_data_export_staging) {
    services.cleanup_data_export_staging = [](const std::string& dir) {
      return data_export::cleanup_data_export_staging(dir).error;
    };
  }
  if (!services.maintain_import_staging) {
    services.maintain_import_staging = [](db::Connection& conn, const std::string& dir,
                                          int64_t now) -> Result<uint64_t> {
      // Catalogue downloads whose import failed before this start go first.
      if (auto st = online_library::discard_failed_catalog_downloads(conn, dir); !st) {
        return fail(st.error());
      }
      const uint64_t staged = BQ_TRY(books::clean_import_staging_area(conn, dir, now));
      const uint64_t left = BQ_TRY(books::sweep_book_folder_leftovers(dir));
      return staged + left + BQ_TRY(books::remove_folders_of_deleted_books(conn, dir));
    };
  }
  if (!services.repair_import_jobs) {
    services.repair_import_jobs = [](db::Connection& conn, int64_t now) -> Status {
      BQ_TRY(books::recover_index_phase_import_jobs(conn, now));
      return {};
    };
  }
  if (!services.requeue_interrupted_index_jobs) {
    services.requeue_interrupted_index_jobs = [](db::Connection& conn, const std::string& dir,
                                                 int64_t now) -> Status {
      BQ_TRY(db::recover_book_index_jobs_at_startup(conn, dir, now));
      return {};
    };
  }
  if (!services.requeue_interrupted_import_jobs) {
    services.requeue_interrupted_import_jobs = [](db::Connection& conn, int64_t now) -> Status {
      BQ_TRY(books::requeue_interrupted_import_jobs(conn, now));
      return {};
    };
  }
  return services;
}

// The folders where writes stage ".tmp" and six letters or digits: the
// theme package, theme background and default cover stores, the data
// folder's top level, and in the cache the online library's covers and the
// update downloads.
std::vector<std::filesystem::path> short_staging_folders(const std::filesystem::path& app_dir,
                                                         const std::filesystem::path& cache_dir) {
  std::vector<std::filesystem::path> folders = {app_dir / theme_packages::kThemePackagesDirName,
                                                app_dir / theme_packages::kThemeAssetsDirName,
                                                app_dir / covers::kDefaultCoverImagesDir, app_dir};
  if (!cache_dir.empty()) {
    folders.push_back(cache_dir / online_library::kCoverCacheDirName);
    folders.push_back(cache_dir / linux_updates::kUpdateDownloadDirName);
  }
  return folders;
}

}  // namespace

Status start_reader_resources(AppHandle& app, const std::filesystem::path& cache_dir,
                              runtime::Runtime& runtime) {
  auto state =
      BQ_TRY(reader_resource_transport::start_reader_resource_transport(cache_dir, runtime));
  app.manage(
      std::shared_ptr<reader_resource_transport::ReaderResourceTransportState>(std::move(state)));
  return {};
}

Result<AppSetup> run_app_setup(const std::filesystem::path& app_dir,
                               const SetupServices& given_services,
                               const std::filesystem::path& cache_dir) {
  const SetupServices services = with_import_recovery(given_services);
  BQ_CHECK(ensure_directory(*services.env, app_dir, "application data directory"));
  // Held until the set-up ends. The clean-ups below remove files that writes
  // of an earlier run left; another process of the program (the window, or
  // this tool) may be writing such files now, so they run only when none
  // holds the data folder, and one that starts meanwhile waits.
  theme_packages::ThemeAssetSessionStart session =
      BQ_TRY(theme_packages::begin_theme_asset_session(app_dir));
  const bool alone = session.alone;
  if (!alone) {
    log::info(
        "[Brindlequay][Setup] another process of the program uses the data folder: the clean-up "
        "of what cut-off writes left waits for a start without one");
  }
  AppSetup setup;
  setup.app_dir = app_dir;
  setup.database_path = app_dir / kDatabaseFileName;
  BQ_CHECK(
      ensure_directory(*services.env, setup.database_path.parent_path(), "database directory"));

  auto conn = db::Connection::open(setup.database_path);
  if (!conn) {
    return fail(
        conn.error().context(fmt::format("open database {}", setup.database_path.string())));
  }
  setup.db = std::move(*conn);
  // The drain and the index worker write on connections of their own while
  // commands write on this one: mutations take the write lock first, so that
  // a read before the write cannot lose its snapshot to a concurrent commit
  // ("database is locked" without waiting).
  setup.db.set_default_transaction_kind(db::TransactionKind::kImmediate);
  if (auto st = db::set_wal_journal_mode(setup.db); !st) {
    return fail(st.error().context("configure database connection"));
  }
  // Building the schema is hundreds of statements, each its own commit:
  // they skip the sync of every commit (the log keeps them consistent, and a
  // schema cut off is built again at the next start) and the first commit
  // after them syncs them all.
  (void)setup.db.exec("PRAGMA synchronous = NORMAL");
  auto schema = db::initialize_library_schema(setup.db);
  (void)setup.db.exec("PRAGMA synchronous = FULL");
  if (!schema) return fail(schema.error().context("initialize library schema"));
  if (services.migrate_tts_provider_settings) {
    BQ_CHECK(services.migrate_tts_provider_settings(setup.db));
  } else {
    log_skipped("migrate text-to-speech provider settings");
  }

  const std::string dir_text = display_path(app_dir);
  const int64_t now = static_cast<int64_t>(services.env->now_unix_secs());
  if (services.cleanup_cloud_buffer_import_orphans) {
    if (auto st = services.cleanup_cloud_buffer_import_orphans(setup.db, dir_text, now); !st) {
      log::error("Startup cloud-buffer orphan repair failed: {}", st.error().display());
    }
  } else {
    log_skipped("cloud-buffer import orphan clean-up");
  }
  if (services.cleanup_data_export_staging) {
    if (auto text = services.cleanup_data_export_staging(dir_text)) {
      log::error("Startup export staging maintenance failed: {}", *text);
    }
  } else {
    log_skipped("data export staging clean-up");
  }
  // Files of a restore that was cut off go back (or stay, when its merge
  // committed) before anything reads the library's files.
  if (alone) {
    if (auto st = ::bq::services::data_export::restore::recover_restore_staging(setup.db, app_dir);
        !st) {
      log::error("Startup restore staging recovery failed: {}", st.error().chain());
    }
  }
  if (!services.maintain_import_staging) {
    log_skipped("import staging maintenance");
  } else if (alone) {
    auto removed = services.maintain_import_staging(setup.db, dir_text, now);
    if (!removed) {
      log::error("Startup import staging maintenance failed: {}", removed.error().display());
    } else if (*removed > 0) {
      log::error("Startup import staging maintenance removed {} orphaned file(s)", *removed);
    }
  }
  if (alone) {
    if (auto removed = user_fonts::sweep_unlisted_user_font_files(setup.db, app_dir); !removed) {
      log::error("Startup user font clean-up failed: {}", removed.error().display());
    } else if (*removed > 0) {
      log::error("Startup user font clean-up removed {} file(s) of imports cut off", *removed);
    }
  }
  // A job that is running by its row was cut off by a kill only when no
  // other process of the program holds the data folder: beside one, it may
  // be that process's job at work, which a requeue would have run twice.
  // Those of a kill are put back by the next start alone.
  setup.other_process_at_start = !alone;
  if (!alone) {
    log::info(
        "[Brindlequay][Setup] the recovery of import and index jobs cut off waits for a start "
        "without another process");
  } else {
    if (services.repair_import_jobs) {
      BQ_CHECK(services.repair_import_jobs(setup.db, now));
    } else {
      log_skipped("repair import jobs");
    }
    if (services.requeue_interrupted_index_jobs) {
      BQ_CHECK(services.requeue_interrupted_index_jobs(setup.db, dir_text, now));
    } else {
      log_skipped("requeue interrupted index jobs");
    }
    if (services.requeue_interrupted_import_jobs) {
      BQ_CHECK(services.requeue_interrupted_import_jobs(setup.db, now));
    } else {
      log_skipped("requeue interrupted import jobs");
    }
  }

  auto read_only = open_app_database_connection(app_dir);
  if (!read_only) return fail(read_only.error().context("open read-only database connection"));
  setup.read_only = std::move(*read_only);

  if (alone) {
    uint64_t removed = 0;
    auto swept = books::sweep_short_staged_files(short_staging_folders(app_dir, cache_dir));
    if (swept) {
      removed += *swept;
      // The read-aloud cache stages an entry under its key and a UUID.
      swept =
          books::sweep_staged_files({app_dir / tts::kTtsCacheDir}, tts::is_tts_audio_staging_name);
    }
    if (swept) {
      removed += *swept;
      // A sync download stages its file in its book's folder of the
      // downloads, one or more levels down.
      swept = books::sweep_short_staged_files_below(
          {app_dir / "CloudBookDownloads", app_dir / "cloud-cache"});
    }
    if (swept) removed += *swept;
    if (!swept) {
      log::error("Startup staged file clean-up failed: {}", swept.error().display());
    } else if (removed > 0) {
      log::error("Startup staged file clean-up removed {} file(s) of writes cut off", removed);
    }
  }
  {
    auto maintenance_db = db::Connection::open(setup.database_path);
    if (!maintenance_db) {
      return fail(maintenance_db.error().context("open theme asset maintenance connection"));
    }
    (void)maintenance_db->set_busy_timeout_ms(5000);
    setup.theme_asset_session = BQ_TRY(theme_packages::maintain_theme_assets(
        std::move(session), *maintenance_db, app_dir, std::nullopt));
  }
  log::info("[Brindlequay][Setup] data_dir={} database=ready", app_dir.string());
  return setup;
}

Result<ApplicationSetup> setup_application(AppHandle& app, const SetupEnvironment& environment,
                                           SetupServices services) {
  const std::filesystem::path& app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());

  if (services.install_crash_report_hook) {
    services.install_crash_report_hook(app_dir / "crash_reports", kAppVersion);
  } else {
    log_skipped("crash-report hook");
  }
  if (services.remove_legacy_diagnostics_directory) {
    (void)services.remove_legacy_diagnostics_directory(app_dir / "diagnostics");
  } else {
    log_skipped("legacy diagnostics removal");
  }
  if (auto st = formats::pdf::locate_pdfium_library(
          formats::pdf::pdfium_candidate_paths(environment.resource_dir));
      !st) {
    log::error("PDFium configuration unavailable: {}", st.error().chain());
  }

  auto opened = run_app_setup(app_dir, services, environment.cache_dir);
  if (!opened) {
    // A library that found no room on the disk (its file, journal, log or a
    // folder) is said as such: nothing has been started from it yet, and
    // the set-up may run again once there is room.
    if (error_reply_code(opened.error()) != error_code::kDiskFull) return fail(opened.error());
    Error full = std::move(opened).error().context("the disk has no room for the library");
    full.code = error_code::kDiskFull;
    return fail(std::move(full));
  }
  auto database = std::make_shared<AppSetup>(std::move(*opened));

  ApplicationSetup result;
  result.theme_asset_session = std::move(database->theme_asset_session);
  if (environment.cache_dir.empty()) return fail("cannot resolve the application cache directory");
  if (services.register_states) {
    BQ_CHECK(services.register_states(app, *database, environment.cache_dir));
  } else {
    log_skipped("managed states of the library, covers, search and sign-in");
  }
  result.database = std::move(database);
  BQ_CHECK(start_reader_resources(
      app, environment.cache_dir,
      environment.runtime ? *environment.runtime : runtime::Runtime::shared()));

  if (environment.allow_asset_directory) {
    BQ_CHECK(
        environment.allow_asset_directory(environment.cache_dir / "BookCoverThumbnails" / "v3"));
  }
  // Cover housekeeping reads every cover and writes thumbnails: it waits
  // until the window has its first frames.
  result.start_deferred_work = std::move(services.start_cover_maintenance);
  if (!services.search_index_dir_name.empty()) {
    std::error_code ec;
    const auto index_dir = app_dir / services.search_index_dir_name;
    if (!std::filesystem::exists(index_dir, ec)) (void)services.env->create_directories(index_dir);
  } else {
    log_skipped("full-text index directory");
  }

  result.job_queue = std::make_shared<jobs::JobQueue>();
  app.manage(result.job_queue);
  result.job_worker =
      jobs::spawn_job_queue_worker(app, result.job_queue, std::move(services.job_bodies));
  return result;
}

}  // namespace bq::app
