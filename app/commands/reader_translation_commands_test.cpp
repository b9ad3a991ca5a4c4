/*
 * Runs the translation commands and the worker body against a scripted model server on the
 * loopback interface, with real storage underneath. Each test scripts the replies, points the
 * settings at the server, makes the call, and then compares three things: the reply, the emitted
 * events and the server's request log. The log is what proves that an answer came from storage or
 * that a text was refused early. Events pile up in the application, so tests clear them before the
 * step they examine.
 */
#include "app/commands/reader_translation_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/services/reader_translation/translation_block_store.h"
#include "core/services/reader_translation/translation_job_store.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;
namespace rt = services::reader_translation;

class ReaderTranslationCommands : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Replaced before any test calls use_model, so the model's settings are written and read
    // against the same in-memory store.
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
    exec(
        "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
        "VALUES('b1', 'Moby-Dick', 'moby.epub', 1, 1, 1)");
  }
  // Points the model settings at the test's loopback model server.
  void use_model(const std::string& base_url) {
    set("llm.model.base_url", base_url);
    set("llm.model.api_key", "sk-test");
    set("llm.model.model", "loopback-small");
  }
  // The default is the one book the fixture inserts; any other uuid leads to the missing-book
  // error.
  static json job_request(std::string book = "b1") {
    return {{"book_uuid", book}, {"source_revision", "rev"}, {"target_locale", "fr"}};
  }
};

TEST_F(ReaderTranslationCommands, EnsureReturnsTheSameOpenJob) {
  EXPECT_EQ(error("ensure_reader_translation_job_command", {{"request", job_request("nope")}}),
            "translation book not found");
  const json first = ok("ensure_reader_translation_job_command", {{"request", job_request()}});
  ASSERT_TRUE(first.contains("job_uuid"));
  json raised = job_request();
  raised["priority"] = 4;
  raised["requested_scope_json"] = "  ";
  // A new priority and a blank scope do not make a second job: book, revision and locale are
  // unchanged, so the open job's uuid comes back.
  EXPECT_EQ(ok("ensure_reader_translation_job_command", {{"request", raised}}), first);
}

