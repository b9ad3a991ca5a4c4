#include "app/state/app_state.h"

#include <fmt/format.h>

namespace bq::app {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

Result<std::shared_ptr<AppState>> open_app_state(AppSetup& setup) {
  if (setup.read_only) {
    return std::make_shared<AppState>(std::move(setup.db), std::move(setup.read_only));
  }
  auto second = db::Connection::open(setup.database_path);
  if (!second) {
    return fail(second.error().context(
        fmt::format("open second database connection {}", setup.database_path.string())));
  }
  if (auto st = second->set_busy_timeout_ms(kBusyTimeoutMs); !st) {
    return fail(st.error().context("configure second database connection"));
  }
  return std::make_shared<AppState>(std::move(setup.db), std::move(*second));
}

Status register_app_state(AppHandle& app, AppSetup& setup) {
  auto state = BQ_TRY(open_app_state(setup));
  app.manage(std::move(state));
  return {};
}

void request_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return;
  guard->emplace(generation_uuid);
}

bool ai_generation_stop_requested(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return false;
  return guard->count(std::string(generation_uuid)) > 0;
}

void clear_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return;
  guard->erase(std::string(generation_uuid));
}

}  // namespace bq::app
