// Indexing throughput and query latency of the full-text index over
// generated text: 1,000 books of 40 chunks each (a fifth of them Chinese),
// built once per process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/query_engine.h"
#include "core/search/search_index_store.h"
#include "core/search/stored_data.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

constexpr int kBooks = 1000;
using testing::generated_book;

// Builds or reopens the index in its constructor, and keeps the timings and totals that the
// benchmarks report later.
struct BenchIndex {
  std::filesystem::path root;
  std::shared_ptr<SearchIndexHandle> handle;
  std::vector<std::string> queries;
  double build_seconds = 0;
  double compact_seconds = 0;
  size_t bytes = 0;
  size_t chunks = 0;

  // BQ_SEARCH_BENCH_DIR names a directory that keeps the index between
  // runs: it is built there once and only read by later runs.
  std::optional<std::filesystem::path> kept;

  BenchIndex() {
    // An empty variable counts as unset, and the index then goes to a temporary directory.
    if (const char* dir = std::getenv("BQ_SEARCH_BENCH_DIR"); dir && *dir) kept = dir;
    if (kept) {
      root = *kept;
      std::filesystem::create_directories(root);
    } else {
      // `mkdtemp` writes the final name over the X characters, so the pattern must be a writable
      // array.
      char pattern[] = "/tmp/bq-search-bench-XXXXXX";
      root = ::mkdtemp(pattern);
    }
    // The marker is written only after indexing and compaction. A build that was cut short leaves
    // none, and the next run indexes again.
    const std::filesystem::path built = root / "built";
    const bool reuse = kept && std::filesystem::exists(built);
    handle = create_search_index_handle(root / ".fulltext_index");
    // Text and queries draw from separate generators, so choosing queries does not change the
    // books. The fixed seeds give the same of both in every process.
    std::mt19937 rng(42);
    std::mt19937 pick(99);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBooks; ++b) {
      // The text is generated even when the index is reused, because the queries and the totals
      // come from it.
      auto docs = generated_book(b, rng);
      for (const auto& d : docs) bytes += d.content.size();
      chunks += docs.size();
      // Queries taken from the text: words, phrases and passages.
      if (b % 10 == 0) queries.push_back(testing::query_from_book(docs, b, pick));
      if (!reuse) (void)index_book_search_documents(*handle, docs.front().book_uuid, docs);
    }
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The maintenance step the index worker takes after a run of indexing.
    if (!reuse) {
      const auto compact_start = std::chrono::steady_clock::now();
      auto compacted = compact_search_index_if_due(*handle);
      compact_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - compact_start).count();
      // An index that was not compacted is reported with its reason or error, and the benchmarks
      // go on with it as it is.
      if (!compacted || !compacted->compacted) {
        fmt::print(stderr, "search bench: index not compacted: {}\n",
                   compacted ? compacted->skipped : compacted.error().chain());
      }
    }
    if (kept && !reuse) std::ofstream(built) << "1\n";
    // With one query from every tenth book, these 20 words and the two fixed queries, the list has
    // 100 + 20 + 2 = 122 entries.
    for (int i = 0; i < 20; ++i) queries.push_back(testing::common_english_word(pick));
    queries.push_back("的");
    queries.push_back("QUICK Brown");
  }
  ~BenchIndex() {
    // The handle is released before the directory under it is removed.
    handle.reset();
    if (!kept) std::filesystem::remove_all(root);
  }
};

BenchIndex& bench_index() {
  // The first benchmark to call this pays for the build, before its own timed loop.
  static BenchIndex index;
  return index;
}

void BM_BuildLibraryIndex(benchmark::State& state) {
  BenchIndex& index = bench_index();
  // The loop measures nothing of interest: the real figures were taken while the index was built
  // and are reported as counters.
  for (auto _ : state) benchmark::DoNotOptimize(index.handle.get());
  state.counters["books"] = kBooks;
  state.counters["chunks"] = static_cast<double>(index.chunks);
  // Megabytes here are 10^6 bytes of chunk text, and the time leaves out the compaction, which has
  // its own counter.
  state.counters["MB_per_s"] = static_cast<double>(index.bytes) / 1e6 / index.build_seconds;
  state.counters["chunks_per_s"] = static_cast<double>(index.chunks) / index.build_seconds;
  state.counters["build_s"] = index.build_seconds;
  state.counters["compact_s"] = index.compact_seconds;
}
BENCHMARK(BM_BuildLibraryIndex)->Iterations(1);