TEST_F(ReaderTranslationCommands, TheJobBodyTranslatesStoresAndAnnouncesEachBlock) {
  // The reply has blanks around it on purpose; the stored text is expected without them.
  auto server = ai::testing::ModelServer::start(
      {{"api_key", "sk-test"},
       {"rules", {{{"marker", "<source_text>"}, {"reply", {{"text", " Traduit "}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  use_model((*server)->url("/v1"));
  {
    // The guard must end with these braces, because the command called next locks the same
    // connection.
    auto guard = state_->main_db.lock();
    for (uint32_t i = 0; i < 3; ++i) {
      auto input = rt::build_translation_block_input("b1", "rev", "fr", 0, 0, i, std::nullopt,
                                                     std::nullopt, "Paragraph " + std::to_string(i),
                                                     std::nullopt, std::nullopt);
      ASSERT_TRUE(rt::upsert_translation_block(*guard, *input, 1));
    }
  }
  const json job = ok("ensure_reader_translation_job_command", {{"request", job_request()}});
  // Drops the events of the setup, so that only those of the job body are counted.
  app_->take_events();

  // The body is called directly on this thread, so all its events and rows are there once it
  // returns.
  ASSERT_TRUE(run_reader_translation_job(*app_));
  std::vector<json> announced;
  for (const auto& e : app_->take_events())
    if (e.event == "reader_translation_sync_needed") announced.push_back(json(e.payload));
  ASSERT_EQ(announced.size(), 3u);
  // The third event says 3 and not 1: the worker reports a running total, not the size of each
  // step.
  EXPECT_EQ(announced[2], json({{"completed_blocks", 3}, {"source", "reader-translation-worker"}}));
  auto guard = state_->main_db.lock();
  auto loaded = rt::load_translation_job(*guard, job["job_uuid"].get<std::string>());
  // Two checks in one: the query succeeded, and it found a row.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->status, domain::TranslationJobStatus::kDone);
  auto blocks = rt::list_section_translation_blocks(*guard, "b1", "rev", "fr", 0);
  ASSERT_TRUE(blocks);
  for (const auto& b : *blocks) {
    EXPECT_EQ(b.translated_text, "Traduit");
    EXPECT_EQ(b.model, "loopback-small");
  }
}

TEST_F(ReaderTranslationCommands, ASectionIsTranslatedInOneBatchAndReusedAfterwards) {
  // The scripted reply lists block 1 before block 0, so the right texts come out only if they are
  // matched by index and not by position.
  auto server = ai::testing::ModelServer::start(
      {{"api_key", "sk-test"},
       {"rules",
        {{{"marker", "reader_translate_batch_request"},
          {"reply",
           {{"text", R"({"blocks":[{"block_index":1,"translated_text":"Deux"},)"
                     R"({"block_index":0,"translated_text":"Un"}]})"}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  use_model((*server)->url("/v1"));
  const json request = {{"book_uuid", "b1"},
                        {"source_revision", "rev"},
                        {"target_locale", "fr"},
                        {"section_index", 2},
                        {"blocks",
                         {{{"block_index", 0}, {"source_text", "One"}},
                          {{"block_index", 1}, {"source_text", "Two"}, {"previous_text", "One"}}}}};
  app_->take_events();
  const json reply =
      ok("translate_reader_section_command", {{"request", request}, {"progressToken", "t-1"}});
  ASSERT_EQ(reply["blocks"].size(), 2u);
  EXPECT_EQ(reply["blocks"][0]["translated_text"], "Un");
  EXPECT_EQ(reply["blocks"][1]["translated_text"], "Deux");
  EXPECT_EQ(reply["blocks"][1]["status"], "done");
  EXPECT_TRUE(reply["blocks"][0]["uuid"].is_string());
  std::vector<json> progress;
  json batch;
  for (const auto& e : app_->take_events()) {
    if (e.event != "reader_translation_progress") continue;
    json payload = json(e.payload);
    // The finished batch's blocks ride on its event.
    if (payload.contains("blocks")) {
      // The blocks are set aside and erased from the payload, since their uuids are not known
      // beforehand. What remains can then be compared exactly.
      batch = payload["blocks"];
      payload.erase("blocks");
    }
    progress.push_back(payload);
  }
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["translated_text"], "Un");
  EXPECT_EQ(batch[1]["status"], "done");
  // The event and the reply name the same stored block, so a reader can match the two.
  EXPECT_EQ(batch[0]["uuid"], reply["blocks"][0]["uuid"]);
  // Both blocks travel in one batch, so the count goes from 0 straight to 2 without a step at 1.
  EXPECT_EQ(progress,
            (std::vector<json>{
                {{"progress_token", "t-1"}, {"completed_blocks", 0}, {"total_blocks", 2}},
                {{"progress_token", "t-1"}, {"completed_blocks", 2}, {"total_blocks", 2}}}));

  // Again: answered from storage, no request reaches the model.
  ASSERT_TRUE((*server)->reset());
  // The whole reply must be equal, uuids included, which shows that the stored rows were read and
  // not written anew. Leaving out the token does not change the reply.
  EXPECT_EQ(ok("translate_reader_section_command", {{"request", request}}), reply);
  auto log = (*server)->log();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

// A block the service refuses reaches the reader with the code of the
// refusal, which the reader says in its own words; its English sentence
// is for the log.
TEST_F(ReaderTranslationCommands, AFailedBlockRidesOnItsEventWithItsCode) {
  // The rule has no marker, so it is not tied to one kind of request, and a retry_after of 0 asks
  // for no waiting.
  auto server = ai::testing::ModelServer::start(
      {{"api_key", "sk-test"},
       {"rules", {{{"reply", {{"error", "rate_limited"}, {"retry_after", 0}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  use_model((*server)->url("/v1"));
  const json request = {{"book_uuid", "b1"},
                        {"source_revision", "rev"},
                        {"target_locale", "fr"},
                        {"section_index", 2},
                        {"blocks", {{{"block_index", 0}, {"source_text", "One"}}}}};
  app_->take_events();
  const testing::CallResult refused =
      call("translate_reader_section_command", {{"request", request}, {"progressToken", "t-1"}});
  // The section's only block failed, so the command fails as a whole, yet the block's event must
  // still have gone out.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(testing::error_code(refused), "rate_limited");
  json failed;
  for (const auto& e : app_->take_events()) {
    const json payload = json(e.payload);
    if (e.event == "reader_translation_progress" && payload.contains("blocks"))
      failed = payload["blocks"];
  }
  ASSERT_EQ(failed.size(), 1u) << failed.dump();
  EXPECT_EQ(failed[0]["status"], "failed");
  // The error is an object with a code and a message, so a listener can choose its wording by the
  // code.
  ASSERT_TRUE(failed[0]["error"].is_object()) << failed.dump();
  EXPECT_EQ(failed[0]["error"]["code"], "rate_limited");
  EXPECT_TRUE(failed[0]["error"]["message"].is_string());
}

TEST_F(ReaderTranslationCommands, OneBlockIsTranslatedAsPlainText) {
  // No model is configured yet, and that is reported before the text is looked at.
  EXPECT_EQ(error("translate_reader_block_command",
                  {{"request", {{"source_text", "x"}, {"target_locale", "fr"}}}}),
            "brindlequay.ai_config: missing fast llm base url");
  auto server = ai::testing::ModelServer::start(
      {{"api_key", "sk-test"},
       {"rules",
        {{{"marker", "<source_text>"}, {"reply", {{"text", "  Appelez-moi Ismaël. "}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  use_model((*server)->url("/v1"));
  EXPECT_EQ(error("translate_reader_block_command",
                  {{"request", {{"source_text", "  "}, {"target_locale", "fr"}}}}),
            "missing translation source text");
  EXPECT_EQ(ok("translate_reader_block_command",
               {{"request", {{"source_text", "Call me Ishmael."}, {"target_locale", "fr"}}}}),
            json({{"translated_text", "Appelez-moi Ismaël."}}));
  auto log = (*server)->log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);  // the blank text never reached the model
  // The log keeps the request body as text, so it needs a parse of its own. The prompt names the
  // language in words: the locale "fr" has become "French".
  const json body = json::parse((*log)[0]["body"].get<std::string>());
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("into French"),
            std::string::npos);
}

}  // namespace
}  // namespace bq::app::commands
