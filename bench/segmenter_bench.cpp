// Throughput of the segmenter. `bq_segmenter_bench --write-text=PATH`
// writes the benchmark text, for timing another segmenter on the same input
// (segmenter_bench_jieba.py).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/search/chinese/segmenter.h"

namespace {

// Measures how many bytes per second the segmenter handles in its search mode and its plain mode.
// Both benchmarks segment one shared text, built from this paragraph on first use, and each makes
// its segmenter outside the timed loop. The main function either writes that text to a file and
// exits, or hands over to the benchmark library.
constexpr const char* kParagraph =
    "我来到北京清华大学，在图书馆里读了一本关于中国历史的书。"
    "他来到了网易杭研大厦，和同事们讨论新的搜索引擎设计方案。"
    "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。"
    "这本电子书的全文检索需要中文分词，也需要处理English words、"
    "数字3.14%和C++这样的符号。春天来了，公园里的花都开了，"
    "孩子们在草地上放风筝，老人们坐在长椅上聊天。\n";

const std::string& bench_text() {
  static const std::string text = [] {
    std::string t;
    // Whole paragraphs are appended until the text reaches 1 MiB, so it ends on a complete one and
    // overshoots by less than a paragraph.
    while (t.size() < (1u << 20)) {
      t += kParagraph;
    }
    return t;
  }();
  return text;
}

void BM_CutForSearch(benchmark::State& state) {
  const std::string& text = bench_text();
  bq::search::chinese::Segmenter segmenter;
  // A first call before the loop keeps one-time work out of the timing.
  segmenter.cut("预热");
  for (auto _ : state) {
    benchmark::DoNotOptimize(segmenter.cut_for_search(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CutForSearch)->Unit(benchmark::kMillisecond);

void BM_Cut(benchmark::State& state) {
  const std::string& text = bench_text();
  bq::search::chinese::Segmenter segmenter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(segmenter.cut(text, true));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kWrite = "--write-text=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) {
      // Binary mode keeps the file byte for byte equal to the measured text.
      std::ofstream out(argv[i] + std::strlen(kWrite), std::ios::binary);
      out << bench_text();
      return out ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
