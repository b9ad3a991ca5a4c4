// Building the full-text index of 1,000 generated Chinese books (24 chunks
// of about 500 characters each, the books of bq_chinese_phrase_search_bench)
// through the index operation the index worker calls for each book, with
// the compaction that ends a worker run and without the pause the queue
// keeps between jobs; beside it SQLite FTS5's trigram tokenizer building
// from the same chunks through Python's sqlite3 (fts5_trigram_build.py).
// The books are written by WRITERS threads side by side (default: one per
// shard of the index, each writing the books of its shard in turn); 1
// writes them one after the other. With `worker` after WRITERS they are
// written as the index worker's lanes write them: four times WRITERS books
// in turn on WRITERS threads, the next ones once all of them are done, as
// one batch of writes (the batch's books of one shard written as one run).
// Both sides run in turns, the order swapped each round; each round prints
// both figures in seconds and seconds per MB of chunk text, their ratio (ours
// ÷ theirs), the processor time each side spent and its ratio, and the cost
// per MB of ours for each hundred books in turn, which shows how it grows
// with the index; the last lines give the medians. Each round also gives the
// engine's floor: the same Xapian documents (the same terms and stored data;
// the character pairs, which the index keeps in pair postings files of its
// own, are counted but not written) made on one thread and written as one new
// database per book with one commit each, without the merges, the compaction
// and the readers: what writing these documents to Xapian costs at the least.
// (One database for all books costs several times more: Xapian's commits grow
// with the database they change.)
//
//   bq_chinese_index_build_bench [ROUNDS] [WORK_DIR] [BOOKS] [WRITERS] [worker]
//
// ROUNDS defaults to 3; WORK_DIR (default: a new folder under TMPDIR or
// /tmp) holds both indexes while they are built; BOOKS (default 1,000)
// takes only the first books, for a quicker look.
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/open_search_index.h"
#include "core/search/search_index_store.h"
#include "testing/search/generated_books.h"

