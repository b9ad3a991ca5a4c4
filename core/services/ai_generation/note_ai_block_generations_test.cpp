/*
 * Runs a note AI block through start, stop, retry, streaming and recovery against a scripted model
 * server, a database and a search index. The fixture plays the stream worker: `stream` loads the
 * generation, calls the model and finishes the block before it returns, so a test can place a stop
 * at an exact piece of text. One stop registry is shared by the stop command and the stream, which
 * is how a stop reaches a running answer. Results are read back from the block's stored payload,
 * not only from what the calls return.
 */
#include "core/services/ai_generation/note_ai_block_generations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ai/generation/note_answer_run.h"
#include "core/library/notes/notes_test_support.h"
#include "core/services/ai_generation/generation_recovery.h"
#include "core/services/ai_generation/generation_test_support.h"
#include "core/services/settings/settings_service.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::services::ai_generation {
namespace {

using nlohmann::json;

class NoteAiBlocks : public library::notes::test_support::NotesTest {
 protected:
  // The base set-up comes first because the settings below are written through its connection, and
  // the server has to run before its URL can be stored. A failed ASSERT here makes GoogleTest skip
  // the test body.
  void SetUp() override {
    NotesTest::SetUp();
    auto server = ai::testing::ModelServer::start();
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
    // The first element spells out the pair type; the other two braced pairs could not be deduced
    // without it.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"llm.model.base_url", server_->url("/v1")},
          {"llm.model.api_key", "sk-note"},
          {"llm.model.model", "loopback-small"}}) {
      auto updated = settings::update_setting_value(store(), key, value, 10);
      ASSERT_TRUE(updated) << updated.error().display();
    }
    insert_note("n-1", 1);
  }
  settings::SettingsStore store() { return {conn_, secrets_}; }
  // The normal case, with a usable handle. A test for an index that cannot be opened builds its
  // own NoteIndex with a null handle and the same directory.
  NoteIndex index() { return {&index_.handle(), index_.dir()}; }
  // The fixed block uuid "blk-1" ties the helpers together: `payload` selects that row and the
  // retries name it.
  NoteAiBlockGenerationInput input() {
    NoteAiBlockGenerationInput in;
    in.note_uuid = "n-1";
    in.block_uuid = "blk-1";
    ai::AskBookContextSegment segment;
    segment.text = "Notes on the whale.";
    in.context_segments = {segment};
    in.user_prompt = "Sum up";
    in.locale = "en";
    return in;
  }
  // Reads the row anew on each call, so an expectation sees the state after the latest command. A
  // missing row or an unreadable payload is reported and then replaced by a default one, so the
  // test goes on to its other checks.
  domain::AiResponsePayload payload() {
    auto text = opt_text("SELECT payload_json FROM note_blocks WHERE block_uuid = 'blk-1'");
    EXPECT_TRUE(text);
    auto parsed = domain::parse_ai_response_payload(text.value_or("{}"));
    EXPECT_TRUE(parsed) << parsed.error().display();
    return parsed.value_or(domain::AiResponsePayload{});
  }
  // The stream worker's three steps, with `on_delta` called on every piece.
  void stream(const std::string& generation, NoteIndex at_finish,
              const std::function<void(int)>& on_delta = {}) {
    // Finishing takes the whole text and not just the new pieces, so the text starts from what the
    // load returned.
    auto loaded = load_note_ai_block_generation(store(), &registry_, generation, now_);
    ASSERT_TRUE(loaded) << loaded.error().display();
    std::string text = loaded->text_so_far;
    bool stopped = loaded->stopped_at_load;
    // Stays in place when the load already reports a stop: the model is not called, and finishing
    // gets this failure together with the stop flag.
    Result<NoteAnswerRunOutcome> run = fail("stopped");
    if (!stopped) {
      int n = 0;
      auto answer = ai::run_note_answer(ai::clients::build_llm_client_set(), loaded->job,
                                        [&](std::string_view piece) {
                                          // Asked before the piece is added, so text that arrives
                                          // after a stop is dropped.
                                          if (registry_.requested(generation)) {
                                            stopped = true;
                                            return false;
                                          }
                                          // Comes after the stop check, so even an empty piece can
                                          // end the stream, and before the counter, so delta 0 is
                                          // the first piece with text.
                                          if (piece.empty()) return true;
                                          text += piece;
                                          if (on_delta) on_delta(n++);
                                          // Asked again because `on_delta` may have requested the
                                          // stop. The current piece is already in the text and is
                                          // kept. This return does not set `stopped`; finishing is
                                          // given the registry as well.
                                          return !registry_.requested(generation);
                                        });
      if (answer) {
        run = NoteAnswerRunOutcome{answer->answer, answer->expanded_prompt};
      } else {
        run = fail(answer.error());
      }
    }
    auto finished = finish_note_ai_block_generation(conn_, at_finish, &registry_, generation,
                                                    loaded->block_uuid, text, run, stopped, now_);
    // Checks only that finishing itself worked. How the generation ended is a second Result inside
    // this one, and the tests judge it by the payload.
    ASSERT_TRUE(finished) << finished.error().display();
  }

  bq::testing::MemorySecretStore secrets_;
  std::unique_ptr<ai::testing::ModelServer> server_;
  library::notes::test_support::TempSearchIndex index_;
  test_support::MemoryStopRegistry registry_;
};

