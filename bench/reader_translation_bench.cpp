// One reader section of 40 blocks (about 40,000 characters) translated
// against the loopback model server, which answers each request after
// 200 ms, with 1, 3 and 5 workers; and the same section again, answered
// from storage. Counters: the batches sent per run and the most requests
// the server had open at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/db/schema.h"
#include "core/library/queries/library_rows_test_support.h"
#include "core/services/reader_translation/section_run.h"
#include "testing/ai/model_server.h"

namespace {

namespace rt = bq::services::reader_translation;
using nlohmann::json;

constexpr int kBlocks = 40;

std::string paragraph(int i) {
  std::string text = "Paragraph " + std::to_string(i) + ". ";
  while (text.size() < 1000) text += "The tide came in over the stones of the quay. ";
  return text;
}

rt::ReaderTranslateSectionRequest section(std::string revision) {
  rt::ReaderTranslateSectionRequest r;
  r.book_uuid = "book";
  r.source_revision = std::move(revision);
  r.target_locale = "zh-Hans";
  r.section_index = 3;
  r.book_title = "Quay";
  r.book_author = "Bench";
  for (int i = 0; i < kBlocks; ++i) {
    bq::domain::ReaderTranslateSectionBlockInput block;
    block.block_index = static_cast<uint32_t>(i);
    block.source_text = paragraph(i);
    r.blocks.push_back(std::move(block));
  }
  return r;
}

struct Fixture {
  Fixture() {
    auto conn = bq::db::Connection::open_in_memory();
    if (!conn || !bq::db::initialize_library_schema(*conn)) std::abort();
    bq::library::queries::test_support::insert_book(*conn, "book", "Quay", 1, 0, false, "Bench");
    library.emplace(std::move(*conn));
    auto started = bq::ai::testing::ModelServer::start(
        {{"rules", json::array({{{"marker", "reader_translate_batch_request"},
                                 {"reply", {{"translate_blocks", "潮水漫过石阶 "}}},
                                 {"fault", {{"head_delay_ms", 200}}}},
                                {{"marker", "<source_text>"},
                                 {"reply", {{"text", "潮水漫过石阶"}}},
                                 {"fault", {{"head_delay_ms", 200}}}}})}});
    if (!started) std::abort();
    server = std::move(*started);
  }

  rt::SectionRunEnv env(std::string workers) {
    rt::SectionRunEnv e;
    e.library = &*library;
    e.settings = [this](bq::db::Connection&) -> bq::Result<rt::SectionRunSettings> {
      rt::SectionRunSettings s;
      s.config.base_url = server->url("/v1");
      s.config.api_key = "sk-bench";
      s.config.model = "loopback-small";
      return s;
    };
    e.concurrency_setting =
        [workers](bq::db::Connection&) -> bq::Result<std::optional<std::string>> {
      return std::optional<std::string>(workers);
    };
    e.now = 1'000;
    return e;
  }

  // The most requests of the log that were open at the same moment.
  int most_open() {
    auto log = server->log();
    if (!log) return -1;
    std::vector<std::pair<double, int>> edges;
    for (const auto& entry : *log) {
      const double start = entry.value("received_at_ms", 0.0);
      double end = start;
      for (const auto& chunk : entry.value("chunks", json::array()))
        end = std::max(end, chunk.value("at_ms", start));
      edges.emplace_back(start, 1);
      edges.emplace_back(end, -1);
    }
    std::sort(edges.begin(), edges.end());
    int open = 0, most = 0;
    for (const auto& [at, step] : edges) most = std::max(most, open += step);
    return most;
  }

  std::optional<bq::PoisonedMutex<bq::db::Connection>> library;
  std::unique_ptr<bq::ai::testing::ModelServer> server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SectionFromTheModel(benchmark::State& state) {
  Fixture& f = fixture();
  const auto env = f.env(std::to_string(state.range(0)));
  int run = 0;
  double batches = 0, most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)f.server->reset();
    // A new revision each time: nothing is stored for it yet.
    const auto request =
        section("model-" + std::to_string(state.range(0)) + "-" + std::to_string(run++));
    state.ResumeTiming();
    auto outcome = rt::run_reader_section_translation(env, request);
    if (!outcome.reply || outcome.reply->size() != kBlocks) {
      state.SkipWithError(outcome.reply ? "blocks missing" : outcome.reply.error().message.c_str());
      break;
    }
    state.PauseTiming();
    auto log = f.server->log();
    batches += log ? static_cast<double>(log->size()) : 0;
    most = std::max(most, static_cast<double>(f.most_open()));
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(batches, benchmark::Counter::kAvgIterations);
  state.counters["most_open"] = most;
}
BENCHMARK(BM_SectionFromTheModel)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_SectionFromStorage(benchmark::State& state) {
  Fixture& f = fixture();
  const auto env = f.env("3");
  const auto request = section("stored");
  if (auto first = rt::run_reader_section_translation(env, request); !first.reply) {
    state.SkipWithError(first.reply.error().message.c_str());
    return;
  }
  (void)f.server->reset();
  for (auto _ : state) {
    auto outcome = rt::run_reader_section_translation(env, request);
    if (!outcome.reply || outcome.reply->size() != kBlocks) {
      state.SkipWithError("the re-run did not answer every block");
      break;
    }
  }
  auto log = f.server->log();
  state.counters["requests"] = log ? static_cast<double>(log->size()) : -1;
}
BENCHMARK(BM_SectionFromStorage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
