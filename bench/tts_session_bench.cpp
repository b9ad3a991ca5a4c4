// Read-aloud session work as the commands do it: one operation under the
// registry lock with its reply written, and the SSML intake of the largest
// segment the view may hand over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/tts/session/ssml_intake.h"
#include "core/services/tts/session/tts_session.h"

namespace {

using bq::tts::TtsMessages;
using bq::tts::TtsSession;
using bq::tts::TtsSessionRegistry;

// A segment of `sentences` marked sentences, about 60 bytes each.
std::string marked_segment(size_t sentences) {
  std::string ssml = "<speak xml:lang=\"en-US\"><p>";
  for (size_t n = 0; n < sentences; ++n) {
    ssml += "<mark name=\"p" + std::to_string(n / 8) + "s" + std::to_string(n % 8) + "\"/>";
    ssml += "The harbour lights came on one by one, sentence " + std::to_string(n) + ". ";
  }
  ssml += "</p></speak>";
  return ssml;
}

// Each command's body, timed one by one, over sessions reading 40-sentence
// segments; p99 of all the command latencies is reported as a counter.
void BM_SessionCommandLatency(benchmark::State& state) {
  std::mutex lock;
  TtsSessionRegistry registry;
  std::vector<double> micros;
  const auto sentences = bq::tts::parse_tts_ssml(marked_segment(40)).value();
  const auto timed = [&](auto&& op) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    {
      std::lock_guard guard(lock);
      TtsSession& session = registry.find("s")->second;
      reply = bq::tts::serialize_tts_host_messages(op(session)).value();
    }
    benchmark::DoNotOptimize(reply);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  };
  uint64_t generation = 0;
  for (auto _ : state) {
    bq::tts::insert_tts_session(registry,
                                TtsSession::start("s", ++generation, "book", std::nullopt).session);
    timed([&](TtsSession& s) { return s.submit_segment(1, sentences, 3, "loc"); });
    for (size_t n = 0; n < sentences.size(); ++n) {
      std::string id;
      {
        std::lock_guard guard(lock);
        id = registry.find("s")->second.sentences().at(n).id;
      }
      timed([&](TtsSession& s) { return s.audio_ready(id, "/cache/tts/" + id + ".mp3"); });
      timed([&](TtsSession& s) { return s.audio_started(id); });
      if (n + 1 == sentences.size()) {
        timed([&](TtsSession& s) { return s.book_exhausted(s.last_request_id()); });
      }
      timed([&](TtsSession& s) { return s.audio_completed(id); });
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["commands"] = static_cast<double>(micros.size());
}
BENCHMARK(BM_SessionCommandLatency)->Unit(benchmark::kMillisecond);

void BM_ParseSsml512KiB(benchmark::State& state) {
  // As many sentences as fit under the limit.
  const size_t per = marked_segment(1001).size() - marked_segment(1000).size();
  size_t sentences = bq::tts::kMaxTtsSsmlBytes / per;
  std::string ssml = marked_segment(sentences);
  while (ssml.size() > bq::tts::kMaxTtsSsmlBytes) ssml = marked_segment(--sentences);
  size_t parsed = 0;
  for (auto _ : state) {
    auto got = bq::tts::parse_tts_ssml(ssml);
    parsed = got.value().size();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ssml.size()));
  state.counters["bytes"] = static_cast<double>(ssml.size());
  state.counters["sentences"] = static_cast<double>(parsed);
}
BENCHMARK(BM_ParseSsml512KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
