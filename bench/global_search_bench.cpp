// The global search over a generated library of 1,000 books (titles,
// authors, tags, 3 highlights and 8 indexed chunks each) and 10,000 notes (a
// fifth of them Chinese, a quarter with an excerpt), built once per process
// in a temporary data directory. Reports the latency of whole global
// searches, as the command runs them, at the command's default limit and at
// 20.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/search/search_index_store.h"
#include "core/services/search/global_search.h"
#include "core/utils/sha256.h"
#include "testing/search/generated_global_library.h"

namespace bq::services::search {
namespace {

constexpr int kBooks = 1000;
constexpr int kNotes = 10000;

struct BenchLibrary {
  std::filesystem::path root;
  db::Connection conn;
  std::shared_ptr<bq::search::SearchIndexHandle> handle;
  std::vector<std::string> queries;
  double build_seconds = 0;

  BenchLibrary() {
    char pattern[] = "/tmp/bq-global-search-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    conn = db::Connection::open(root / "data.db").value();
    (void)db::initialize_library_schema(conn);
    handle = bq::search::create_search_index_handle(root / ".fulltext_index");
    const auto start = std::chrono::steady_clock::now();
    testing::fill_generated_global_library(conn, handle, kBooks, kNotes);
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    queries = testing::generated_global_library_queries(kBooks);
  }
  ~BenchLibrary() {
    handle.reset();
    std::filesystem::remove_all(root);
  }
};

BenchLibrary& library() {
  static BenchLibrary lib;
  return lib;
}

void BM_BuildLibrary(benchmark::State& state) {
  BenchLibrary& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(lib.handle.get());
  state.counters["books"] = kBooks;
  state.counters["notes"] = kNotes;
  state.counters["build_s"] = lib.build_seconds;
}
BENCHMARK(BM_BuildLibrary)->Iterations(1);

void BM_GlobalSearch(benchmark::State& state) {
  BenchLibrary& lib = library();
  const auto limit = static_cast<uint32_t>(state.range(0));
  std::vector<double> ms;
  size_t i = 0, notes = 0, texts = 0;
  for (auto _ : state) {
    GlobalSearchRequest request;
    request.query = lib.queries[i++ % lib.queries.size()];
    request.limit = limit;
    const auto start = std::chrono::steady_clock::now();
    auto result = global_search(lib.conn, *lib.handle, request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (result) {
      notes += result->notes.size();
      texts += result->texts.size();
    }
    benchmark::DoNotOptimize(result);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
  state.counters["notes_per_search"] = static_cast<double>(notes) / ms.size();
  state.counters["texts_per_search"] = static_cast<double>(texts) / ms.size();
}
BENCHMARK(BM_GlobalSearch)->Arg(100)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1000);

// Every query once at the given limit; the label is the digest of the whole
// replies, which a faster search must leave unchanged.
void BM_GlobalSearchDigest(benchmark::State& state) {
  BenchLibrary& lib = library();
  const auto limit = static_cast<uint32_t>(state.range(0));
  std::string digest;
  for (auto _ : state) {
    std::string listing;
    for (const std::string& query : lib.queries) {
      auto result = global_search(lib.conn, *lib.handle, {{}, query, limit});
      listing += result ? json::write(*result) : "failed " + query;
      listing += '\n';
    }
    digest = sha256_hex(listing);
  }
  state.SetLabel(digest);
}
BENCHMARK(BM_GlobalSearchDigest)->Arg(100)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace bq::services::search

BENCHMARK_MAIN();
