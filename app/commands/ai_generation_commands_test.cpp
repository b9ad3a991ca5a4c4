/*
 * Drives the generation commands end to end, from the command call through the worker to the
 * stored row, with a local model server in place of a real service. The usual path is a start
 * command that queues a row and replies with its `generation_uuid`, a stream command given that
 * id, then pumping the app until the last event and comparing it with the database. The fixture
 * shares the app, its state and the server among its helpers. A server script has to be set before
 * the stream command, because that is what makes the model call.
 */
#include "app/commands/ai_generation_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_test_support.h"
#include "app/state/search_states.h"
#include "core/search/open_search_index.h"
#include "core/search/search_index_store.h"
#include "core/services/search/lazy_search_adapter.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so a server script set in one test does
// not reach the next. Thread `t-1` is there from the start; note `n-1` exists only where a test
// calls `insert_note`.
class AiGenerationCommands : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Put in before the settings are written, so that a setting kept as a secret would land in
    // memory.
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
    auto server = ai::testing::ModelServer::start();
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null
    // `server_`.
    ASSERT_TRUE(server) << server.error().display();
    // The server has to run before the settings are written, since `base_url` is taken from it.
    server_ = std::move(*server);
    set("llm.model.base_url", server_->url("/v1"));
    set("llm.model.api_key", "sk-commands");
    set("llm.model.model", "loopback-small");
    // Answers hang on an existing thread: starting one for an unknown `thread_uuid` is refused, as
    // the first test shows.
    exec(
        "INSERT INTO ask_book_threads (uuid, title, summary, context_json, created_at, "
        "updated_at) VALUES ('t-1', 'Moby-Dick', '', '{}', 1, 1)");
  }
  // Note n-1, whose blocks the note answers go to.
  void insert_note() {
    exec(
        "INSERT INTO notes(uuid, content, type, created_at, updated_at) "
        "VALUES('n-1', '<div>x</div>', 'note_v2_rich_blocks', 1, 1)");
  }
  // Starts the answer of block `block` of note n-1.
  json start_note_block(const std::string& block = "blk-1") {
    // Only the note is inserted beforehand. The row in `note_blocks` comes from the commands
    // themselves, so any new block id will do.
    return ok("start_note_ai_block_generation",
              {{"input",
                {{"note_uuid", "n-1"},
                 {"block_uuid", block},
                 {"context_segments", {{{"kind", "user_text"}, {"text", "Notes."}}}},
                 {"user_prompt", "Sum up"}}}});
  }
  // A complete `input` with no context segments, which the start command accepts. Keys inside it
  // are snake_case, while the commands' own arguments, such as `generationUuid`, are camelCase.
  static json input(const std::string& prompt) {
    return {{"thread_uuid", "t-1"},
            {"context_segments", json::array()},
            {"user_prompt", prompt},
            {"locale", "en"}};
  }
  // The stream events of `id` until its last one ("done" or "error").
  std::vector<json> stream_events(const std::string& id) {
    std::vector<json> out;
    // A steady clock keeps the limit right if the system time changes. It is checked between
    // pumps, so a stream that never ends fails the test after about 20 seconds instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // The stream command replies before the answer is complete, so its events have to be
      // collected by pumping in short turns.
      app_->pump_for(std::chrono::milliseconds(20));
      for (const EmittedEvent& e : app_->take_events()) {
        // Events of other streams are dropped here, not put back, so a later call for another id
        // would not find them.
        if (e.event != "ai_action_stream" || e.payload["stream_id"] != id) continue;
        // Going through text gives a plain `json` value that can be kept after the event is gone.
        out.push_back(json::parse(e.payload.dump()));
        const std::string phase = e.payload["phase"];
        // Returns at once, so anything behind the last event in the same batch is not looked at.
        if (phase == "done" || phase == "error") return out;
      }
    }
    // This does not stop the test, and the list may be empty. Callers therefore assert that it is
    // not before they use `back()`.
    ADD_FAILURE() << "no last event for " << id;
    return out;
  }
  std::string stored_status(const std::string& message) {
    // The database stays locked until the return, so tests call this before they take the lock
    // themselves.
    auto stmt = state_->main_db.lock();
    auto q =
        stmt->prepare("SELECT generation_status FROM ask_book_messages WHERE message_uuid = ?1");
    EXPECT_TRUE(q);
    q->bind(1, message);
    // An error and a missing row both count as false here. EXPECT is used because ASSERT works
    // only in functions returning void.
    EXPECT_TRUE(q->step().value_or(false));
    return q->text(0).value_or("");
  }

  std::unique_ptr<ai::testing::ModelServer> server_;
};

