/*
 * Runs the generation life cycle against a real database file and a scripted model server on the
 * local machine. The fixture's stream() plays the stream worker: it loads, runs the answer and
 * finishes, while the tests issue start, stop, retry and recovery around it or from inside its
 * delta callback. Both sides share one in-memory stop registry and a fixed clock. The checks read
 * the message row back, and the server's request log shows how often and with what the model was
 * called.
 */
#include "core/services/ai_generation/ask_book_generations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/ai/clients/llm_records.h"
#include "core/ai/generation/conversation_compaction.h"
#include "core/ai/generation/note_answer_run.h"
#include "core/db/migrations.h"
#include "core/db/schema.h"
#include "core/services/ai_generation/ask_book_answer_run.h"
#include "core/services/ai_generation/generation_recovery.h"
#include "core/services/ai_generation/generation_test_support.h"
#include "core/services/settings/settings_service.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::services::ai_generation {
namespace {

using nlohmann::json;
// Given to the server and to the settings alike; the killed-process test later searches the
// database files and stderr for these exact bytes.
constexpr std::string_view kApiKey = "sk-loopback-secret-4711";

// The columns of a message that the tests compare, with a missing status read as "".
struct StoredMessage {
  std::string status;
  std::string content;
  std::optional<std::string> error;
  std::string payload;
};

class AskBookGenerations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's database.
    dir_ = std::filesystem::temp_directory_path() /
           ("bq-ask-gen-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    conn_ = open();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    auto server = ai::testing::ModelServer::start(json{{"api_key", std::string(kApiKey)}});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
    set("llm.model.base_url", server_->url("/v1"));
    set("llm.model.api_key", std::string(kApiKey));
    set("llm.model.model", "loopback-small");
    // The thread has no related book, and the book research test depends on that for its fallback
    // reason.
    exec(
        "INSERT INTO ask_book_threads (uuid, title, summary, context_json, created_at, "
        "updated_at) VALUES ('t-1', 'Moby-Dick', '', '{}', 1, 1)");
  }
  void TearDown() override {
    server_.reset();
    // The connection is dropped before the directory goes, so no open handle is left on the
    // deleted database.
    conn_ = db::Connection();
    std::filesystem::remove_all(dir_);
  }
  // Used for the fixture's connection and for the second process in the kill test. The busy
  // timeout lets one process wait for the other's write lock instead of failing at once, and the
  // write-ahead log lets reads go on during a write.
  db::Connection open() {
    auto conn = db::Connection::open(dir_ / "data.db");
    EXPECT_TRUE(conn) << conn.error().display();
    (void)conn->set_busy_timeout_ms(5000);
    (void)conn->exec("PRAGMA journal_mode=WAL");
    return std::move(*conn);
  }
  settings::SettingsStore store() { return {conn_, secrets_}; }
  void set(std::string_view key, std::string_view value) {
    auto updated = settings::update_setting_value(store(), key, value, 10);
    ASSERT_TRUE(updated) << key << ": " << updated.error().display();
  }
  void exec(std::string_view sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << st.error().display();
  }
  void add_message(std::string uuid, std::string role, std::string content) {
    db::NewAskBookMessage m;
    m.message_uuid = std::move(uuid);
    m.role = std::move(role);
    m.content = std::move(content);
    m.payload_json = "{}";
    auto written = db::insert_ask_book_message_row(conn_, "t-1", m, 5);
    ASSERT_TRUE(written) << written.error().display();
  }
  static AskBookAnswerGenerationInput input(std::string prompt) {
    AskBookAnswerGenerationInput in;
    in.thread_uuid = "t-1";
    in.user_prompt = std::move(prompt);
    in.locale = "en";
    return in;
  }
  // Stores the question as a user message first, with the same text as the prompt, the way a
  // thread looks in use; load then recognises it and keeps it out of the history.
  AiGenerationStatus start(std::string prompt) {
    add_message("", "user", prompt);
    auto started = begin_ask_book_answer_generation(store(), input(prompt), now_);
    EXPECT_TRUE(started) << started.error().display();
    return started->first;
  }
  StoredMessage stored(const std::string& message_uuid) {
    auto row = db::get_ask_book_message_row(conn_, message_uuid);
    EXPECT_TRUE(row && *row);
    return {(*row)->generation_status.value_or(""), (*row)->content, (*row)->generation_error,
            (*row)->payload_json};
  }

