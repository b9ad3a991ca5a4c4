// What the shell reads of the reader's web process at each tick of its
// watch (four a second), measured on this process with its threads: while a
// book is shown, its main thread's CPU time and the process's size (what an
// idle reader costs); while a book's scripts run, all its threads' times and
// waits, and the sizes of all the program's web processes, found among the
// machine's processes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shell/web_process_id.h"
#include "app/shell/web_process_memory.h"

namespace {

using namespace bq::app::shell;

// A process with a web process's share of threads, idle.
class Threads {
 public:
  explicit Threads(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
  }
  ~Threads() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

void BM_BookShownTick(benchmark::State& state) {
  Threads threads(24);
  const int pid = static_cast<int>(getpid());
  for (auto _ : state) {
    benchmark::DoNotOptimize(main_thread_cpu(pid));
    benchmark::DoNotOptimize(process_private_mb(pid));
  }
}
BENCHMARK(BM_BookShownTick);

void BM_ScriptsRunningTick(benchmark::State& state) {
  Threads threads(24);
  const int pid = static_cast<int>(getpid());
  for (auto _ : state) {
    benchmark::DoNotOptimize(process_cpu_times(pid));
    for (int web : own_web_processes()) benchmark::DoNotOptimize(process_private_mb(web));
  }
}
BENCHMARK(BM_ScriptsRunningTick);

}  // namespace

BENCHMARK_MAIN();
