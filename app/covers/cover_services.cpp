#include "app/covers/cover_services.h"

#include <fmt/format.h>

#include <cstdio>

#include "app/app_dir.h"
#include "app/covers/cover_thumbnails.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/covers/thumbnail_maintenance.h"
#include "core/utils/log.h"

namespace bq::app::covers {

namespace fs = std::filesystem;

namespace {

class NoCoverRenderer : public core::CoverRenderer {
 public:
  Result<std::optional<core::RenderedCover>> render_generated_cover(
      const core::GeneratedCoverLayout&) const override {
    return std::optional<core::RenderedCover>();
  }
};

void print_worker_failure(const Error& error) {
  log::warn("Generated cover worker failed: {}", error.chain());
}

void run_refresh_worker(AppHandle& app, const std::shared_ptr<CoverServices>& services) {
  while (services->refresh.take()) {
    const fs::path& app_dir = app.app_data_dir();
    if (app_dir.empty()) {
      print_worker_failure(app_data_dir_missing());
      continue;
    }
    // A hold (books being fetched or stored) ends the pass before its next
    // book; the release starts it again. Each group of covers is announced
    // as soon as its rows are committed, so that the library's tiles fill
    // while the rest are drawn, its books' old thumbnails dropped first.
    auto batch = core::run_generated_cover_refresh_pass(
        app_dir, cover_renderer(app),
        [&] { return runtime::Runtime::shared().stopping() || services->refresh.held(); },
        Env::default_env(),
        [&](domain::CoreDomainChangeBatch group) {
          if (!services->cache_dir.empty()) {
            for (const auto& uuid : group.library_book_uuids) {
              (void)core::remove_book_cover_thumbnails(services->cache_dir, uuid);
            }
          }
          publish_core_domain_changes(app, std::move(group));
        });
    if (!batch) print_worker_failure(batch.error());
  }
}

Result<std::vector<std::string>> books_with_stored_covers(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return fail("state not managed");
  auto guard = BQ_TRY(lock_connection(state->main_db));
  return core::list_books_with_stored_covers(*guard);
}

Status queue_books_without_covers(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return fail("state not managed");
  auto guard = BQ_TRY(lock_connection(state->main_db));
  BQ_TRY(core::queue_missing_generated_covers(*guard));
  return {};
}

}  // namespace

void register_cover_states(AppHandle& app, fs::path cache_dir,
                           std::shared_ptr<const core::CoverRenderer> renderer) {
  auto services = std::make_shared<CoverServices>();
  services->cache_dir = std::move(cache_dir);
  services->renderer = std::move(renderer);
  app.manage(services);
  app.manage(std::make_shared<CoverThumbnailRuntime>());
  app.manage(std::make_shared<GeneratedCoverRefresh>(
      GeneratedCoverRefresh{[](AppHandle& a) { spawn_generated_cover_refresh_worker(a); }}));
}

std::shared_ptr<CoverServices> cover_services(AppHandle& app) {
  return app.try_state<CoverServices>();
}

std::optional<std::filesystem::path> cover_thumbnail_dir(AppHandle& app) {
  if (auto services = cover_services(app); services && !services->cache_dir.empty()) {
    return services->cache_dir;
  }
  auto dir = default_app_cache_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

void remove_deleted_books_thumbnails(AppHandle& app, const std::vector<std::string>& book_uuids) {
  if (book_uuids.empty()) return;
  const auto cache_dir = cover_thumbnail_dir(app);
  if (!cache_dir) return;
  for (const auto& uuid : book_uuids) (void)core::remove_book_cover_thumbnails(*cache_dir, uuid);
}

const core::CoverRenderer& cover_renderer(AppHandle& app) {
  static const NoCoverRenderer none;
  auto services = cover_services(app);
  if (services && services->renderer) return *services->renderer;
  return none;
}

namespace {

// The covers a sync run or an import leaves to draw are what the library's
// empty tiles (and the run's end) wait for: the worker runs on the blocking
// pool at the normal priority, where at the background pool's niceness a
// busy machine left it a tenth of a core. The window's threads, which ask
// for short time slices, still take a core from it as soon as they wake.
void start_refresh_worker(AppHandle& app, const std::shared_ptr<CoverServices>& services) {
  runtime::Runtime::shared().spawn_blocking<bool>(
      [&app, services] {
        run_refresh_worker(app, services);
        return true;
      },
      [](Result<bool> done) {
        if (!done) print_worker_failure(done.error());
      });
}

}  // namespace

void spawn_generated_cover_refresh_worker(AppHandle& app) {
  auto services = cover_services(app);
  if (services && services->refresh.request()) start_refresh_worker(app, services);
}

GeneratedCoverHold::GeneratedCoverHold(AppHandle& app) : app_(app), services_(cover_services(app)) {
  if (services_) services_->refresh.hold();
}

GeneratedCoverHold::~GeneratedCoverHold() {
  if (!services_) return;
  // A pass follows every hold, asked for or not: a session killed before
  // its pass, or a pass cut short, leaves covers queued that nothing would
  // ask for again, and a pass over an empty queue costs one query.
  if (services_->refresh.release() || services_->refresh.request()) {
    start_refresh_worker(app_, services_);
  }
}

void start_cover_maintenance(AppHandle& app) {
  auto services = cover_services(app);
  if (!services) return;
  // Start-up housekeeping that nobody waits for: it yields to the first
  // paint of the window.
  runtime::Runtime::shared().spawn_background<bool>(
      [&app, services] {
        if (!services->cache_dir.empty()) {
          core::run_cover_thumbnail_maintenance(services->cache_dir,
                                                [&app] { return books_with_stored_covers(app); });
        }
        if (auto st = queue_books_without_covers(app); !st) {
          log::error("Generated cover start-up queue failed: {}", st.error().display());
        }
        spawn_generated_cover_refresh_worker(app);
        return true;
      },
      [](Result<bool>) {});
}

}  // namespace bq::app::covers
