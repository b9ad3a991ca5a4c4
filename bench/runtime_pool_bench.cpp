// The runtime's blocking pool as commands use it: one body and its
// continuation, a burst of bodies that all wait at once, and the first body
// after the pool's threads have ended for idleness (a thread to start).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/runtime/runtime.h"

namespace bq::app::runtime {
namespace {

void wait_done(Runtime& runtime) {
  std::promise<void> done;
  runtime.spawn_blocking<int>([] { return 1; }, [&](Result<int>) { done.set_value(); });
  done.get_future().get();
}

void BM_BlockingRoundTrip(benchmark::State& state) {
  Runtime runtime;
  wait_done(runtime);
  for (auto _ : state) wait_done(runtime);
}
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime();

// `range(0)` bodies that each hold their thread for a millisecond, as
// database reads do, all queued at once.
void BM_BlockingBurst(benchmark::State& state) {
  Runtime runtime;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> left{count};
    std::promise<void> done;
    for (int i = 0; i < count; ++i) {
      runtime.post_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                            [&](std::optional<std::string>) {
                              if (--left == 0) done.set_value();
                            });
    }
    done.get_future().get();
  }
}
BENCHMARK(BM_BlockingBurst)->Arg(8)->Arg(64)->UseRealTime();

// Each round trip starts a thread: the ones before ended while idle.
void BM_BlockingRoundTripAfterIdle(benchmark::State& state) {
  Runtime::Options options;
  options.idle_timeout = std::chrono::milliseconds(1);
  Runtime runtime(options);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    wait_done(runtime);
  }
}
BENCHMARK(BM_BlockingRoundTripAfterIdle)->UseRealTime();

}  // namespace
}  // namespace bq::app::runtime

BENCHMARK_MAIN();