  // What the stream worker does, without its events: load, the answer run
  // with the stop registry polled on every delta, finish.
  void stream(const std::string& generation, const std::function<void(int delta)>& on_delta = {}) {
    auto loaded = load_ask_book_answer_generation(store(), &registry_, generation, now_);
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Starts from the stored content because finish replaces the whole column with this text.
    std::string text = loaded->content;
    bool stopped = loaded->stopped_at_load;
    // A placeholder for the path without a model call. Finish looks at the stop before it looks at
    // the run, so this error is not stored.
    Result<AskBookAnswerOutcome> run = fail("generation stopped");
    if (!stopped) {
      int deltas = 0;
      const ai::clients::LlmDeltaSink sink = [&](std::string_view piece) {
        // Asked before the piece is added, so text that arrives after a stop is thrown away.
        if (registry_.requested(generation)) {
          stopped = true;
          return false;
        }
        // An empty piece only gives the sink a chance to see a stop; it is not counted, so the
        // delta numbers in the tests mean pieces with text.
        if (piece.empty()) return true;
        text += piece;
        if (on_delta) on_delta(deltas++);
        // The callback may itself have issued a stop, and answering false here ends the stream
        // without waiting for another piece.
        return !registry_.requested(generation);
      };
      AnswerRunCallbacks callbacks;
      callbacks.delta = sink;
      callbacks.stop = [&] { return registry_.requested(generation); };
      callbacks.progress = [&](const ai::research::ResearchProgress& p) {
        progress_.push_back(p.message_key);
      };
      run = run_ask_book_answer_research(ai::clients::build_llm_client_set(), *loaded, callbacks,
                                         nullptr);
      // Catches a stop that came after the last delta or during a phase that sends none.
      stopped = stopped || registry_.requested(generation);
    }
    auto finished = finish_ask_book_answer_generation(
        conn_, &registry_, generation, loaded->message_uuid, text, run, stopped, now_);
    ASSERT_TRUE(finished) << finished.error().display();
  }
  json requests() {
    auto log = server_->log();
    EXPECT_TRUE(log) << log.error().display();
    return log ? *log : json::array();
  }

  std::filesystem::path dir_;
  db::Connection conn_;
  bq::testing::MemorySecretStore secrets_;
  std::unique_ptr<ai::testing::ModelServer> server_;
  // Stands in for the registry that the stop command and the worker share; tests clear it to act
  // out a restart.
  test_support::MemoryStopRegistry registry_;
  std::vector<std::string> progress_;
  // A fixed clock, so that stamps can be compared exactly.
  int64_t now_ = 100;
};

