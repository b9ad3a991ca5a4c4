// Awaiting a body of the runtime's blocking pool from a coroutine on an
// asio executor: the coroutine is suspended while the body runs, so no I/O
// thread waits for file or lock work, and it resumes on its own executor.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/runtime/runtime.h"

namespace bq::app::runtime {

// The body's value, or nothing when the body threw or never ran because the
// runtime had stopped. `runtime` must outlive the wait.
//
// Pass a named body (`co_await await_blocking(runtime, std::move(body))`):
// g++ 12 destroys a lambda temporary with captures twice when it is built
// inside the co_await expression.
template <class F, class T = std::invoke_result_t<F&>>
boost::asio::awaitable<std::optional<T>> await_blocking(Runtime& runtime, F body) {
  namespace asio = boost::asio;
  auto initiation = [&runtime](auto handler, F body) {
    using Handler = decltype(handler);
    auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
    struct Job {
      Handler handler;
      decltype(guard) work;
      F body;
      std::optional<T> value;
    };
    auto job =
        std::make_shared<Job>(Job{std::move(handler), std::move(guard), std::move(body), {}});
    runtime.post_blocking([job] { job->value.emplace(job->body()); },
                          [job](std::optional<std::string> failure) {
                            if (failure) job->value.reset();
                            asio::post(job->work.get_executor(), [job] {
                              auto handler = std::move(job->handler);
                              job->work.reset();
                              std::move(handler)(std::move(job->value));
                            });
                          });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
      std::move(initiation), asio::use_awaitable, std::move(body));
}

}  // namespace bq::app::runtime
