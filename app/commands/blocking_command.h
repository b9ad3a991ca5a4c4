// Commands whose body runs on the runtime's blocking pool: the body's
// result is replied once it is done.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "app/ipc/command_frame.h"
#include "app/ipc/invoke_request.h"
#include "app/runtime/runtime.h"
#include "core/utils/error.h"

namespace bq::app::commands {

// Runs `body` on the blocking pool and replies with its value or error.
template <class T>
void reply_from_blocking(InvokeRequest request, std::function<Result<T>()> body) {
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  runtime::Runtime::shared().spawn_blocking<Result<T>>(
      std::move(body), [shared](Result<Result<T>> done) {
        if (!done) return reply_error(*shared, done.error());
        reply_result(*shared, *done);
      });
}

}  // namespace bq::app::commands