TEST_F(AskBookGenerations, EachWayAnAnswerEndsIsStoredWithItsText) {
  const json pieces = json::array({"One ", "two ", "three ", "four."});
  // One way for an answer to end. The field `rule` scripts the server's reply, and the rest says
  // when to stop and what must be stored.
  struct Case {
    std::string name;
    json rule;
    // Counted from 0 and checked after the piece is added: stopping at 1 keeps "One " and "two ",
    // hence the expected "One two ". A value of -1 matches no delta.
    int stop_at_delta;
    bool stop_before_stream;
    std::string status;
    // The value "*" stands for a cut whose exact place is not fixed, so only a true, non-empty
    // prefix of the full answer is required.
    std::string content;
    bool has_error;
    // Zero for the stop before the stream, which proves that load ended the generation without
    // calling the model.
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"completed",
       {{"reply", {{"deltas", pieces}}}},
       -1,
       false,
       "completed",
       "One two three four.",
       false,
       1},
      {"dropped after text",
       {{"fault", {{"drop_after", 4}, {"delay_ms", 20}}}, {"reply", {{"deltas", pieces}}}},
       -1,
       false,
       "failed_partial",
       "*",
       true,
       1},
      {"failed before text",
       {{"reply", {{"error", "server_error"}}}},
       -1,
       false,
       "failed_empty",
       "",
       true,
       1},
      {"stopped while streaming",
       {{"fault", {{"delay_ms", 20}}}, {"reply", {{"deltas", pieces}}}},
       1,
       false,
       "stopped",
       "One two ",
       false,
       1},
      {"stopped before the stream",
       {{"reply", {{"deltas", pieces}}}},
       -1,
       true,
       "stopped",
       "",
       false,
       0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_->set_script({{"api_key", std::string(kApiKey)}, {"rules", {c.rule}}}));
    // Empties the log, so the request count below belongs to this case alone.
    ASSERT_TRUE(server_->reset());
    const AiGenerationStatus started = start("Who is Ahab? (" + c.name + ")");
    EXPECT_EQ(started.status, "queued") << c.name;
    if (c.stop_before_stream) {
      auto stop = begin_ask_book_answer_stop(conn_, &registry_, started.generation_uuid, now_);
      ASSERT_TRUE(stop) << stop.error().display();
      EXPECT_EQ(stop->first.status, "stopping") << c.name;
      // The registry forgets nothing the store does not: a restart loses
      // the registry, and the stored "stopping" still stops the stream.
      registry_.clear(started.generation_uuid);
    }
    stream(started.generation_uuid, [&](int delta) {
      if (delta != c.stop_at_delta) return;
      // The stop command, while the worker streams without the lock.
      auto stop = begin_ask_book_answer_stop(conn_, &registry_, started.generation_uuid, now_);
      ASSERT_TRUE(stop) << stop.error().display();
      EXPECT_EQ(stop->first.status, "stopping") << c.name;
    });
    const StoredMessage m = stored(started.target_uuid);
    EXPECT_EQ(m.status, c.status) << c.name;
    if (c.content == "*") {
      // Cut inside the answer: some of it, not all.
      EXPECT_FALSE(m.content.empty()) << c.name;
      EXPECT_TRUE(std::string("One two three four.").starts_with(m.content)) << c.name;
      EXPECT_NE(m.content, "One two three four.") << c.name;
    } else {
      EXPECT_EQ(m.content, c.content) << c.name;
    }
    EXPECT_EQ(m.error.has_value(), c.has_error) << c.name;
    EXPECT_EQ(requests().size(), c.requests) << c.name;
    // Finish must take the stop request back in every case, or it would linger after the
    // generation has ended.
    EXPECT_FALSE(registry_.requested(started.generation_uuid)) << c.name;

    // A stop of the ended generation changes nothing and names nothing.
    auto late = begin_ask_book_answer_stop(conn_, &registry_, started.generation_uuid, now_);
    ASSERT_TRUE(late) << late.error().display();
    // The late stop reports the ending already stored, not "stopping".
    EXPECT_EQ(late->first.status, c.status) << c.name;
    EXPECT_TRUE(late->second.ask_book_threads.empty()) << c.name;
    // A stop raises the registry flag even for an ended generation, and no finish follows to clear
    // it.
    registry_.clear(started.generation_uuid);
  }
}

