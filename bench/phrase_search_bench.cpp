// Phrase search over 1,000 generated books (24 chunks of about 500
// characters each), side by side with SQLite FTS5 over the same chunks
// through Python's sqlite3 (fts5_phrase.py), in one run: the p50, p95 and
// p99 of both, and their ratios (ours ÷ theirs). Built twice: with
// BQ_PHRASE_CHINESE the books are Chinese (words of the segmenter's
// dictionary drawn by their frequency, phrases of two to five words) and
// FTS5 uses its trigram tokenizer; without, they are English-like (the
// words of the search benchmark, phrases of two neighbouring words) and
// FTS5 uses `porter unicode61`. FTS5's phrase query finds only the chunks
// holding the phrase, fewer than our 20 hits; BM_Fts5Filled also gives FTS5
// with its answer topped up to 20 by the phrase's parts, the same count of
// hits (fts5_phrase.py --filled). The trigram tokenizer's parts cannot top
// up a short phrase: BM_PhraseSearchAsFts5 asks ours for as many hits as
// that answer gave each phrase, the same question again.
//
// Each side also gives the processor time it spent per query (all of its
// threads, user and system, over the measured rounds), and the FTS5 sides
// the ratio of ours to theirs: the work a query costs, from which a busy
// machine's share of cores makes the wall time, and which moves far less
// with the machine's load than the wall time does.
//
// BQ_SEARCH_BENCH_DIR names a directory that keeps both indexes between
// runs: they are built there once and only read by later runs.
// BQ_SEARCH_BENCH_ADDED=N writes the last N books after the index is
// compacted, as books a user adds stand beside it in runs until the next
// compaction; the index worker's step at the end of a run of indexing then
// merges them as it does in the program. Its digests must be the compacted
// index's. With BQ_SEARCH_BENCH_STANDING=1 as well, that step is left out:
// the searches meet each shard's runs as a library being indexed leaves
// them (a run per book written, merged in tiers), as a search made during
// indexing does.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/query_engine.h"
#include "core/search/search_index_store.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

#ifdef BQ_PHRASE_CHINESE
constexpr bool kChinese = true;
constexpr const char* kFolder = "chinese_phrases";
constexpr const char* kFts5Tokenizer = "trigram";
#else
constexpr bool kChinese = false;
constexpr const char* kFolder = "english_phrases";
constexpr const char* kFts5Tokenizer = "porter unicode61";
#endif

constexpr int kBooks = 1000;
constexpr int kChunksPerBook = 24;
constexpr size_t kCharsPerChunk = 500;
// Every phrase is asked this many times on each side.
constexpr int kRounds = 5;

struct PhraseLibrary {
  std::filesystem::path root;
  std::shared_ptr<SearchIndexHandle> handle;
  std::vector<std::string> phrases;
  std::optional<std::filesystem::path> kept;
  double build_seconds = 0;

