// Keying the passages a phrase search matches, and finding a phrase's grams
// in them: 240 generated chunks of about 500 characters, Chinese (words of
// the segmenter's dictionary with full-width commas and stops between
// them) and English-like, each keyed as a search keys its candidates.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/search/chunk_match.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

struct Chunks {
  std::vector<std::string> texts;
  std::vector<std::u32string> grams;
};

const Chunks& chunks(bool chinese) {
  static const auto make = [](bool zh) {
    Chunks c;
    std::mt19937 rng(2026);
    std::string phrase;
    for (int b = 0; b < 10; ++b) {
      const auto docs = zh ? testing::generated_chinese_book(b, 24, 500, rng, phrase)
                           : testing::generated_english_book(b, 24, 500, rng, phrase);
      for (const auto& d : docs) c.texts.push_back(d.content);
    }
    c.grams = query_grams(normalize_match_key(phrase));
    return c;
  };
  static const Chunks zh = make(true);
  static const Chunks en = make(false);
  return chinese ? zh : en;
}

void BM_ChunkMatchKey(benchmark::State& state) {
  const Chunks& c = chunks(state.range(0) != 0);
  ChunkKey key;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : c.texts) {
      chunk_match_key(text, key);
      benchmark::DoNotOptimize(key.key.data());
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(state.range(0) ? "chinese" : "english");
}
BENCHMARK(BM_ChunkMatchKey)->Arg(1)->Arg(0);

void BM_GramOccurrences(benchmark::State& state) {
  const Chunks& c = chunks(state.range(0) != 0);
  std::vector<ChunkKey> keys(c.texts.size());
  for (size_t i = 0; i < keys.size(); ++i) chunk_match_key(c.texts[i], keys[i]);
  GramOccurrences occ;
  for (auto _ : state) {
    for (const ChunkKey& k : keys) {
      find_gram_occurrences(k.key, c.grams, occ);
      benchmark::DoNotOptimize(occ.data());
    }
  }
  state.SetLabel(state.range(0) ? "chinese" : "english");
}
BENCHMARK(BM_GramOccurrences)->Arg(1)->Arg(0);

}  // namespace
}  // namespace bq::search

BENCHMARK_MAIN();