// Covers the path where the provider rejects the first answer request as too long: the same turn
// must be asked again in a smaller form and still complete.
TEST_F(AskBookGenerations, ATooLongConversationIsAnsweredAgainWithinTheTightBudget) {
  // Twelve rounds of 2009 and 4007 characters, 72192 in all, long enough that the history has to
  // be summarised before the answer is asked for.
  for (int i = 0; i < 12; ++i) {
    add_message("u" + std::to_string(i), "user", "question " + std::string(2000, 'q'));
    add_message("a" + std::to_string(i), "assistant", "answer " + std::string(4000, 'a'));
  }
  // The first summary and the first answer request each match a rule that works once. Any later
  // summary would read SUMMARY-TWO, so the checks for SUMMARY-ONE show which summary was used. The
  // second answer request matches no rule and gets the server's default reply.
  ASSERT_TRUE(server_->set_script(
      {{"api_key", std::string(kApiKey)},
       {"rules",
        {{{"marker", "conversation_compaction_request"},
          {"times", 1},
          {"reply", {{"text", "SUMMARY-ONE: the reader asked about the whale."}}}},
         {{"marker", "note_answer_request"},
          {"times", 1},
          {"reply", {{"error", "context_length"}}}},
         {{"marker", "conversation_compaction_request"}, {"reply", {{"text", "SUMMARY-TWO"}}}}}}}));
  const AiGenerationStatus first = start("And the ending?");
  stream(first.generation_uuid);
  EXPECT_EQ(stored(first.target_uuid).status, "completed");

  json log = requests();
  std::vector<json> answers;
  for (const json& entry : log) {
    const json body = json::parse(entry["body"].get<std::string>());
    // The log mixes summary and answer requests; the marker in the body picks out the answers.
    if (body.dump().find("note_answer_request") != std::string::npos) answers.push_back(body);
  }
  // The rejected request and its one repetition.
  ASSERT_EQ(answers.size(), 2u);
  std::vector<ai::clients::LlmMessage> retry;
  for (const json& m : answers[1]["messages"]) {
    retry.push_back({m["role"], m["content"], {}, std::nullopt, std::nullopt});
  }
  // The messages are rebuilt from the request body, so the cost is measured on what was really
  // sent the second time.
  EXPECT_LE(ai::llm_messages_cost(retry), 3072u);
  EXPECT_NE(answers[1].dump().find("SUMMARY-ONE"), std::string::npos);
  // The summary the answer rests on is stored with it ...
  const json payload = json::parse(stored(first.target_uuid).payload);
  ASSERT_TRUE(payload.contains("conversation_memory")) << payload.dump();
  EXPECT_EQ(payload["conversation_memory"]["summary"],
            "SUMMARY-ONE: the reader asked about the whale.");

  // ... and the next turn starts from it instead of summarising anew.
  ASSERT_TRUE(server_->reset());
  // The summary can reach this turn only through the payload of the first answer, where load looks
  // for the latest stored memory.
  const AiGenerationStatus second = start("Why the whiteness?");
  stream(second.generation_uuid);
  EXPECT_EQ(stored(second.target_uuid).status, "completed");
  bool reused = false;
  for (const json& entry : requests()) {
    const std::string body = entry["body"].get<std::string>();
    // Both marks must be in the same body: the answer request itself has to carry the old summary.
    if (body.find("note_answer_request") != std::string::npos &&
        body.find("SUMMARY-ONE") != std::string::npos) {
      reused = true;
    }
  }
  EXPECT_TRUE(reused);
}

