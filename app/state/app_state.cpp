/*
 * Builds the shared AppState out of the set-up, registers it with the app handle and keeps the
 * registry of stop requests. The set-up's connections are moved into the state, so one AppSetup
 * serves for one call. The registry functions each hold the lock for a single set operation.
 */
#include "app/state/app_state.h"

#include <fmt/format.h>

#include "app/runtime/runtime.h"

namespace bq::app {

namespace {

// The wait for another connection's lock before a statement fails as busy: 5 seconds. It is a
// setting of the connection, so each new one must be given it.
constexpr int kBusyTimeoutMs = 5000;

// Another read-write connection to the set-up's database, `what` naming it
// in a failure.
Result<db::Connection> open_extra_connection(const AppSetup& setup, std::string_view what) {
  auto conn = db::Connection::open(setup.database_path);
  if (!conn) {
    return fail(conn.error().context(
        fmt::format("open {} database connection {}", what, setup.database_path.string())));
  }
  if (auto st = conn->set_busy_timeout_ms(kBusyTimeoutMs); !st) {
    return fail(st.error().context(fmt::format("configure {} database connection", what)));
  }
  return std::move(*conn);
}

}  // namespace

Result<std::shared_ptr<AppState>> open_app_state(AppSetup& setup) {
  // Opened before anything is moved out of `setup`, so a failure here leaves the set-up's own
  // connections in place.
  auto reader_writes = BQ_TRY(open_extra_connection(setup, "reader save"));
  // As on the main connection: a save's look-ups and the writes they decide
  // on hold the write lock from the start.
  reader_writes.set_default_transaction_kind(db::TransactionKind::kImmediate);
  db::Connection second = std::move(setup.read_only);
  // The fallback is a read-write connection, so `read_db` is not read-only at the database level
  // in every case.
  if (!second) second = BQ_TRY(open_extra_connection(setup, "second"));
  // All three arguments have the same type: a swapped pair would compile and put work on the wrong
  // connection.
  auto state =
      std::make_shared<AppState>(std::move(setup.db), std::move(second), std::move(reader_writes));
  state->other_process_at_start = setup.other_process_at_start;
  return state;
}

Status register_app_state(AppHandle& app, AppSetup& setup) {
  auto state = BQ_TRY(open_app_state(setup));
  app.manage(std::move(state));
  return {};
}

void connect_secrets_beside_start(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  // The task holds its own shared_ptr, which keeps the state alive until `connect` returns.
  runtime::Runtime::shared().post_blocking([state] { state->secrets->connect(); },
                                           [](std::optional<std::string>) {});
}

void request_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return;
  guard->emplace(generation_uuid);
}

bool ai_generation_stop_requested(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return false;
  // Asking does not consume the request; it stands until `clear_ai_generation_stop` removes it.
  return guard->count(std::string(generation_uuid)) > 0;
}

void clear_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid) {
  auto guard = registry.lock();
  if (guard.poisoned()) return;
  guard->erase(std::string(generation_uuid));
}

}  // namespace bq::app
