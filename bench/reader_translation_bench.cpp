// One reader section of 40 blocks (about 40,000 characters) translated
// against the loopback model server, which answers each request after
// 200 ms, with 1, 3 and 5 workers; and the same section again, answered
// from storage. Counters: the batches sent per run and the most requests
// the server had open at once. Then a whole-book job of 300 blocks through
// the background worker, run after run as the job queue would (each run
// stops after its block budget), against a server answering each block
// after 20 ms; its counter is the longest wait between two stored blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/db/schema.h"
#include "core/library/queries/library_rows_test_support.h"
#include "core/services/reader_translation/section_run.h"
#include "core/services/reader_translation/translation_block_store.h"
#include "core/services/reader_translation/translation_job_store.h"
#include "core/services/reader_translation/translation_worker.h"
#include "testing/ai/model_server.h"

namespace {

namespace rt = bq::services::reader_translation;
using nlohmann::json;

constexpr int kBlocks = 40;

// The sentence added by the loop is 46 characters long, so paragraph 0 starts at 13 characters,
// takes 22 copies and ends at 1,025. The number at the front keeps the blocks of a section
// different from each other.
std::string paragraph(int i) {
  std::string text = "Paragraph " + std::to_string(i) + ". ";
  while (text.size() < 1000) text += "The tide came in over the stones of the quay. ";
  return text;
}

// Book, locale and section index are the same in every request, so the revision alone decides
// whether blocks stored by an earlier run can answer this one.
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

// Holds the library and the model server that both section benchmarks use. The environments made
// by `env` point into it, so it has to outlive them. A failed setup step aborts the process, as
// there would be nothing to measure.
struct Fixture {
  Fixture() {
    auto conn = bq::db::Connection::open_in_memory();
    if (!conn || !bq::db::initialize_library_schema(*conn)) std::abort();
    bq::library::queries::test_support::insert_book(*conn, "book", "Quay", 1, 0, false, "Bench");
    library.emplace(std::move(*conn));
    // Both rules carry the same 200 ms delay, so a request costs the same wait whichever of them
    // answers it.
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
    // The worker count travels as text because the setting is an optional string. The lambda keeps
    // its own copy, which stays valid after `env` has returned.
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
    // Each request becomes two edges, +1 where it was received and -1 at its latest chunk. The
    // running sum over the sorted edges is then the number of requests open at that moment.
    std::vector<std::pair<double, int>> edges;
    for (const auto& entry : *log) {
      const double start = entry.value("received_at_ms", 0.0);
      // A request logged without chunks ends at the moment it was received.
      double end = start;
      for (const auto& chunk : entry.value("chunks", json::array()))
        end = std::max(end, chunk.value("at_ms", start));
      edges.emplace_back(start, 1);
      edges.emplace_back(end, -1);
    }
    // Pairs with equal times sort by step, so -1 comes before +1 and a request that starts just as
    // another ends does not count as overlapping it. Requests at 0-200, 0-210 and 200-400 give the
    // sums 1, 2, 1, 2, 1, 0, so the most is 2.
    std::sort(edges.begin(), edges.end());
    int open = 0, most = 0;
    for (const auto& [at, step] : edges) most = std::max(most, open += step);
    return most;
  }