namespace {

namespace fs = std::filesystem;
using namespace bq::search;

constexpr int kBooks = 1000;
constexpr int kChunksPerBook = 24;
constexpr size_t kCharsPerChunk = 500;

struct Books {
  std::vector<std::vector<SearchIndexDocument>> books;
  uint64_t text_bytes = 0;
};

// The same seed and draws as the phrase search benchmark, so both build the
// same text.
Books generate(const fs::path& chunks_path, int count) {
  Books out;
  std::ofstream chunks(chunks_path, std::ios::binary);
  std::mt19937 rng(2026);
  for (int b = 0; b < count; ++b) {
    std::string phrase;
    auto docs = testing::generated_chinese_book(b, kChunksPerBook, kCharsPerChunk, rng, phrase);
    for (const auto& d : docs) {
      chunks << fmt::format("{}\t{}\t{}\t{}\n", d.book_uuid, d.section_index, d.chunk_index,
                            d.content);
      out.text_bytes += d.content.size();
    }
    out.books.push_back(std::move(docs));
  }
  return out;
}

// The processor seconds (user and system) of this process's threads, or of
// its ended children: the work each side did, whatever the wall time.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The books of a batch for each lane, as the index worker takes them.
constexpr size_t kWorkerBatchBooksPerLane = 4;

// Books to a slice of the build whose cost per MB is printed: how it grows
// with the index shows what each commit pays for the size of the index.
constexpr size_t kBooksPerSlice = 100;

// Ours: one index operation per book, as the worker's attempts make them,
// by `writers` threads (books of one shard on one thread), then the sync
// and the compaction that end the worker's run. `slices` gets the seconds
// per MB of each run of kBooksPerSlice books, counted as they are done.
// The index is left in `dir`: the caller removes it once the processor
// time is read, as FTS5's database is removed outside its process's time.
// The compaction that ends a build: its time, the processor time of the
// process meanwhile, what is resident when it starts and the peak of the
// process's resident memory during it alone (the peak is set back then).
// After it, with the index still open and the heap it let go of given
// back, what is resident and how much of that is private dirty (the
// process's own heap and writing, not the files' pages it reads).
struct CompactionFigures {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;
  double start_mb = 0;
  double open_mb = 0;
  double open_dirty_mb = 0;
};

// A line of a file of /proc/self in MB: of "status" ("VmHWM", "VmRSS") or
// "smaps_rollup" ("Rss", "Private_Dirty").
double proc_mb(std::string_view file, std::string_view name) {
  std::ifstream in(fmt::format("/proc/self/{}", file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stod(line.substr(name.size() + 1)) / 1024.0;
  }
  return 0;
}

double build_ours(const Books& books, const fs::path& dir, size_t writers, bool as_worker,
                  std::vector<double>& slices, CompactionFigures& compaction) {
  fs::remove_all(dir);
  slices.clear();
  const auto start = std::chrono::steady_clock::now();
  {
    auto handle = create_search_index_handle(dir / ".fulltext_index");
    std::vector<std::vector<size_t>> lanes(writers);
    for (size_t b = 0; b < books.books.size(); ++b) {
      const size_t shard = shard_of_book(books.books[b].front().book_uuid, kSearchIndexShards);
      lanes[as_worker ? b % writers : shard % writers].push_back(b);
    }
    std::mutex progress;
    auto slice_start = start;
    uint64_t slice_bytes = 0;
    size_t done = 0;
    const auto write_book = [&](size_t b) {
      const auto& docs = books.books[b];
      if (auto st = index_book_search_documents(*handle, docs.front().book_uuid, docs,
                                                WriteSync::kDeferred);
          !st) {
        fmt::print(stderr, "indexing failed: {}\n", st.error().chain());
        std::exit(1);
      }
      std::lock_guard<std::mutex> lock(progress);
      for (const auto& d : docs) slice_bytes += d.content.size();
      if (++done % kBooksPerSlice == 0 || done == books.books.size()) {
        slices.push_back(seconds_since(slice_start) / (static_cast<double>(slice_bytes) / 1e6));
        slice_start = std::chrono::steady_clock::now();
        slice_bytes = 0;
      }
    };
    const auto write_lane = [&](const std::vector<size_t>& lane) {
      for (const size_t b : lane) write_book(b);
    };
    if (as_worker) {
      const size_t per_batch = writers * kWorkerBatchBooksPerLane;
      for (size_t first = 0; first < books.books.size(); first += per_batch) {
        const size_t end = std::min(books.books.size(), first + per_batch);
        BookWriteBatch batch(end - first, [&](size_t k) { write_book(first + k); });
        std::vector<std::thread> threads;
        for (size_t t = 1; t < std::min(writers, end - first); ++t)
          threads.emplace_back([&] { batch.serve(); });
        batch.serve();
        for (auto& t : threads) t.join();
      }
    } else {
      std::vector<std::thread> threads;
      for (size_t w = 1; w < writers; ++w) threads.emplace_back(write_lane, std::cref(lanes[w]));
      write_lane(lanes[0]);
      for (auto& t : threads) t.join();
    }
    if (auto st = sync_search_index(*handle); !st) {
      fmt::print(stderr, "sync failed: {}\n", st.error().chain());
      std::exit(1);
    }
    // The heap the build let go of goes back to the system first, so that
    // the peak counts what the compaction takes, not what it reuses.
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    compaction.start_mb = proc_mb("status", "VmRSS");
    const double compaction_cpu = cpu_seconds(RUSAGE_SELF);
    const auto compaction_start = std::chrono::steady_clock::now();
    if (auto c = compact_search_index_if_due(*handle); !c) {
      fmt::print(stderr, "compaction failed: {}\n", c.error().chain());
      std::exit(1);
    }
    compaction.seconds = seconds_since(compaction_start);
    compaction.cpu_seconds = cpu_seconds(RUSAGE_SELF) - compaction_cpu;
    compaction.peak_mb = proc_mb("status", "VmHWM");
    ::malloc_trim(0);
    compaction.open_mb = proc_mb("smaps_rollup", "Rss");
    compaction.open_dirty_mb = proc_mb("smaps_rollup", "Private_Dirty");
  }
  return seconds_since(start);
}

// The engine's floor: each document made from its stored fields by the
// index's own tokenizers, as the index writes it, and each book written on
// this thread as a new database of its own. Returns the seconds.
double build_engine_floor(const Books& books, const fs::path& dir) {
  fs::remove_all(dir);
  double s = 0;
  {
    auto handle = create_search_index_handle(dir / ".fulltext_index");
    std::shared_ptr<OpenSearchIndex> index;
    if (auto guard = lock_search_index(*handle); guard && (*guard)->index) index = (*guard)->index;
    if (!index) {
      fmt::print(stderr, "the index did not open\n");
      std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t b = 0; b < books.books.size(); ++b) {
      Xapian::WritableDatabase db((dir / fmt::format("book-{}", b)).string(),
                                  Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
      for (const auto& d : books.books[b])
        db.add_document(rebuild_search_document(*index, encode_stored_fields(d)).document());
      db.commit();
      db.close();
    }
    s = seconds_since(start);
  }
  fs::remove_all(dir);
  return s;
}

double build_fts5(const fs::path& chunks, const fs::path& db) {
  fs::remove(db);
  const std::string command = fmt::format("python3 '{}/fts5_trigram_build.py' '{}' '{}'",
                                          BQ_BENCH_SOURCE_DIR, chunks.string(), db.string());
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  fs::remove(db);
  char* end = nullptr;
  const double s = std::strtod(out.c_str(), &end);
  if (end == out.c_str()) {
    fmt::print(stderr, "fts5_trigram_build.py gave no figure: {}\n", out);
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path work;
  bool owned = false;
  if (argc > 2) {
    work = argv[2];
    fs::create_directories(work);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        fmt::format("{}/bq-chinese-index-build-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    work = ::mkdtemp(pattern.data());
    owned = true;
  }
  const int count = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kBooks) : kBooks;
  const size_t writers =
      argc > 4 ? static_cast<size_t>(std::clamp(std::atoi(argv[4]), 1, 64)) : kSearchIndexShards;
  const bool as_worker = argc > 5 && std::string_view(argv[5]) == "worker";
  const fs::path chunks = work / "chunks.tsv";
  const Books books = generate(chunks, count);
  const double mb = static_cast<double>(books.text_bytes) / 1e6;
  fmt::print("{} books, {} chunks, {:.1f} MB of chunk text, {} writers{}, {} shards\n", count,
             count * kChunksPerBook, mb, writers, as_worker ? " as the index worker's lanes" : "",
             kSearchIndexShards);
  std::vector<double> ours, theirs, ratios, cpu_ratios, slices, floors;
  for (int r = 0; r < rounds; ++r) {
    double o = 0, t = 0, o_cpu = 0, t_cpu = 0;
    CompactionFigures compaction;
    const auto ours_round = [&] {
      const double cpu = cpu_seconds(RUSAGE_SELF);
      o = build_ours(books, work / "ours", writers, as_worker, slices, compaction);
      o_cpu = cpu_seconds(RUSAGE_SELF) - cpu;
      fs::remove_all(work / "ours");
    };
    const auto theirs_round = [&] {
      const double cpu = cpu_seconds(RUSAGE_CHILDREN);
      t = build_fts5(chunks, work / "fts5_trigram.db");
      t_cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu;
    };
    if (r % 2 == 0) {
      ours_round();
      theirs_round();
    } else {
      theirs_round();
      ours_round();
    }
    const double f_cpu = cpu_seconds(RUSAGE_SELF);
    const double f = build_engine_floor(books, work / "floor");
    const double floor_cpu = cpu_seconds(RUSAGE_SELF) - f_cpu;
    floors.push_back(f);
    ours.push_back(o);
    theirs.push_back(t);
    ratios.push_back(o / t);
    cpu_ratios.push_back(o_cpu / t_cpu);
    fmt::print(
        "round {}: ours {:.2f} s ({:.3f} s/MB), FTS5 trigram {:.2f} s ({:.3f} s/MB), "
        "ratio {:.2f}; processor time ours {:.2f} s, FTS5 {:.2f} s, ratio {:.2f}\n",
        r + 1, o, o / mb, t, t / mb, o / t, o_cpu, t_cpu, o_cpu / t_cpu);
    fmt::print(
        "round {}: the engine's floor (one thread, a database per book) {:.2f} s, "
        "processor time {:.1f} s, {:.2f}x FTS5's\n",
        r + 1, f, floor_cpu, floor_cpu / t_cpu);
    fmt::print(
        "round {}: ours, the compaction {:.3f} s, processor time {:.3f} s, resident {:.1f} MB "
        "at its start, {:.1f} MB at its peak\n",
        r + 1, compaction.seconds, compaction.cpu_seconds, compaction.start_mb, compaction.peak_mb);
    fmt::print(
        "round {}: ours, the index open after the compaction: resident {:.1f} MB, private dirty "
        "{:.1f} MB\n",
        r + 1, compaction.open_mb, compaction.open_dirty_mb);
    std::string per_slice;
    for (const double v : slices) per_slice += fmt::format(" {:.2f}", v);
    fmt::print(
        "round {}: ours, s/MB of each {} books indexed in turn, before the sync and "
        "compaction:{}\n",
        r + 1, kBooksPerSlice, per_slice);
    std::fflush(stdout);
  }
  fmt::print(
      "median: ours {:.2f} s ({:.3f} s/MB), FTS5 trigram {:.2f} s ({:.3f} s/MB), "
      "ratio {:.2f} (median of the rounds' ratios)\n",
      median(ours), median(ours) / mb, median(theirs), median(theirs) / mb, median(ratios));
  fmt::print("median: processor time ratio {:.2f} (median of the rounds' ratios)\n",
             median(cpu_ratios));
  fmt::print("median: the engine's floor {:.2f} s ({:.3f} s/MB)\n", median(floors),
             median(floors) / mb);
  if (owned) fs::remove_all(work);
  return 0;
}