TEST_F(NoteAiBlocks, AStoppedBlockIsRetriedAndCompletes) {
  // The rule serves one call. The first stream gets these three pieces, and the retry falls
  // through to the server's standard answer, which is the text expected at the end.
  ASSERT_TRUE(server_->set_script(
      {{"rules",
        {{{"times", 1},
          {"fault", {{"delay_ms", 20}}},
          {"reply", {{"deltas", {"The whale ", "is white ", "and vast."}}}}}}}}));
  auto started = begin_note_ai_block_generation(conn_, index(), input(), now_);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->first.status, "queued");
  EXPECT_EQ(started->second.notes.size(), 1u);
  EXPECT_EQ(payload().status, "loading");

  const std::string first = started->first.generation_uuid;
  stream(first, index(), [&](int delta) {
    // Stops at the first piece only. The text is then "The whale " and the two later pieces must
    // not show up in it.
    if (delta != 0) return;
    auto stop = begin_note_ai_block_stop(&registry_, conn_, index(), first, now_);
    ASSERT_TRUE(stop) << stop.error().display();
    EXPECT_EQ(stop->first.status, "stopping");
  });
  EXPECT_EQ(payload().generation_status, "stopped");
  EXPECT_EQ(payload().output_text, "The whale ");
  EXPECT_EQ(payload().generation_output_revision, 1);

  auto retried = begin_note_ai_block_retry(conn_, index(), "blk-1", now_);
  ASSERT_TRUE(retried) << retried.error().display();
  // A retry stays in the same block but gets a new generation uuid and an empty output. The
  // payload's retry field therefore names the block itself.
  EXPECT_NE(retried->first.generation_uuid, first);
  EXPECT_EQ(payload().generation_retry_of_block_uuid, "blk-1");
  EXPECT_EQ(payload().output_text, "");
  stream(retried->first.generation_uuid, index());
  EXPECT_EQ(payload().generation_status, "completed");
  EXPECT_EQ(payload().status, "ready");
  EXPECT_EQ(payload().output_text, "The loopback model answers this text.");

  // Ended: no retry; a stop changes nothing and names nothing.
  auto again = begin_note_ai_block_retry(conn_, index(), "blk-1", now_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "note ai block generation is not retryable");
  auto late =
      begin_note_ai_block_stop(&registry_, conn_, index(), retried->first.generation_uuid, now_);
  ASSERT_TRUE(late) << late.error().display();
  EXPECT_EQ(late->first.status, "completed");
  EXPECT_TRUE(late->first.retryable);
  EXPECT_TRUE(late->second.notes.empty());
}

// The stop arrives while the generation is still queued. The server's empty log proves that no
// request was sent, which the payload alone could not show.
TEST_F(NoteAiBlocks, AStopBeforeTheStreamEndsItWithoutAModelCall) {
  auto started = begin_note_ai_block_generation(conn_, index(), input(), now_);
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(
      begin_note_ai_block_stop(&registry_, conn_, index(), started->first.generation_uuid, now_));
  stream(started->first.generation_uuid, index());
  EXPECT_EQ(payload().generation_status, "stopped");
  auto log = server_->log();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

TEST_F(NoteAiBlocks, AnAnswerIsKeptWhenTheIndexCannotBeOpened) {
  auto started = begin_note_ai_block_generation(conn_, index(), input(), now_);
  ASSERT_TRUE(started) << started.error().display();
  std::error_code ec;
  // Starting the generation may have left a marker too. With it removed, a marker found at the end
  // can only come from the finish.
  std::filesystem::remove(index_.dir() / std::string(bq::search::kRebuildMarkerFileName), ec);
  ASSERT_FALSE(index_.marker_present());
  // Without a handle the directory must still be passed, as the rebuild marker is written there.
  // The answer is expected to be stored all the same.
  stream(started->first.generation_uuid, NoteIndex{nullptr, index_.dir()});
  EXPECT_EQ(payload().generation_status, "completed");
  EXPECT_EQ(payload().output_text, "The loopback model answers this text.");
  EXPECT_TRUE(index_.marker_present());
}

TEST_F(NoteAiBlocks, RecoveryEndsActiveBlocksByWhatTheyHold) {
  auto started = begin_note_ai_block_generation(conn_, index(), input(), now_);
  ASSERT_TRUE(started) << started.error().display();
  // The time 500 is passed in so that it can be found again as the block's finish time.
  auto recovery = run_ai_generation_recovery(conn_, index(), 500);
  ASSERT_TRUE(recovery) << recovery.error().display();
  EXPECT_EQ(recovery->interrupted_note_blocks, 1u);
  EXPECT_EQ(payload().generation_status, "interrupted");
  EXPECT_EQ(payload().status, "failed");
  EXPECT_EQ(payload().generation_error, "generation interrupted");
  EXPECT_EQ(payload().generation_finished_at, 500);
  // An interrupted block accepts a retry, unlike the completed one in the first test.
  auto retried = begin_note_ai_block_retry(conn_, index(), "blk-1", now_);
  EXPECT_TRUE(retried) << retried.error().display();
}

}  // namespace
}  // namespace bq::services::ai_generation