// Recovery ends generations that no worker owns any more. The predicate tells it which are still
// live, and without one it treats each unfinished generation as abandoned.
TEST_F(AskBookGenerations, RecoveryLeavesALiveStreamAndEndsTheOthers) {
  const AiGenerationStatus live = start("first");
  const AiGenerationStatus left = start("second");
  // Written straight into the row, because set_ask_book_generation_status would clear the error.
  exec(
      "UPDATE ask_book_messages SET generation_error = 'earlier', generation_finished_at = 7 "
      "WHERE generation_uuid = '" +
      left.generation_uuid + "'");
  ASSERT_TRUE(set_ask_book_generation_status(conn_, live.target_uuid, "streaming", now_));
  auto recovery = run_ai_generation_recovery(
      conn_, {}, 200, [&](std::string_view id) { return id == live.generation_uuid; });
  ASSERT_TRUE(recovery) << recovery.error().display();
  // Only the queued message counts; the streaming one is claimed by the predicate.
  EXPECT_EQ(recovery->interrupted_messages, 1u);
  EXPECT_EQ(stored(live.target_uuid).status, "streaming");
  const StoredMessage ended = stored(left.target_uuid);
  EXPECT_EQ(ended.status, "interrupted");
  // An error that is already there is kept and not replaced by the general text.
  EXPECT_EQ(ended.error, "earlier");

  auto again = run_ai_generation_recovery(conn_, {}, 300);
  ASSERT_TRUE(again) << again.error().display();
  // With no predicate the streaming message is ended too. It had no error, so it receives the
  // general one.
  EXPECT_EQ(again->interrupted_messages, 1u);
  EXPECT_EQ(stored(live.target_uuid).status, "interrupted");
  EXPECT_EQ(stored(live.target_uuid).error, "generation interrupted");
  auto idle = run_ai_generation_recovery(conn_, {}, 400);
  ASSERT_TRUE(idle) << idle.error().display();
  // Both messages are final now, so a further run finds nothing and its notice names no thread.
  EXPECT_EQ(idle->interrupted_messages, 0u);
  EXPECT_TRUE(idle->notice.ask_book_threads.empty());
}

TEST_F(AskBookGenerations, AProcessKilledMidStreamLeavesAnInterruptedAnswerThatARetryCompletes) {
  // Forty delayed pieces keep the stream far from its end when the kill comes after the third
  // chunk. The rule works once, so the retry gets the server's default reply.
  json slow = json::array();
  for (int i = 0; i < 40; ++i) slow.push_back("piece ");
  ASSERT_TRUE(server_->set_script(
      {{"api_key", std::string(kApiKey)},
       {"rules",
        {{{"times", 1}, {"fault", {{"delay_ms", 100}}}, {"reply", {{"deltas", slow}}}}}}}));
  ::testing::internal::CaptureStderr();
  const AiGenerationStatus started = start("Tell me about Queequeg");
  // A real second process is needed, since only a kill shows what remains when no finish,
  // destructor or handler gets to run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not run the fixture's TearDown and delete the
  // directory the parent still uses.
  if (child == 0) {
    // The stream worker of another process, on its own connection.
    conn_ = open();
    stream(started.generation_uuid);
    ::_exit(0);
  }
  // Waits on the server's log and not on a timer, so the kill falls after text has been sent. The
  // result is asserted only after the child has been killed and reaped, so a failed wait leaves no
  // process behind.
  auto streaming = server_->wait_for_log(
      [](const json& log) { return !log.empty() && log[0]["chunks"].size() >= 3; });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(streaming) << streaming.error().display();
  // Shows that the child died by the signal and had not finished by itself.
  EXPECT_TRUE(WIFSIGNALED(status));
  // The status that load committed is all that is left; nothing in the row says that its worker is
  // gone until recovery runs.
  EXPECT_EQ(stored(started.target_uuid).status, "streaming");

  auto recovery = run_ai_generation_recovery(conn_, {}, now_);
  ASSERT_TRUE(recovery) << recovery.error().display();
  EXPECT_EQ(stored(started.target_uuid).status, "interrupted");

  auto retried = begin_ask_book_answer_retry(conn_, started.target_uuid, now_);
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_NE(retried->first.generation_uuid, started.generation_uuid);
  // Runs in the parent, on the same message under its new generation uuid.
  stream(retried->first.generation_uuid);
  EXPECT_EQ(stored(started.target_uuid).status, "completed");
  EXPECT_EQ(stored(started.target_uuid).content, "The loopback model answers this text.");
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The key went to the service, and nowhere else.
  conn_ = db::Connection();
  // Looks through each file in the directory, so any journal files beside the database are
  // searched as well; the connection is closed first.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str().find(kApiKey), std::string::npos) << entry.path();
  }
  EXPECT_EQ(err.find(kApiKey), std::string::npos);
  conn_ = open();
}