  // Both members start empty because the constructor can fill them only after the steps that may
  // fail have succeeded.
  std::optional<bq::PoisonedMutex<bq::db::Connection>> library;
  std::unique_ptr<bq::ai::testing::ModelServer> server;
};

Fixture& fixture() {
  // Built on the first call and kept until the process ends. What one section benchmark stores is
  // therefore still there for the next, which is why their revisions must differ.
  static Fixture f;
  return f;
}

void BM_SectionFromTheModel(benchmark::State& state) {
  Fixture& f = fixture();
  const auto env = f.env(std::to_string(state.range(0)));
  int run = 0;
  double batches = 0, most = 0;
  for (auto _ : state) {
    // Resetting the server and building 40 paragraphs stay out of the measured time. The worker
    // count is part of the revision, so run 0 with one worker (`model-1-0`) leaves nothing that
    // run 0 with three (`model-3-0`) could reuse.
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
    // Reading the log and sweeping it are not part of the translation. The timer has to run again
    // before the loop asks for its next iteration.
    state.PauseTiming();
    auto log = f.server->log();
    batches += log ? static_cast<double>(log->size()) : 0;
    most = std::max(most, static_cast<double>(f.most_open()));
    state.ResumeTiming();
  }
  // The batches are summed over the runs and divided by their number, while `most_open` is the
  // highest value of any run.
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
  // This run fills the storage before the timed loop starts. The loop then repeats the very same
  // request, revision included.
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
  // Counts the requests of all iterations together, not per run: 0 means that storage answered
  // every one, -1 that the log could not be read.
  auto log = f.server->log();
  state.counters["requests"] = log ? static_cast<double>(log->size()) : -1;
}
BENCHMARK(BM_SectionFromStorage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeBookJob(benchmark::State& state) {
  constexpr int kJobBlocks = 300;
  // This job has its own server because its delay is 20 ms, not the 200 ms of the shared fixture.
  auto started = bq::ai::testing::ModelServer::start(
      {{"rules", json::array({{{"marker", "<source_text>"},
                               {"reply", {{"text", "潮水漫过石阶"}}},
                               {"fault", {{"head_delay_ms", 20}}}}})}});
  if (!started) return state.SkipWithError("model server did not start");
  auto server = std::move(*started);
  using Clock = std::chrono::steady_clock;
  double longest_gap_ms = 0, runs = 0;
  int job = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = bq::db::Connection::open_in_memory();
    if (!conn || !bq::db::initialize_library_schema(*conn)) std::abort();
    bq::library::queries::test_support::insert_book(*conn, "book", "Quay", 1, 0, false, "Bench");
    const std::string revision = "job-" + std::to_string(job++);
    // The 300 blocks are spread over ten groups of 30: block 65 gets 65 / 30 = 2 and 65 % 30 = 5.
    // They are stored before the job is created, so the first worker run finds them in place.
    for (int i = 0; i < kJobBlocks; ++i) {
      auto input = rt::build_translation_block_input("book", revision, "zh-Hans",
                                                     static_cast<uint32_t>(i / 30), 0,
                                                     static_cast<uint32_t>(i % 30), std::nullopt,
                                                     std::nullopt, paragraph(i).substr(0, 200),
                                                     std::nullopt, std::nullopt);
      if (!input || !rt::upsert_translation_block(*conn, *input, 1)) std::abort();
    }
    if (!rt::ensure_reader_translation_job(*conn, "book", revision, "zh-Hans", "", 0, 1))
      std::abort();
    bq::PoisonedMutex<bq::db::Connection> library(std::move(*conn));
    rt::TranslationWorkerEnv env;
    env.library = &library;
    env.resolve = [&](bq::db::Connection&, std::string_view locale)
        -> bq::Result<rt::ResolvedBlockTranslation> {
      rt::ResolvedBlockTranslation r;
      r.config.base_url = server->url("/v1");
      r.config.api_key = "sk-bench";
      r.config.model = "loopback-small";
      r.target_locale = std::string(locale);
      return r;
    };
    // Empty at the start of each job, so the first stored block only sets the mark. It lives
    // outside the run loop, so a wait that spans two worker runs counts too. Blocks stored at 20,
    // 45 and 130 ms give gaps of 25 and 85, and 85 is kept.
    std::optional<Clock::time_point> last;
    env.stored = [&](uint64_t) {
      const auto now = Clock::now();
      if (last) {
        longest_gap_ms = std::max(
            longest_gap_ms, std::chrono::duration<double, std::milli>(now - *last).count());
      }
      last = now;
    };
    env.now = [] { return int64_t{2'000}; };
    state.ResumeTiming();
    // Plays the part of the job queue: it starts the worker again for as long as the last run asks
    // for it, and a failed run ends the benchmark with its error.
    for (;;) {
      auto outcome = rt::run_reader_translation_worker(env);
      ++runs;
      if (!outcome.status) return state.SkipWithError(outcome.status.error().message.c_str());
      if (!outcome.run_again) break;
    }
  }
  state.counters["longest_gap_ms"] = longest_gap_ms;
  state.counters["runs"] = benchmark::Counter(runs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeBookJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