TEST_F(AiGenerationCommands, AnAnswerStreamsAsEventsAndEndsCompleted) {
  // `context_segments` and `user_prompt` are missing, so the arguments are refused before any
  // thread is looked up. Only the start of the message is checked.
  EXPECT_NE(error("start_ask_book_answer_generation", {{"input", {{"thread_uuid", "t-1"}}}})
                .find("invalid args `input` for command `start_ask_book_answer_generation`"),
            std::string::npos);
  // Well-formed this time, so the thread lookup is what fails. `locale` is left out too, which
  // shows that it is optional.
  EXPECT_EQ(
      error(
          "start_ask_book_answer_generation",
          {{"input",
            {{"thread_uuid", "gone"}, {"context_segments", json::array()}, {"user_prompt", "x"}}}}),
      "ask book thread not found");

  const json started = ok("start_ask_book_answer_generation", {{"input", input("Who is Ahab?")}});
  // The start only queues; nothing is sent to the model until the stream command runs.
  EXPECT_EQ(started["status"], "queued");
  EXPECT_EQ(started["target_kind"], "ask_book_message");
  EXPECT_EQ(started["retryable"], true);
  const std::string id = started["generation_uuid"];
  EXPECT_EQ(ok("stream_ask_book_answer_generation", {{"generationUuid", id}}), nullptr);
  const std::vector<json> events = stream_events(id);
  // The shortest complete stream has three events: loading, one delta and done.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["phase"], "loading");
  std::string text;
  for (const json& e : events) {
    if (e["phase"] == "delta") text += e["delta_text"].get<std::string>();
  }
  // The joined deltas must equal the `full_text` of the last event, so a listener may use either.
  EXPECT_EQ(text, "The loopback model answers this text.");
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["full_text"], text);
  EXPECT_EQ(stored_status(started["target_uuid"]), "completed");
}

TEST_F(AiGenerationCommands, AStopBeforeTheStreamEndsItStoppedWithoutAModelCall) {
  const json started = ok("start_ask_book_answer_generation", {{"input", input("Why?")}});
  const std::string id = started["generation_uuid"];
  const json stopped = ok("stop_ai_generation", {{"generationUuid", id}});
  // A queued generation goes to `stopping`, not straight to `stopped`; the stream command is what
  // brings it to its end.
  EXPECT_EQ(stopped["status"], "stopping");
  EXPECT_EQ(ok("stream_ask_book_answer_generation", {{"generationUuid", id}}), nullptr);
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "stopped");
  auto log = server_->log();
  ASSERT_TRUE(log);
  // The empty log proves that the stop was seen before any request went out.
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(error("stop_ai_generation", {{"generationUuid", "unknown"}}),
            "ask book generation message not found");
}

TEST_F(AiGenerationCommands, RecoveryLeavesTheLiveStreamAndRepliesNull) {
  json slow = json::array();
  for (int i = 0; i < 6; ++i) slow.push_back("piece ");
  // A long pause inside the answer: recovery runs while it streams.
  ASSERT_TRUE(server_->set_script(
      {{"rules",
        {{{"fault", {{"pause", {{"at", 3}, {"ms", 2500}}}}}, {"reply", {{"deltas", slow}}}}}}}));
  const json started = ok("start_ask_book_answer_generation", {{"input", input("Long?")}});
  const std::string id = started["generation_uuid"];
  EXPECT_EQ(ok("stream_ask_book_answer_generation", {{"generationUuid", id}}), nullptr);
  // Two chunks sent means the answer is under way and the pause is still ahead. Without this wait,
  // recovery could run before the row is `streaming`.
  ASSERT_TRUE(server_->wait_for_log(
      [](const json& log) { return !log.empty() && log[0]["chunks"].size() >= 2; }));
  EXPECT_EQ(ok("recover_interrupted_ai_generations"), nullptr);
  // Recovery must pass over a generation that a worker still holds; otherwise this would read
  // `interrupted`.
  EXPECT_EQ(stored_status(started["target_uuid"]), "streaming");
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
}

