// The sentence audio cache: a hit (the HTTP client is built, the lock file
// taken, the entry found; no request), and the cost of a first synthesis
// beyond the service's own time (one loopback request whose MP3 the server
// already holds, the checks, the staged write and the pruning walk over a
// cache of 200 entries).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/services/tts/synthesis/tts_audio_cache.h"
#include "core/utils/files.h"
#include "testing/tts/speech_server.h"

namespace {

namespace fs = std::filesystem;
using namespace bq::tts;

struct Fixture {
  Fixture() {
    auto started = testing::start_speech_server(nlohmann::json{{"api_key", "sk-bench"}});
    if (!started) throw std::runtime_error(started.error().display());
    server = std::move(*started);
    root = *bq::create_temp_directory(fs::temp_directory_path(), "tts-bench") / "cache";
    config = {"openai", server->url("/v1"), "sk-bench", "tts-1", "alloy", 1.0f};
    // A cache that is not empty, so that pruning has a directory to walk.
    for (int i = 0; i < 200; ++i) {
      TtsSynthesisRequest warm{"s", 1, "m", "Warm sentence " + std::to_string(i % 4),
                               "x" + std::to_string(i)};
      (void)synthesize_tts_sentence(config, warm, root);
    }
  }
  ~Fixture() { fs::remove_all(root.parent_path()); }
  std::unique_ptr<testing::SpeechServer> server;
  fs::path root;
  TtsConfig config;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TtsCacheHit(benchmark::State& state) {
  Fixture& f = fixture();
  const TtsSynthesisRequest request{"s", 1, "m", "A sentence read before.", std::nullopt};
  if (!synthesize_tts_sentence(f.config, request, f.root)) state.SkipWithError("first call failed");
  for (auto _ : state) {
    auto result = synthesize_tts_sentence(f.config, request, f.root);
    if (!result) state.SkipWithError(result.error().display().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TtsCacheHit)->Unit(benchmark::kMicrosecond);

void BM_TtsFirstSynthesis(benchmark::State& state) {
  Fixture& f = fixture();
  const TtsSynthesisRequest request{"s", 1, "m", "A sentence read for the first time.",
                                    std::nullopt};
  const fs::path entry = f.root / "tts" / (tts_cache_key(f.config, request) + ".mp3");
  (void)synthesize_tts_sentence(f.config, request, f.root);  // the server encodes it once
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(entry);
    state.ResumeTiming();
    auto result = synthesize_tts_sentence(f.config, request, f.root);
    if (!result) state.SkipWithError(result.error().display().c_str());
  }
}
BENCHMARK(BM_TtsFirstSynthesis)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