void BM_IndexOneBook(benchmark::State& state) {
  char pattern[] = "/tmp/bq-search-bench-one-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  auto handle = create_search_index_handle(root / ".fulltext_index");
  std::mt19937 rng(5);
  size_t bytes = 0, chunks = 0;
  int book = 0;
  for (auto _ : state) {
    // Only the indexing is timed, not the making of the text. Every iteration adds a new book, so
    // the index grows as the benchmark runs.
    state.PauseTiming();
    auto docs = generated_book(book++, rng);
    for (const auto& d : docs) bytes += d.content.size();
    chunks += docs.size();
    state.ResumeTiming();
    (void)index_book_search_documents(*handle, docs.front().book_uuid, docs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(chunks));
  handle.reset();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_IndexOneBook)->Unit(benchmark::kMillisecond);

// The floor under BM_IndexOneBook: the same books' documents, with the terms
// and counts our tokenizers gave them, read back from an index and added to
// a fresh one, one book per transaction as the worker does. This is the time
// the index engine itself takes for what we index, with none of ours.
void BM_IndexOneBookEngineOnly(benchmark::State& state) {
  char pattern[] = "/tmp/bq-search-bench-engine-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  constexpr int kBooksShown = 24;
  std::vector<std::vector<Xapian::Document>> books;
  size_t book_bytes = 0;
  {
    // The handle ends with this block, before the shards are opened directly below. Seed 5 is the
    // one BM_IndexOneBook uses, so the books are the same.
    auto handle = create_search_index_handle(root / "source");
    std::mt19937 rng(5);
    for (int b = 0; b < kBooksShown; ++b) {
      auto docs = generated_book(b, rng);
      for (const auto& d : docs) book_bytes += d.content.size();
      (void)index_book_search_documents(*handle, docs.front().book_uuid, docs);
    }
  }
  {
    Xapian::Database source;
    for (size_t k = 0; k < kSearchIndexShards; ++k)
      source.add_database(Xapian::Database((root / "source" / shard_dir_name(k)).string()));
    std::vector<Xapian::Document> all;
    // Document ids start at 1. The combined database interleaves the ids of its shards, so shards
    // of unequal length leave gaps below the last id; those throw and are skipped.
    for (Xapian::docid id = 1; id <= source.get_lastdocid(); ++id) {
      try {
        const Xapian::Document original = source.get_document(id);
        // Xapian documents read their content from the database on demand. Building a copy moves
        // that reading out of the timed loop. Terms keep their counts, but positions are not
        // carried over.
        Xapian::Document copy;
        set_stored_data(copy, stored_data(original));
        for (auto t = original.termlist_begin(); t != original.termlist_end(); ++t)
          copy.add_term(*t, t.get_wdf());
        all.push_back(std::move(copy));
      } catch (const Xapian::DocNotFoundError&) {
      }
    }
    // The documents are cut into equal runs by their place in the list: 24 books of 40 chunks give
    // 960 / 24 = 40 each.
    const size_t per_book = all.size() / kBooksShown;
    for (int b = 0; b < kBooksShown; ++b)
      books.emplace_back(all.begin() + b * per_book, all.begin() + (b + 1) * per_book);
  }
  Xapian::WritableDatabase target((root / "target").string(), Xapian::DB_CREATE_OR_OVERWRITE);
  size_t bytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    // The flushed transaction makes each commit write its book out to disk, so that cost is in
    // every iteration. After 24 iterations the same books come round again, and `add_document`
    // gives them new ids, so the index keeps growing.
    target.begin_transaction(true);
    for (const Xapian::Document& doc : books[next % books.size()]) target.add_document(doc);
    target.commit_transaction();
    // Adds the average size of a book, since the sizes were only summed over all 24.
    bytes += book_bytes / kBooksShown;
    ++next;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  target.close();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_IndexOneBookEngineOnly)->Unit(benchmark::kMillisecond);

void BM_Query(benchmark::State& state) {
  BenchIndex& index = bench_index();
  // Each query is timed on its own, because the library reports a mean and the counters need the
  // spread.
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    TextSearchRequest r;
    // The list is cycled: 2,000 iterations over 122 queries make 16 full rounds and 48 queries
    // more.
    r.query = index.queries[i++ % index.queries.size()];
    r.limit = 20;
    const auto start = std::chrono::steady_clock::now();
    auto hits = search_text_chunks(*index.handle, r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    benchmark::DoNotOptimize(hits);
  }
  std::sort(ms.begin(), ms.end());
  // With 2,000 sorted times, the median is taken at index 1,000 and p99 at index 1,980.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
  state.counters["queries"] = static_cast<double>(index.queries.size());
}
BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond)->Iterations(2000);

// Every query once, as BM_Query asks it; the label is the digest of all
// their hits, which a faster search must leave unchanged.
void BM_QueryDigest(benchmark::State& state) {
  BenchIndex& index = bench_index();
  std::string digest;
  for (auto _ : state) digest = testing::queries_digest(*index.handle, index.queries);
  state.SetLabel(digest);
  state.counters["queries"] = static_cast<double>(index.queries.size());
}
BENCHMARK(BM_QueryDigest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace bq::search

BENCHMARK_MAIN();