  PhraseLibrary() {
    // The last this many books are added after the compaction, as a user's
    // new books stand beside the index in runs until the next one.
    int added = 0;
    if (const char* n = std::getenv("BQ_SEARCH_BENCH_ADDED"); n && *n)
      added = std::clamp(std::atoi(n), 0, kBooks);
    const char* standing_env = std::getenv("BQ_SEARCH_BENCH_STANDING");
    const bool standing = added > 0 && standing_env && std::string_view(standing_env) == "1";
    if (const char* dir = std::getenv("BQ_SEARCH_BENCH_DIR"); dir && *dir) kept = dir;
    if (kept) {
      root = *kept / kFolder;
      std::filesystem::create_directories(root);
    } else {
      char pattern[] = "/tmp/bq-phrase-bench-XXXXXX";
      root = ::mkdtemp(pattern);
    }
    const bool reuse = kept && std::filesystem::exists(root / "built");
    handle = create_search_index_handle(root / ".fulltext_index");
    std::ofstream chunks(root / "chunks.tsv", std::ios::binary);
    std::mt19937 rng(2026);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBooks; ++b) {
      std::string phrase;
      auto docs =
          kChinese
              ? testing::generated_chinese_book(b, kChunksPerBook, kCharsPerChunk, rng, phrase)
              : testing::generated_english_book(b, kChunksPerBook, kCharsPerChunk, rng, phrase);
      // Every fifth book gives a phrase: 200 in all.
      if (b % 5 == 0 && !phrase.empty()) phrases.push_back(phrase);
      for (const auto& d : docs)
        chunks << fmt::format("{}\t{}\t{}\t{}\n", d.book_uuid, d.section_index, d.chunk_index,
                              d.content);
      if (!reuse && b == kBooks - added) (void)compact_search_index_if_due(*handle);
      if (!reuse) (void)index_book_search_documents(*handle, docs.front().book_uuid, docs);
    }
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // As the index worker does when a run of indexing ends: with books
    // added, their runs are merged, too few to compact for.
    if (!reuse && !standing) (void)compact_search_index_if_due(*handle);
    std::ofstream queries(root / "queries.txt", std::ios::binary);
    for (const auto& p : phrases) queries << p << '\n';
    if (kept && !reuse) std::ofstream(root / "built") << "1\n";
  }
  ~PhraseLibrary() {
    handle.reset();
    if (!kept) std::filesystem::remove_all(root);
  }
};

PhraseLibrary& library() {
  static PhraseLibrary lib;
  return lib;
}

// The processor seconds (user and system) of every thread of this process.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double percentile(std::vector<double> ms, size_t per_cent) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * per_cent / 100)];
}

// One side's figures over the measured rounds.
struct Figures {
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  double cpu_ms = 0;
  double hits_per_query = 0;
};

// Ours, and FTS5's topped-up answer, kept for the ratios.
Figures ours;
Figures fts5_filled;

// Our search asked every phrase, the phrase at k for `limits[k]` hits:
// one round unmeasured, as on the FTS5 side, then kRounds measured. It is
// asked as the library's results and the reader's search list ask it: each
// hit with its snippet, marked terms and locator, without the expanded
// context, which neither shows. The digest below is of whole hits, that
// context included.
Figures measure_ours(PhraseLibrary& lib, const std::vector<uint32_t>& limits) {
  std::vector<double> ms;
  TextSearchRequest r;
  r.with_expanded_context = false;
  for (size_t k = 0; k < lib.phrases.size(); ++k) {
    r.query = lib.phrases[k];
    r.limit = limits[k];
    benchmark::DoNotOptimize(search_text_chunks(*lib.handle, r));
  }
  size_t hits = 0;
  const double cpu_start = process_cpu_seconds();
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < lib.phrases.size(); ++k) {
      r.query = lib.phrases[k];
      r.limit = limits[k];
      const auto start = std::chrono::steady_clock::now();
      auto found = search_text_chunks(*lib.handle, r);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (found) hits += found->size();
    }
  }
  Figures f;
  f.cpu_ms = (process_cpu_seconds() - cpu_start) * 1000 / static_cast<double>(ms.size());
  f.p50 = percentile(ms, 50);
  f.p95 = percentile(ms, 95);
  f.p99 = percentile(ms, 99);
  f.hits_per_query = static_cast<double>(hits) / static_cast<double>(ms.size());
  return f;
}

void report(benchmark::State& state, const Figures& f) {
  state.counters["p50_ms"] = f.p50;
  state.counters["p95_ms"] = f.p95;
  state.counters["p99_ms"] = f.p99;
  state.counters["cpu_ms_per_query"] = f.cpu_ms;
  state.counters["hits_per_query"] = f.hits_per_query;
}

// The ratios of `mine` to `theirs` (ours ÷ FTS5's).
void report_ratios(benchmark::State& state, const Figures& mine, const Figures& theirs) {
  if (mine.cpu_ms > 0 && theirs.cpu_ms > 0)
    state.counters["ratio_cpu"] = mine.cpu_ms / theirs.cpu_ms;
  if (mine.p50 > 0 && theirs.p50 > 0) {
    state.counters["ratio_p50"] = mine.p50 / theirs.p50;
    state.counters["ratio_p95"] = mine.p95 / theirs.p95;
    state.counters["ratio_p99"] = mine.p99 / theirs.p99;
  }
}

