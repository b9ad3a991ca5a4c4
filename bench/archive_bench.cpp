// Throughput of opening and materialising archives. Not a test; run by hand:
//   bq_archive_bench [--benchmark_filter=...]
// Deflate64 figures need 7z (p7zip-full) to build the archive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "formats/archive/archive.h"
#include "testing/archive/zip_writer.h"

namespace ar = bq::formats::archive;
namespace at = bq::formats::archive::testing;

namespace {

// The seed is fixed and the standard defines mt19937's sequence, so the text is the same in every
// run. The loop may overshoot within its last word; the resize cuts that back to exactly n bytes.
at::Bytes book_text(std::size_t n) {
  std::mt19937 rng(1);
  const char* words[] = {"quay ", "brindle ", "reader ",  "chapter ", "the ",
                         "of ",   "and\n",    "lantern ", "harbour ", "evening "};
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += words[rng() % 10];
  s.resize(n);
  return at::to_bytes(s);
}

// Members are built in the order declared, so dir and the 32 MiB text are ready when the
// constructor body writes the archives, and dir is destroyed after the paths into it.
struct Fixture {
  at::TempDir dir;
  std::filesystem::path many;
  std::filesystem::path big;
  std::filesystem::path deflate64;
  at::Bytes text = book_text(32 << 20);

  Fixture() {
    at::ZipWriter w;
    // Ten thousand tiny entries, so that opening this archive is a matter of its directory and
    // hardly of its data.
    for (int i = 0; i < 10'000; ++i)
      w.add_deflated("OEBPS/text/ch" + std::to_string(i) + ".xhtml", "<p>x</p>");
    many = dir.write("many.zip", w.finish().bytes);
    at::ZipWriterEntry stored;
    stored.name = "stored.txt";
    stored.data = text;
    // A copy with the same data, so both entries materialise to the same number of bytes; 8 is the
    // ZIP method number for deflate.
    at::ZipWriterEntry deflated = stored;
    deflated.name = "deflate.txt";
    deflated.method = 8;
    big = dir.write("big.zip", at::ZipWriter().add(stored).add(deflated).finish().bytes);
    at::write_file(dir.path() / "deflate64.txt", text);
    // 7z packs files, hence the text written to disk first. The && makes the exit status cover the
    // cd as well.
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && 7z a -tzip -mm=Deflate64 d64.zip deflate64.txt >/dev/null 2>&1";
    // On failure deflate64 stays an empty path, which materialize() takes as the sign to skip.
    if (std::system(cmd.c_str()) == 0) deflate64 = dir.path() / "d64.zip";
  }
};

// Built at the first call and then shared. Callers fetch their path before the timing loop, so
// building the archives is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenTenThousandEntries(benchmark::State& state) {
  const std::filesystem::path path = fixture().many;
  for (auto _ : state) {
    auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, true);
    if (!index) state.SkipWithError(index.error().with_code_prefix().display().c_str());
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_OpenTenThousandEntries)->Unit(benchmark::kMillisecond);

// Opens the archive and finds the entry once, outside the loop, so that only materialising is
// timed. The archive must hold an entry called name, since the lookup's result is used directly.
void materialize(benchmark::State& state, const std::filesystem::path& path, const char* name) {
  if (path.empty()) {
    state.SkipWithError("7z is not installed");
    return;
  }
  auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, true);
  if (!index) {
    state.SkipWithError(index.error().with_code_prefix().display().c_str());
    return;
  }
  const ar::ArchiveEntry* entry = ar::find_entry_by_name(*index, name);
  for (auto _ : state) {
    auto n = ar::materialize_entry_cancellable(*index, entry->index, nullptr, nullptr);
    if (!n) state.SkipWithError(n.error().with_code_prefix().display().c_str());
    benchmark::DoNotOptimize(n);
  }
  // Counts the bytes produced, not the compressed ones read: 10 iterations over a 32 MiB entry
  // make 335,544,320 bytes, which keeps the methods comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->uncompressed_size));
}

void BM_MaterializeStored(benchmark::State& state) {
  materialize(state, fixture().big, "stored.txt");
}
void BM_MaterializeDeflate(benchmark::State& state) {
  materialize(state, fixture().big, "deflate.txt");
}
void BM_MaterializeDeflate64(benchmark::State& state) {
  materialize(state, fixture().deflate64, "deflate64.txt");
}
BENCHMARK(BM_MaterializeStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaterializeDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaterializeDeflate64)->Unit(benchmark::kMillisecond);

// The first entry of the archive named by BQ_BENCH_ZIP, to compare with
// other tools on the same file.
void BM_MaterializeExternal(benchmark::State& state) {
  const char* path = std::getenv("BQ_BENCH_ZIP");
  if (path == nullptr) {
    state.SkipWithError("BQ_BENCH_ZIP is not set");
    return;
  }
  auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, false);
  // An archive without entries is skipped too, because front() needs at least one.
  if (!index || index->entries().empty()) {
    state.SkipWithError("cannot open BQ_BENCH_ZIP");
    return;
  }
  // materialize() opens the file again for itself; this index must live until it returns, as the
  // name points into it.
  materialize(state, path, index->entries().front().name.c_str());
}
BENCHMARK(BM_MaterializeExternal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
