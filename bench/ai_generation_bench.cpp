// A persisted ask-book answer on a thread of 1,000 messages, over the
// loopback model server: the time from the start of the generation (queue,
// load, prompt and compaction) to the first model request the server
// receives, and the time of the finish step that stores the answer.
//   bq_ai_generation_bench [RUNS]   (default 20)
// Run with TMPDIR under /dev/shm.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ai/generation/note_answer_run.h"
#include "core/db/rows/ai/ask_book_rows.h"
#include "core/db/schema.h"
#include "core/library/ask_book/ask_book_store.h"
#include "core/services/ai_generation/ask_book_generations.h"
#include "core/services/settings/settings_service.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

using namespace bq;
namespace gen = bq::services::ai_generation;

namespace {

// Wall clock, not a steady one: the server's received_at_ms is compared with these readings, so
// both must count from the same epoch.
double unix_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: with 20 samples it is index 10, the eleventh smallest. The list must not
// be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int fail_with(const Error& error) {
  fmt::print(stderr, "{}\n", error.display());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // RUNS has to be a positive number, because the medians and maxima at the end are taken from
  // lists with one sample per run.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  // The process id keeps two benches running at once from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bq-ai-generation-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = db::Connection::open(dir / "data.db");
  if (!conn) return fail_with(conn.error());
  (void)conn->exec("PRAGMA journal_mode=WAL");
  if (auto st = db::initialize_library_schema(*conn); !st) return fail_with(st.error());
  bq::testing::MemorySecretStore secrets;
  const settings::SettingsStore store{*conn, secrets};
  auto server = ai::testing::ModelServer::start();
  if (!server) return fail_with(server.error());
  // The load step gets the store and no address of its own, so the loopback server must be in the
  // settings before the first generation.
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"llm.model.base_url", (*server)->url("/v1")},
        {"llm.model.api_key", "sk-bench"},
        {"llm.model.model", "loopback-small"}}) {
    if (auto st = settings::update_setting_value(store, key, value, 1); !st) {
      return fail_with(st.error());
    }
  }
  (void)conn->exec(
      "INSERT INTO ask_book_threads (uuid, title, summary, context_json, created_at, updated_at) "
      "VALUES ('t', 'Moby-Dick', '', '{}', 1, 1)");
  // Roles alternate from user at 0 to assistant at 999, so the thread ends on an answer and the
  // next question follows in turn.
  for (int i = 0; i < 1000; ++i) {
    db::NewAskBookMessage m;
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.content =
        fmt::format("{} {} about the whale and the sea, the ship and its captain.", m.role, i);
    m.payload_json = "{}";
    if (auto st = db::insert_ask_book_message_row(*conn, "t", m, 2); !st) {
      return fail_with(st.error());
    }
  }

  std::vector<double> to_first_request;
  std::vector<double> finish_ms;
  std::vector<double> start_ms;
  std::vector<double> load_ms;
  // The runs share one thread and the finish step stores an answer in it, so later runs work on a
  // slightly longer thread than the first.
  for (int run = 0; run < runs; ++run) {
    (void)(*server)->reset();
    gen::AskBookAnswerGenerationInput input;
    input.thread_uuid = "t";
    input.user_prompt = fmt::format("Question {}?", run);
    input.locale = "en";
    // Taken before the generation is begun, so that queueing it counts towards the time to the
    // first request.
    const double t0 = unix_ms();
    auto started = gen::begin_ask_book_answer_generation(store, input, 3);
    if (!started) return fail_with(started.error());
    const double t1 = unix_ms();
    // The generation_uuid from the begin step ties the three steps together: load and finish both
    // look the generation up by it.
    auto loaded =
        gen::load_ask_book_answer_generation(store, nullptr, started->first.generation_uuid, 3);
    if (!loaded) return fail_with(loaded.error());
    const double t2 = unix_ms();
    start_ms.push_back(t1 - t0);
    load_ms.push_back(t2 - t1);
    std::string text;
    // The streamed pieces are gathered in text because the finish step takes the whole text beside
    // the outcome.
    auto answer = ai::run_note_answer(ai::clients::build_llm_client_set(), loaded->job,
                                      [&](std::string_view piece) {
                                        text += piece;
                                        return true;
                                      });
    if (!answer) return fail_with(answer.error());
    // The server was reset at the top of the run, so entry 0 is this run's first request.
    auto log = (*server)->log();
    if (!log || log->empty()) return fail_with(Error("no request reached the server"));
    // With t0 = 1000, t1 = 1004, t2 = 1010 and a request received at 1018, start is 4, load is 6
    // and this sample is 18; the other 8 ms passed inside run_note_answer before the request
    // arrived.
    to_first_request.push_back((*log)[0]["received_at_ms"].get<double>() - t0);

    const gen::AskBookAnswerOutcome outcome{answer->answer, answer->expanded_prompt, std::nullopt,
                                            answer->memory, loaded->answer_mode};
    // Read after the outcome is built, so that only the finish call is measured.
    const double f0 = unix_ms();
    auto finished =
        gen::finish_ask_book_answer_generation(*conn, nullptr, started->first.generation_uuid,
                                               loaded->message_uuid, text, outcome, false, 4);
    // Pushed before the check so that the check is not timed; a failed finish ends the program,
    // and its sample is never printed.
    finish_ms.push_back(unix_ms() - f0);
    if (!finished) return fail_with(finished.error());
  }
  {
    // The reading-profile refresh every write of a generation makes.
    std::vector<double> refresh;
    // An immediate transaction takes SQLite's write lock at begin, so a sample covers the lock,
    // the refresh and the commit.
    for (int i = 0; i < runs; ++i) {
      const double r0 = unix_ms();
      auto tx = db::Transaction::begin(*conn, db::TransactionKind::kImmediate);
      if (!tx) return fail_with(tx.error());
      if (auto st = library::ask_book::ask_book_refresh_thread_profile(*conn, "t", 5); !st) {
        return fail_with(st.error());
      }
      (void)tx->commit();
      refresh.push_back(unix_ms() - r0);
    }
    fmt::print("profile refresh of the thread: median {:.2f} ms\n", median(refresh));
  }
  fmt::print("thread of 1000 messages, {} runs\n", runs);
  fmt::print("start -> first model request: median {:.2f} ms, max {:.2f} ms (target <= 30)\n",
             median(to_first_request),
             *std::max_element(to_first_request.begin(), to_first_request.end()));
  // These medians come from separate lists and may belong to different runs, so they need not add
  // up to part of the median above.
  fmt::print("  of which start {:.2f} ms, load {:.2f} ms (medians)\n", median(start_ms),
             median(load_ms));
  fmt::print("finish step: median {:.2f} ms, max {:.2f} ms (target <= 50)\n", median(finish_ms),
             *std::max_element(finish_ms.begin(), finish_ms.end()));
  // Reached only by a complete run; a return through fail_with leaves the directory in place.
  std::filesystem::remove_all(dir);
  return 0;
}
