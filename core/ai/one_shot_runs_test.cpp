/*
 * Runs the note title and concept calls through the real client set against a scripted model
 * server, so request building, transport and reply handling are tested together. The fixture
 * starts a new server for each test and hands out concept tasks that point at it. The note title
 * test borrows the same configuration. The cases cover streaming, a sink that stops early, a
 * rejected key and the cleaning of a title.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ai/one_shot_tasks.h"
#include "testing/ai/model_server.h"

namespace bq::ai {
namespace {

class OneShotRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first rule's marker is the text concept_task selects, and its reply comes in three
    // pieces. The second rule answers with a padded, quoted title, which gives the cleaning
    // something to remove.
    auto server = testing::ModelServer::start(
        {{"api_key", "sk-right"},
         {"rules",
          {{{"marker", "Ishmael"}, {"reply", {{"deltas", {"A ", "narrator", " of the sea."}}}}},
           {{"path", "chat/completions"},
            {"marker", "note_title"},
            {"reply", {{"text", "  \"Whale Lore\"  "}}}}}}});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
  }

  // The default key is the one the server accepts; a test passes another to be refused.
  ReaderConceptTask concept_task(std::string key = "sk-right") {
    ReaderConceptTask task;
    task.request.text = "Ishmael";
    task.request.book_title = "Moby-Dick";
    task.request.locale = "en";
    task.config.base_url = server_->url("/v1");
    task.config.api_key = std::move(key);
    task.config.model = "loopback-small";
    return task;
  }

  std::unique_ptr<testing::ModelServer> server_;
};

TEST_F(OneShotRuns, ConceptStreamDeliversDeltasInOrderAndTheTrimmedWhole) {
  std::vector<std::string> deltas;
  auto text = stream_reader_concept_lookup(clients::build_llm_client_set(), concept_task(),
                                           [&](std::string_view delta) {
                                             // Empty deltas are left out, so the comparison below
                                             // covers just the pieces that carry text.
                                             if (!delta.empty()) deltas.emplace_back(delta);
                                             return true;
                                           });
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "A narrator of the sea.");
  EXPECT_EQ(deltas, (std::vector<std::string>{"A ", "narrator", " of the sea."}));
  // The call without a sink gets the same scripted pieces and must give the same whole.
  auto one_shot = run_reader_concept_lookup(clients::build_llm_client_set(), concept_task());
  ASSERT_TRUE(one_shot) << one_shot.error().display();
  EXPECT_EQ(*one_shot, "A narrator of the sea.");
}

TEST_F(OneShotRuns, ASinkThatRefusesEndsTheStreamWithTheTextSoFar) {
  int calls = 0;
  auto text = stream_reader_concept_lookup(clients::build_llm_client_set(), concept_task(),
                                           [&](std::string_view delta) {
                                             // Empty deltas pass uncounted, so the refusal falls
                                             // on the first real piece: calls becomes 1, and 1 < 1
                                             // is false.
                                             if (delta.empty()) return true;
                                             return ++calls < 1;
                                           });
  ASSERT_TRUE(text) << text.error().display();
  // A refusal is no error. The one piece received, "A ", comes back trimmed.
  EXPECT_EQ(*text, "A");
  EXPECT_EQ(calls, 1);
}

TEST_F(OneShotRuns, AWrongKeyFailsWithTheServicesTextAndNoKeyInIt) {
  auto text = run_reader_concept_lookup(clients::build_llm_client_set(), concept_task("sk-wrong"));
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().display().find("401"), std::string::npos) << text.error().display();
  // The error text can be shown to a user, so the key must not appear in it.
  EXPECT_EQ(text.error().display().find("sk-wrong"), std::string::npos);
}

TEST_F(OneShotRuns, NoteTitleIsCleanedFromTheReply) {
  NoteTitleTask task;
  task.request.locale = "en";
  AskBookContextSegment segment;
  segment.text = "note_title of a whale note";
  task.request.context_segments = {segment};
  task.config = concept_task().config;
  auto title = run_note_title_suggestion(clients::build_llm_client_set(), task);
  ASSERT_TRUE(title) << title.error().display();
  EXPECT_EQ(*title, "Whale Lore");
}

}  // namespace
}  // namespace bq::ai