TEST_F(AiGenerationCommands, ANoteBlockAnswerIsKeptWhenTheIndexIsUnusableAtTheFinish) {
  insert_note();
  const json started = start_note_block();
  EXPECT_EQ(started["target_kind"], "note_ai_block");
  const std::string id = started["generation_uuid"];
  auto adapter = app_->try_state<services::search::LazySearchAdapter>();
  {
    // The index becomes unusable after the start.
    auto handle = adapter->get_or_open_search_index();
    ASSERT_TRUE(handle);
    // The lock is held only inside this block, so it is free again when the stream finishes and
    // turns to the index.
    auto guard = (*handle)->index_lock.lock();
    guard->index.reset();
    guard->reason = "disk gone";
  }
  const auto marker = adapter->index_path() / std::string(bq::search::kRebuildMarkerFileName);
  std::error_code ec;
  // With the file gone beforehand, finding it at the end proves that this stream wrote it. The
  // `error_code` form does not throw if there was none.
  std::filesystem::remove(marker, ec);
  EXPECT_EQ(ok("stream_note_ai_block_generation", {{"generationUuid", id}}), nullptr);
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["status"], "completed");
  auto guard = state_->main_db.lock();
  auto payload = guard->prepare("SELECT payload_json FROM note_blocks WHERE block_uuid = 'blk-1'");
  ASSERT_TRUE(payload);
  ASSERT_TRUE(payload->step().value_or(false));
  const json stored = json::parse(payload->text(0).value_or("{}"));
  // The unusable index must not cost the user the answer: status and text are stored all the same.
  EXPECT_EQ(stored["generation_status"], "completed");
  EXPECT_EQ(stored["output_text"], "The loopback model answers this text.");
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(AiGenerationCommands, TheUnstoredAnswerStreamAnswersUnderItsOwnId) {
  EXPECT_NE(error("start_ask_book_answer_stream",
                  {{"streamId", "s-1"}, {"request", {{"context_segments", json::array()}}}})
                .find("invalid args `request`"),
            std::string::npos);
  EXPECT_EQ(ok("start_ask_book_answer_stream",
               {{"streamId", "s-1"},
                {"request", {{"context_segments", json::array()}, {"user_prompt", "Why?"}}}}),
            nullptr);
  const std::vector<json> events = stream_events("s-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["full_text"], "The loopback model answers this text.");
  // No stored generation stands behind this stream, so there is no status to report.
  EXPECT_TRUE(events.back()["status"].is_null());
  EXPECT_EQ(count("SELECT count(*) FROM ask_book_messages"), 0);
}

TEST_F(AiGenerationCommands, AStopEndsAnAnswerWhoseServiceSentOnlyItsHead) {
  // Status 200 and an event stream's head, then nothing: no delta comes at
  // which the stop could be seen, so the stop must end the call itself.
  ASSERT_TRUE(server_->set_script({{"rules", {{{"fault", {{"stall_after", 0}}}}}}}));
  const json started = ok("start_ask_book_answer_generation", {{"input", input("Why?")}});
  const std::string id = started["generation_uuid"];
  EXPECT_EQ(ok("stream_ask_book_answer_generation", {{"generationUuid", id}}), nullptr);
  // Makes sure the request has reached the server. An earlier stop would end the generation
  // without a call, which is another test's case.
  ASSERT_TRUE(server_->wait_for_log([](const json& log) { return !log.empty(); }));
  EXPECT_EQ(ok("stop_ai_generation", {{"generationUuid", id}})["status"], "stopping");
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["status"], "stopped");
  EXPECT_EQ(stored_status(started["target_uuid"]), "stopped");
  // Exactly one call, closed from the app's side: the stop ended the connection and nothing was
  // retried. The server may notice the close a little later, hence the wait.
  EXPECT_TRUE(server_->wait_for_log(
      [](const json& log) { return log.size() == 1 && log[0]["client_closed"] == true; }));
}

