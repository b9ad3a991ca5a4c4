// The frame of an asynchronous command whose body runs on the runtime's
// blocking pool: the body's value is replied as JSON, its error as text.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/ipc/app_handle.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/invoke_request.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/json/record.h"

namespace bq::app::commands {

// `body(AppHandle&, const InvokeRequest&) -> Result<T>` runs on the
// blocking pool; the value is written by the canonical writer.
template <class Body>
void reply_from_blocking_pool(AppHandle& app, InvokeRequest request, Body body) {
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, shared, body = std::move(body)]() -> Result<std::string> {
        auto value = BQ_TRY(body(*handle, *shared));
        return json::write(value);
      },
      [shared](Result<Result<std::string>> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

// Runs `op(db::Connection&)` with the second library connection of
// AppState locked: the connection of the read bodies.
template <class Op>
auto with_read_connection(AppHandle& app, const InvokeRequest& request, Op&& op)
    -> decltype(op(std::declval<db::Connection&>())) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto guard = BQ_TRY(lock_connection(state->read_db));
  return op(*guard);
}

}  // namespace bq::app::commands