// Research mode without a book must still give a normal completed answer, with the reason for the
// fallback kept in its payload.
TEST_F(AskBookGenerations, BookResearchWithoutTheThreadsBookFallsBackToTheContext) {
  add_message("", "user", "What happens next?");
  AskBookAnswerGenerationInput in = input("What happens next?");
  in.answer_mode = AskBookAnswerMode::kBookResearch;
  auto started = begin_ask_book_answer_generation(store(), in, now_);
  ASSERT_TRUE(started) << started.error().display();
  stream(started->first.generation_uuid);
  const StoredMessage m = stored(started->first.target_uuid);
  EXPECT_EQ(m.status, "completed");
  EXPECT_EQ(m.content, "The loopback model answers this text.");
  const json payload = json::parse(m.payload);
  ASSERT_TRUE(payload.contains("research")) << payload.dump();
  EXPECT_EQ(payload["research"]["fallback_reason"], "thread_book_missing");
  // Progress is reported even though no book was searched.
  EXPECT_FALSE(progress_.empty());
}

TEST_F(AskBookGenerations, RetryRearmsTheMessageUnderANewGeneration) {
  const AiGenerationStatus started = start("Who is Ishmael?");
  stream(started.generation_uuid);
  auto retried = begin_ask_book_answer_retry(conn_, started.target_uuid, now_);
  ASSERT_TRUE(retried) << retried.error().display();
  const StoredMessage m = stored(started.target_uuid);
  EXPECT_EQ(m.status, "queued");
  EXPECT_EQ(m.content, "");
  EXPECT_EQ(m.payload, kLoadingPlaceholderPayload);
  auto row = db::get_ask_book_message_row(conn_, started.target_uuid);
  // At a first retry the message names itself as the one being retried.
  EXPECT_EQ((*row)->generation_retry_of_message_uuid, started.target_uuid);
  // The first generation is cut off.
  auto old_stop = begin_ask_book_answer_stop(conn_, &registry_, started.generation_uuid, now_);
  // No row carries the first uuid any more, so the lookup fails before the registry is touched and
  // the new generation is not stopped by mistake.
  EXPECT_FALSE(old_stop);
  auto missing = begin_ask_book_answer_retry(conn_, "nope", now_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "ask book message not found");
}

// An answer retried while the clock reads earlier than the answer's time
// (set back since) is stamped just past it, the thread with it, so that the
// answer it replaces does not come back from the account; the time the
// generation started stays the clock's.
TEST_F(AskBookGenerations, ARetryWhileTheClockIsBehindIsStampedPastTheAnswer) {
  const AiGenerationStatus started = start("Who is Ishmael?");
  stream(started.generation_uuid);
  // The clock stands at 100, so the stored answer is dated 3700, ahead of the retry.
  const int64_t later = now_ + 3600;
  exec(fmt::format("UPDATE ask_book_messages SET updated_at = {} WHERE message_uuid = '{}'", later,
                   started.target_uuid));
  ASSERT_TRUE(begin_ask_book_answer_retry(conn_, started.target_uuid, now_));
  auto row = db::get_ask_book_message_row(conn_, started.target_uuid);
  ASSERT_TRUE(row && *row);
  // One past the stored time, 3701, where the clock alone would have given 100 and made the retry
  // look older than the answer it replaces.
  EXPECT_EQ((*row)->updated_at, later + 1);
  EXPECT_EQ((*row)->generation_started_at, now_);
  auto thread = db::query_optional<int64_t>(
      conn_, "SELECT updated_at FROM ask_book_threads WHERE uuid = 't-1'", &db::Statement::integer);
  // The thread carries the same stamp as its message, because finish_message_write passes it on.
  EXPECT_EQ(thread.value(), later + 1);
}

}  // namespace
}  // namespace bq::services::ai_generation
