// The one flow that every library command follows: parse, read the clock
// once, run one operation under the main connection lock, release it, then
// send the sync-intent job, start the cover refresh and publish the change
// notice, and reply last.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/ipc/app_handle.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/invoke_request.h"
#include "app/jobs/job_queue.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/utils/error.h"
#include "core/utils/unix_clock.h"

namespace bq::app::commands {

// Stored times are whole Unix seconds; read once per command, before the lock.
inline int64_t command_now() { return static_cast<int64_t>(unix_now_secs()); }

// What a changing operation hands back: its result and the change notice.
template <class T>
using Changed = std::pair<T, domain::CoreDomainChangeBatch>;

// Whether a changing command announces its change to the sync job queue.
enum class SyncIntent { kSend, kNone };

namespace detail {

// Sends the cloud-sync-intent job; a queue that is missing or closed is
// ignored (the intent row is already stored and the next run picks it up).
inline void send_sync_intent(AppHandle& app) {
  if (auto queue = app.try_state<jobs::JobQueue>()) (void)queue->enqueue_cloud_sync_intent();
}

template <class T>
void reply_ok(InvokeRequest& request, const T& value) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    reply_null(request);
  } else {
    reply_value(request, value);
  }
}

}  // namespace detail

// Runs `op(db::Connection&) -> Result<T>` under the lock of the state's
// `connection` and replies its value (std::monostate replies null).
template <class Op>
void run_read_on(AppHandle& app, InvokeRequest& request, ConnectionLock AppState::*connection,
                 Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  using R = std::invoke_result_t<Op&, db::Connection&>;
  using T = typename R::value_type;
  std::optional<R> result;
  {
    auto guard = lock_connection((**state).*connection);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(op(**guard));
  }
  if (!*result) return reply_error(request, result->error());
  detail::reply_ok<T>(request, **result);
}

// run_read_on the main connection.
template <class Op>
void run_read(AppHandle& app, InvokeRequest& request, Op&& op) {
  run_read_on(app, request, &AppState::main_db, std::forward<Op>(op));
}

// Runs `read(db::Connection&) -> Result<T>` on the blocking pool under the
// state's `connection` (`&AppState::main_db` or `&AppState::read_db`) and
// replies its value from there: a read that waits for the database then
// holds back only its own reply, not the thread that takes the commands,
// which also draws the window.
template <class Read>
void run_blocking_read(AppHandle& app, InvokeRequest request, ConnectionLock AppState::*connection,
                       Read read) {
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, shared, connection, read = std::move(read)]() mutable -> Result<std::string> {
        auto state = BQ_TRY(take_state<AppState>(*handle, *shared, "state"));
        auto guard = BQ_TRY(lock_connection((*state).*connection));
        return json::write(BQ_TRY(read(*guard)));
      },
      [shared](Result<Result<std::string>> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

// Runs `op(db::Connection&) -> Result<Changed<T>>` under the lock of the
// state's `connection`; after releasing it, a non-empty notice is announced
// (sync job when `intent` is kSend, cover refresh, publish) and the value is
// replied.
template <class Op>
void run_change_on(AppHandle& app, InvokeRequest& request, ConnectionLock AppState::*connection,
                   SyncIntent intent, Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  if (intent == SyncIntent::kSend) {
    auto queue = take_state<jobs::JobQueue>(app, request, "queue");
    if (!queue) return reply_error(request, queue.error());
  }
  using R = std::invoke_result_t<Op&, db::Connection&>;
  using T = typename R::value_type::first_type;
  std::optional<R> result;
  {
    auto guard = lock_connection((**state).*connection);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(op(**guard));
  }
  if (!*result) return reply_error(request, result->error());
  auto& [value, batch] = **result;
  if (!change_batch_is_empty(batch)) {
    if (intent == SyncIntent::kSend) detail::send_sync_intent(app);
    publish_app_changes(app, std::move(batch));
  }
  detail::reply_ok<T>(request, value);
}

// run_change_on the main connection.
template <class Op>
void run_change(AppHandle& app, InvokeRequest& request, SyncIntent intent, Op&& op) {
  run_change_on(app, request, &AppState::main_db, intent, std::forward<Op>(op));
}

// Runs `body(AppHandle&, InvokeRequest&)`, a flow that replies itself, on
// the state's reader queue (AppState::reader_writes): after the reader's
// earlier saves and before its later ones, on the blocking pool, so that a
// save that waits for the database holds back no other command. A body
// that uses the database takes AppState::reader_writes_db.
template <class Body>
void run_in_reader_queue(AppHandle& app, InvokeRequest request, Body body) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  (*state)->reader_writes.post(
      [handle, shared, body = std::move(body)]() mutable { body(*handle, *shared); },
      [shared](std::optional<std::string> failure) {
        if (failure) reply_error(*shared, *failure);
      });
}

// run_change on the reader queue and its connection.
template <class Op>
void run_queued_change(AppHandle& app, InvokeRequest request, SyncIntent intent, Op op) {
  run_in_reader_queue(app, std::move(request),
                      [intent, op = std::move(op)](AppHandle& a, InvokeRequest& r) mutable {
                        run_change_on(a, r, &AppState::reader_writes_db, intent, op);
                      });
}

}  // namespace bq::app::commands