void BM_PhraseSearch(benchmark::State& state) {
  PhraseLibrary& lib = library();
  for (auto _ : state) ours = measure_ours(lib, std::vector<uint32_t>(lib.phrases.size(), 20));
  report(state, ours);
  state.counters["phrases"] = static_cast<double>(lib.phrases.size());
  state.counters["build_s"] = lib.build_seconds;
}
BENCHMARK(BM_PhraseSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

// FTS5's side, by fts5_phrase.py: the phrase's own chunks alone or, with
// `filled`, topped up to the 20 passages our search gives.
void fts5_side(benchmark::State& state, bool filled) {
  PhraseLibrary& lib = library();
  const std::string command = fmt::format(
      "python3 '{}/fts5_phrase.py' '{}' '{}' '{}' {} '{}'{}", BQ_BENCH_SOURCE_DIR,
      (lib.root / "chunks.tsv").string(), (lib.root / "queries.txt").string(),
      (lib.root / "fts5.db").string(), kRounds, kFts5Tokenizer,
      filled ? fmt::format(" --filled '--counts={}'", (lib.root / "fts5_counts.txt").string())
             : "");
  nlohmann::json reply;
  for (auto _ : state) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    reply = nlohmann::json::parse(out, nullptr, false);
  }
  if (!reply.is_object()) {
    state.SkipWithError("fts5_phrase.py gave no figures");
    return;
  }
  Figures theirs;
  theirs.p50 = reply["p50_ms"].get<double>();
  theirs.p95 = reply["p95_ms"].get<double>();
  theirs.p99 = reply["p99_ms"].get<double>();
  theirs.cpu_ms = reply["cpu_ms_per_query"].get<double>();
  theirs.hits_per_query = reply["hits_per_query"].get<double>();
  report(state, theirs);
  state.counters["build_s"] = reply["build_s"].get<double>();
  report_ratios(state, ours, theirs);
  if (filled) fts5_filled = theirs;
  state.SetLabel(kFts5Tokenizer);
}

void BM_Fts5Phrase(benchmark::State& state) { fts5_side(state, false); }
BENCHMARK(BM_Fts5Phrase)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Fts5Filled(benchmark::State& state) { fts5_side(state, true); }
BENCHMARK(BM_Fts5Filled)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ours asked each phrase for as many hits as FTS5's topped-up answer gave it
// (at least one), the same question as FTS5's where its parts cannot fill 20
// (the trigram tokenizer's, for short phrases); the ratios are to that
// answer's figures.
void BM_PhraseSearchAsFts5(benchmark::State& state) {
  PhraseLibrary& lib = library();
  std::vector<uint32_t> limits;
  std::ifstream counts(lib.root / "fts5_counts.txt");
  for (uint32_t n; limits.size() < lib.phrases.size() && counts >> n;)
    limits.push_back(std::max<uint32_t>(n, 1));
  if (limits.size() != lib.phrases.size()) {
    state.SkipWithError("no counts of FTS5's hits (BM_Fts5Filled writes them)");
    return;
  }
  Figures mine;
  for (auto _ : state) mine = measure_ours(lib, limits);
  report(state, mine);
  report_ratios(state, mine, fts5_filled);
}
BENCHMARK(BM_PhraseSearchAsFts5)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every phrase once; the label is the digest of all their hits, which a
// faster search must leave unchanged.
void BM_PhraseDigest(benchmark::State& state) {
  PhraseLibrary& lib = library();
  std::string digest;
  for (auto _ : state) digest = testing::queries_digest(*lib.handle, lib.phrases);
  state.SetLabel(digest);
}
BENCHMARK(BM_PhraseDigest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace bq::search

BENCHMARK_MAIN();
