// The preparation of one AI profile analysis over 10,000 evidence rows of
// eight source types: the part of a run that holds the library lock. The
// payload it builds must stay at 36 evidence items whatever the evidence.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/profile_analysis/profile_analysis_run.h"
#include "core/services/settings/settings_service.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::profile_analysis {
namespace {

constexpr int kRows = 10000;
constexpr int64_t kNow = 1'780'000'000;
constexpr const char* kTypes[] = {"note_user_text",     "note_excerpt",         "manual_prompt",
                                  "accepted_ai_prompt", "book_review",          "ask_book_question",
                                  "highlight",          "reader_concept_lookup"};

[[noreturn]] void die(const Error& error) {
  fmt::print(stderr, "profile_analysis_bench: {}\n", error.chain());
  std::exit(1);
}
void must(Status status) {
  if (!status) die(status.error());
}

void BM_PrepareProfileAnalysis(benchmark::State& state) {
  auto opened = db::Connection::open_in_memory();
  if (!opened) die(opened.error());
  db::Connection conn = std::move(*opened);
  must(db::initialize_library_schema(conn));
  bq::testing::MemorySecretStore secrets;
  const settings::SettingsStore store{conn, secrets};
  for (auto [key, value] :
       {std::pair{"llm.model.base_url", "http://127.0.0.1:9/v1"},
        std::pair{"llm.model.api_key", "sk-bench"}, std::pair{"llm.model.model", "bench-model"}}) {
    auto updated = settings::update_setting_value(store, key, value, 1);
    if (!updated) die(updated.error());
  }
  must(conn.exec("BEGIN"));
  auto insert = conn.prepare(
      "INSERT INTO user_profile_evidence(uuid, source_type, source_id, occurred_at, captured_at, "
      "text_snapshot, base_weight, half_life_days) VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6, 180)");
  if (!insert) die(insert.error());
  const std::string text(600, 'w');
  for (int i = 0; i < kRows; ++i) {
    const char* type = kTypes[i % std::size(kTypes)];
    insert->bind_all(fmt::format("ev-{:05}", i), type, fmt::format("{}:{}", type, i),
                     kNow - i * 600, text, 0.5 + (i % 9) * 0.1);
    must(insert->run());
    must(insert->reset());
  }
  must(conn.exec("COMMIT"));

  size_t items = 0;
  for (auto _ : state) {
    auto prepared = prepare_profile_analysis(store, true, kNow);
    if (!prepared) die(prepared.error());
    if (!*prepared) die(Error("analysis skipped"));
    const auto payload = nlohmann::json::parse((*prepared)->request.messages.at(1).content);
    items = payload.at("representative_evidence").size();
    benchmark::DoNotOptimize(items);
  }
  if (items > 36) die(Error(fmt::format("{} evidence items in one request", items)));
  state.counters["evidence_items"] = static_cast<double>(items);
}
BENCHMARK(BM_PrepareProfileAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bq::profile_analysis

BENCHMARK_MAIN();