TEST_F(AiGenerationCommands, AnAnswerWithoutItsEndMarkerIsStoredAsCutOff) {
  // Two of the three deltas, then the body ends cleanly: no finish, no [DONE].
  ASSERT_TRUE(server_->set_script({{"rules", {{{"fault", {{"end_after", 3}}}}}}}));
  const json started = ok("start_ask_book_answer_generation", {{"input", input("Who?")}});
  const std::string id = started["generation_uuid"];
  EXPECT_EQ(ok("stream_ask_book_answer_generation", {{"generationUuid", id}}), nullptr);
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["status"], "failed_partial");
  // The text that did arrive is kept, with its trailing space; only the last delta, "this text.",
  // is missing.
  EXPECT_EQ(events.back()["full_text"], "The loopback model answers ");
  EXPECT_EQ(stored_status(started["target_uuid"]), "failed_partial");
  auto conn = state_->main_db.lock();
  auto q = conn->prepare("SELECT generation_error FROM ask_book_messages WHERE message_uuid = ?1");
  ASSERT_TRUE(q);
  q->bind(1, started["target_uuid"].get<std::string>());
  ASSERT_TRUE(q->step().value_or(false));
  EXPECT_EQ(q->text(0).value_or(""), "The answer was cut off.");
}

TEST_F(AiGenerationCommands, ANoteBlockAnswerWithoutItsEndMarkerEndsAsCutOff) {
  ASSERT_TRUE(server_->set_script({{"rules", {{{"fault", {{"end_after", 3}}}}}}}));
  insert_note();
  const json started = start_note_block();
  const std::string id = started["generation_uuid"];
  EXPECT_EQ(ok("stream_note_ai_block_generation", {{"generationUuid", id}}), nullptr);
  const std::vector<json> events = stream_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["status"], "failed_partial");
  EXPECT_EQ(events.back()["full_text"], "The loopback model answers ");
  auto guard = state_->main_db.lock();
  auto payload = guard->prepare("SELECT payload_json FROM note_blocks WHERE block_uuid = 'blk-1'");
  ASSERT_TRUE(payload);
  ASSERT_TRUE(payload->step().value_or(false));
  // A note block keeps its status inside `payload_json`, where an answer has a column of its own.
  EXPECT_EQ(json::parse(payload->text(0).value_or("{}"))["generation_status"], "failed_partial");
}

TEST_F(AiGenerationCommands, StartUpRecoveryOpensTheIndexOnlyForANoteBlockLeftActive) {
  insert_note();
  struct Case {
    const char* name;
    bool answer_left;
    bool note_block_left;
    bool index_opened;
  };
  const Case cases[] = {
      {"nothing left active", false, false, false},
      {"an answer left queued", true, false, false},
      {"a note block left queued", false, true, true},
      {"both left queued", true, true, true},
  };
  // The cases share one database, so each relies on the recovery before it: the answer left by the
  // second case is `interrupted` by the time the third runs, and no longer counts as active.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    if (c.answer_left) {
      answer = ok("start_ask_book_answer_generation", {{"input", input("Who?")}})["target_uuid"];
    }
    if (c.note_block_left) {
      // The case name makes the block id unique, so the fourth case does not reuse the block of
      // the third.
      start_note_block(std::string("blk-") + c.name);
    }
    // A fresh start: the index states as the set-up registers them, closed.
    register_search_states(*app_);
    // Fetched after the registration, because starting a note block may have opened the index of
    // the earlier adapter.
    auto adapter = app_->try_state<services::search::LazySearchAdapter>();
    ASSERT_FALSE(adapter->opened());
    recover_ai_generations_at_startup(*app_);
    // Opening the index at start-up is spared unless a note block needs it; an answer alone is
    // recovered in the database.
    EXPECT_EQ(adapter->opened(), c.index_opened);
    if (c.answer_left) EXPECT_EQ(stored_status(answer), "interrupted");
    EXPECT_EQ(count("SELECT count(*) FROM note_blocks WHERE json_extract(payload_json, "
                    "'$.generation_status') IN ('queued', 'streaming', 'stopping')"),
              0);
    // What needs the index later opens it.
    ASSERT_TRUE(adapter->get_or_open_search_index());
    EXPECT_TRUE(adapter->opened());
  }
}

}  // namespace
}  // namespace bq::app::commands
