// The desktop program: the shell, set-up, and the main window with the web
// front end.
#include <gtk/gtk.h>

#include "app/commands/ai_generation_commands.h"
#include "app/commands/book_theme_commands.h"
#include "app/commands/cloud_drive_signin_commands.h"
#include "app/commands/cloud_sync_commands.h"
#include "app/commands/profile_refresh_job.h"
#include "app/commands/reader_translation_commands.h"
#include "app/commands/thought_export_commands.h"
#include "app/commands/window_commands.h"
#include "app/covers/cover_services.h"
#include "app/covers/embedded_cover_fonts.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/ipc/dispatch.h"
#include "app/online_library/online_library_commands.h"
#include "app/setup.h"
#include "app/shell/desktop_ops.h"
#include "app/shell/engine_library_order.h"
#include "app/shell/malloc_bounds.h"
#include "app/shell/realtime_scheduling.h"
#include "app/shell/run.h"
#include "app/shell/single_instance.h"
#include "app/state/app_state.h"
#include "app/state/search_states.h"
#include "core/db/process_memory.h"
#include "core/services/diagnostics/diagnostic_bundle.h"

namespace {

// What SQLite may hold in the program's process, all connections together.
constexpr int64_t kDatabaseMemoryBound = int64_t{2} << 20;

}  // namespace

int main(int argc, char** argv) {
  // Before any thread or process starts.
  bq::app::shell::forgo_realtime_scheduling();
  bq::app::shell::ask_for_short_slices();
  // Also before any thread starts: it sets the environment.
  bq::app::shell::order_engine_libraries();
  // Before any thread allocates.
  bq::app::shell::bound_arenas();
  bq::app::shell::bound_large_blocks();
  // The program holds several database connections at once (the start-up
  // checks, the index pass, the library's reads), each of which would keep
  // up to 2 MB of pages: with 1,000 books being indexed at start they held
  // 2.4 MB of pages 3 s after the first screen of covers (4.4 MB at most),
  // 1.4 MB with this bound. The pages read again come from the system's file
  // cache.
  bq::db::bound_process_memory(kDatabaseMemoryBound);
  // The program name is the window class and the Wayland app id, so the
  // desktop matches the windows to the desktop entry. GTK itself is set up
  // only by the start that runs the program; a later one just hands over.
  g_set_prgname(bq::app::shell::kProgramId);
  // The command layer and the start-up services of the other subsystems
  // are plugged in through the wiring.
  bq::app::shell::RunWiring wiring;
  wiring.dispatch = bq::app::dispatch;
  wiring.register_window_sessions = bq::app::commands::register_batch_theme_state;
  wiring.close_window_sessions = bq::app::commands::close_batch_theme_sessions_for_window;
  wiring.prepare_reader = bq::app::commands::make_reader_for_continue;
  wiring.services.register_states = [](bq::app::AppHandle& app, bq::app::AppSetup& setup,
                                       const std::filesystem::path& cache_dir) -> bq::Status {
    BQ_CHECK(bq::app::register_app_state(app, setup));
    bq::app::connect_secrets_beside_start(app);
    bq::app::commands::register_online_library_states(app);
    bq::app::covers::register_cover_states(app, cache_dir,
                                           bq::app::covers::embedded_cover_renderer());
    bq::app::commands::register_share_card_fonts(app,
                                                 bq::app::covers::embedded_cover_font_assets());
    bq::app::register_search_states(app);
    bq::app::commands::register_cloud_sync_states(app);
    bq::app::commands::register_drive_signin_states(
        app, bq::app::shell::open_url_with_desktop,
        bq::cloud_sync::drive_signin::default_drive_signin_services());
    // Before any stream can start: what an earlier run left active ends
    // as interrupted.
    bq::app::commands::recover_ai_generations_at_startup(app);
    return bq::Status{};
  };
  wiring.services.install_crash_report_hook = bq::app::diagnostics::install_crash_report_hook;
  wiring.services.remove_legacy_diagnostics_directory =
      bq::diagnostics::remove_legacy_diagnostics_directory;
  wiring.services.start_cover_maintenance = bq::app::covers::start_cover_maintenance;
  wiring.services.job_bodies.refresh_user_profile = bq::app::commands::run_user_profile_refresh;
  wiring.services.job_bodies.run_reader_translation = bq::app::commands::run_reader_translation_job;
  return bq::app::shell::run_single_instance(argc, argv, std::move(wiring));
}
