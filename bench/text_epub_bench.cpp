// Converts a generated 10 MB plain-text novel with chapter headings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/services/text_epub/text_epub_conversion.h"

namespace {

namespace fs = std::filesystem;

// Times the conversion of a generated novel into an EPUB. The text is built from numbered chapters
// of mixed Chinese and English until it reaches the wanted size, so it ends with a whole chapter
// and may run slightly over. The benchmark writes it to a temporary directory once and converts
// that same file in each iteration.
std::string novel(std::size_t bytes) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::string text;
  int chapter = 1;
  while (text.size() < bytes) {
    std::string number;
    const std::string digits = std::to_string(chapter);
    // Chapter numbers are spelled digit by digit, so 12 becomes 一二 and not 十二.
    for (char d : digits) number += kDigits[d - '0'];
    text += "第" + number + "章 夜色\n\n";
    for (int p = 0; p < 40; ++p) {
      text += "　　他沿着河岸走了很久，风从远处的山谷吹过来，带着雨水和泥土的味道。";
      text += "It was late, and the lamps along the quay were going out one by one.\n\n";
    }
    ++chapter;
  }
  return text;
}

void BM_ConvertTenMegabyteNovel(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "bq-textepub-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path source = dir / "novel.txt";
  const std::string text = novel(10u << 20);
  std::ofstream(source, std::ios::binary) << text;
  for (auto _ : state) {
    // The request is moved into the conversion, so each iteration fills a new one.
    bq::text_epub::TextEpubConversionRequest request;
    request.data_dir = dir / "data";
    request.book_uuid = "bench";
    request.source_path = source;
    request.title = "Bench";
    auto result = bq::text_epub::convert_text_to_epub(std::move(request));
    if (!result) state.SkipWithError(result.error().chain().c_str());
    // The output is deleted with the clock stopped, so each conversion starts without the previous
    // one's data directory.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dir / "data", ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ConvertTenMegabyteNovel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
