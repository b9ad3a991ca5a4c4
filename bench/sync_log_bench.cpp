// The remote log's documents at their limits: canonical encode (streamed)
// and decode of a 64 MiB checkpoint with the heap's peak growth during each,
// packing 10,000 notes into sealed transactions, and the false-positive
// rate of the fixed 16,384-bit routing filter at 2,000 and 10,000 books.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/sync/log/documents.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/records/documents.h"

// Heap accounting for the peak counters: every allocation of the process
// goes through these, so the peak over an operation is what it added.
namespace {
// Measures the time and memory cost of handling large log documents. Replaced allocation operators
// keep a running count of live heap bytes and its highest value. The checkpoint benchmarks set the
// peak to the live count before each operation, so the difference afterwards is what the operation
// added at its height. They share one checkpoint that is built on first use, while the packing and
// filter benchmarks make their own input before their loops. Memory taken directly with malloc is
// not counted.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void note_allocation(void* p) {
  if (!p) return;
  // fetch_add returns the value before the addition, so the size is added once more to get the new
  // total. The usable size can exceed the requested one, and it is used here because the delete
  // operator can ask for the same number again.
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak with the current value. The loop ends when this thread has
  // stored its total or another has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t size) {
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
// The array forms forward to the single ones, so each block is counted exactly once.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the block is freed.
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored, because the count was raised by the usable size and must fall by
// the same amount.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace bq::sync;

constexpr size_t kCheckpointBytes = 64ull << 20;

records::CloudFileBackedChangeRecord note(int i, size_t content_bytes) {
  records::CloudFileBackedChangeRecord r;
  r.scope = records::CloudSyncScope::Notes;
  r.entity_type = "note";
  // Starting from 100000000000 keeps the last group at twelve digits without padding.
  r.entity_uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  r.updated_at = 1700000000 + i;
  r.payload.value = {{"uuid", r.entity_uuid},
                     {"title", "Note " + std::to_string(i)},
                     {"content", std::string(content_bytes, 'a' + i % 26)},
                     {"created_at", 1700000000},
                     {"updated_at", 1700000000 + i}};
  return r;
}

// A checkpoint of notes of about 1 KiB each whose canonical text is just
// under 64 MiB.
const records::CloudFileBackedV3Checkpoint& checkpoint_64mib() {
  static const records::CloudFileBackedV3Checkpoint checkpoint = [] {
    records::CloudFileBackedV3Checkpoint k{std::string(records::kCheckpointFormat), 3, "w", "e",
                                           records::CloudSyncScope::Notes,          1, 1,   {}};
    // The count starts from the encoded checkpoint without records, which accounts for the text
    // around them.
    size_t total = records::encode_checkpoint(k).size();
    std::string scratch;
    for (int i = 0;; ++i) {
      auto r = note(i, 1000);
      // The encoder appends, so the buffer is emptied to measure one record at a time.
      scratch.clear();
      records::append_change_record(scratch, r);
      // The extra byte stands for the separator between records. The check comes before the record
      // is added, so the counted total never passes the limit.
      if (total + scratch.size() + 1 > kCheckpointBytes) break;
      total += scratch.size() + 1;
      k.records.push_back(std::move(r));
    }
    return k;
  }();
  return checkpoint;
}

void BM_CheckpointEncodeStreamed(benchmark::State& state) {
  const auto& k = checkpoint_64mib();
  int64_t bytes = 0;
  double peak_ratio = 0;
  for (auto _ : state) {
    const int64_t base = g_live.load();
    g_peak.store(base);
    // The pieces are dropped as they arrive, so the peak shows what the encoder itself holds and
    // not a collected document.
    auto digest = log::write_checkpoint(k, [](std::string_view piece) -> bq::Status {
      benchmark::DoNotOptimize(piece.data());
      return {};
    });
    if (!digest) state.SkipWithError("encode failed");
    bytes = digest->size_bytes;
    peak_ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(bytes);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["document_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_over_document"] = peak_ratio;
}
BENCHMARK(BM_CheckpointEncodeStreamed)->Unit(benchmark::kMillisecond);

void BM_CheckpointDecode(benchmark::State& state) {
  // Encoded before the baseline is read, so the text itself is not part of the measured growth.
  const std::string text = records::encode_checkpoint(checkpoint_64mib());
  double peak_ratio = 0;
  for (auto _ : state) {
    const int64_t base = g_live.load();
    g_peak.store(base);
    auto k = records::checkpoint_from_json(text);
    if (!k) state.SkipWithError("decode failed");
    peak_ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(text.size());
    benchmark::DoNotOptimize(k->records.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["document_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  // What decoding adds on top of the text: the decoded records.
  state.counters["peak_over_document"] = peak_ratio;
}
BENCHMARK(BM_CheckpointDecode)->Unit(benchmark::kMillisecond);

void BM_PackTenThousandNotes(benchmark::State& state) {
  std::vector<records::CloudFileBackedChangeRecord> notes;
  for (int i = 0; i < 10000; ++i) notes.push_back(note(i, 500));
  size_t transactions = 0;
  for (auto _ : state) {
    // Ordering is inside the loop, so the reported time covers ordering and packing together.
    const auto ordered = log::order_records_by_dependency(notes);
    auto packed = records::pack_v3_transactions({ordered, nullptr, "c", "w", "e", 1, 1700000000},
                                                log::seal_v3_transaction);
    if (!packed) state.SkipWithError("packing failed");
    transactions = packed->transactions.size();
  }
  state.counters["transactions"] = static_cast<double>(transactions);
}
BENCHMARK(BM_PackTenThousandNotes)->Unit(benchmark::kMillisecond);

void BM_RoutingFilterFalsePositives(benchmark::State& state) {
  const int books = static_cast<int>(state.range(0));
  std::vector<std::string> ids;
  for (int i = 0; i < books; ++i) ids.push_back("book-" + std::to_string(i));
  const std::string filter = log::build_routing_filter(ids);
  constexpr int kProbes = 100000;
  int positives = 0;
  for (auto _ : state) {
    auto bits = log::parse_routing_filter(filter);
    // Reset for each iteration, so the rate describes one pass over the probes however many
    // iterations run.
    positives = 0;
    for (int i = 0; i < kProbes; ++i) {
      // No probe starts like the stored ids, so every hit is a false positive: 250 hits would give
      // a rate of 0.0025.
      positives += log::routing_filter_test(*bits, "absent-" + std::to_string(i));
    }
  }
  state.counters["false_positive_rate"] = static_cast<double>(positives) / kProbes;
}
BENCHMARK(BM_RoutingFilterFalsePositives)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
