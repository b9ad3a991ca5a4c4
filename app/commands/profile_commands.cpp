// The reading-profile commands and the reading timeline page.
#include <memory>
#include <optional>
#include <string>

#include "app/commands/library_command.h"
#include "app/commands/reading_commands.h"
#include "app/runtime/runtime.h"
#include "core/library/profile/profile_audit.h"
#include "core/library/profile/profile_context.h"
#include "core/library/profile/profile_rebuild.h"
#include "core/library/queries/reading_timeline_page.h"

namespace bq::app::commands {

namespace {

namespace profile = library::profile;

// Rebuilds under the main connection lock, publishes the notice, then asks
// for a forced AI profile refresh; a closed job channel fails the command
// although the rebuild stands.
template <class Op>
void run_profile_refresh(AppHandle& app, InvokeRequest& request, Op&& op) {
  // Both states are looked up before anything is written, so a missing one fails the command with
  // the library untouched.
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto queue = take_state<jobs::JobQueue>(app, request, "queue");
  if (!queue) return reply_error(request, queue.error());
  const int64_t now = command_now();
  using R = std::invoke_result_t<Op&, db::Connection&, int64_t>;
  // An optional lets the operation's result be built inside the locked scope and outlive it,
  // without R needing a default value.
  std::optional<R> result;
  {
    // The guard lives only in these braces, so publishing, queueing and replying all happen with
    // the connection released.
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(op(**guard, now));
  }
  // The first star opens the optional, which is filled here because a failed lock has already
  // returned; the second test is the operation's own Result.
  if (!*result) return reply_error(request, result->error());
  auto& [overview, batch] = **result;
  publish_app_changes(app, std::move(batch));
  if (auto queued = (*queue)->request_user_profile_refresh(true); !queued) {
    return reply_error(request, queued.error());
  }
  reply_value(request, overview);
}

}  // namespace

void get_user_profile_overview(AppHandle& app, InvokeRequest request) {
  // The closure holds this local by reference, so run_read has to be done with it before the
  // command returns.
  const int64_t now = command_now();
  run_read(app, request,
           [&](db::Connection& conn) { return profile::build_profile_overview(conn, now); });
}

void get_user_profile_audit_overview(AppHandle& app, InvokeRequest request) {
  const int64_t now = command_now();
  run_read(app, request,
           [&](db::Connection& conn) { return profile::build_profile_audit_overview(conn, now); });
}

void refresh_user_profile(AppHandle& app, InvokeRequest request) {
  run_profile_refresh(app, request, [](db::Connection& conn, int64_t now) {
    return profile::refresh_profile_overview(conn, now);
  });
}

void refresh_user_profile_audit(AppHandle& app, InvokeRequest request) {
  run_profile_refresh(app, request, [](db::Connection& conn, int64_t now) {
    return profile::refresh_profile_audit(conn, now);
  });
}

void get_reading_timeline_page(AppHandle& app, InvokeRequest request) {
  // A wrong type, such as the number 5, fails here as an invalid argument, while a malformed
  // string passes and is refused by the query. A null cursor asks for the first page.
  auto cursor = take_optional_arg<std::string>(request, "cursor");
  if (!cursor) return reply_error(request, cursor.error());
  // The work and the completion both need the request, so they share ownership of it; the
  // parameter is moved from and must not be used below.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, shared, cursor = *cursor]() -> Result<std::string> {
        auto state = BQ_TRY(take_state<AppState>(*handle, *shared, "state"));
        auto guard = BQ_TRY(lock_connection(state->read_db));
        // The page is turned into text on the blocking thread, so the completion only has to
        // forward it.
        return json::write(BQ_TRY(library::queries::get_reading_timeline_page(*guard, cursor)));
      },
      [shared](Result<Result<std::string>> outcome) {
        // Two layers can fail: the outer Result is that of the spawned task, the inner one that of
        // the page query.
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

}  // namespace bq::app::commands
