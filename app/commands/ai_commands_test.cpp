/*
 * Drives the AI commands through the command fixture against a scripted local model server. The
 * tests set the llm.model values to point the commands at it and then read its log to see which
 * calls were made. The suggestion test walks one request through switched off, switched on without
 * a model, and a working model. The concept stream test pumps the app's events itself, since the
 * outcome is not in the reply.
 */
#include "app/commands/ai_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/command_test_support.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class AiCommands : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Secrets go to memory for the test; the swap is made before any command runs.
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
  }
  static json page_request() {
    return {{"context_segments",
             {{{"kind", "book_excerpt"},
               {"text", "Call me Ishmael."},
               {"book_uuid", "b-1"},
               {"cfi_range", "/6/2"}}}},
            {"locale", "en"}};
  }
};

TEST_F(AiCommands, QuestionSuggestionsComeFromTheModelOrNotAtAllWhenOff) {
  EXPECT_NE(error("suggest_ask_book_prompts_command")
                .find("invalid args `request` for command "
                      "`suggest_ask_book_prompts_command`"),
            std::string::npos);

  // Off: two empty lists, although no model is configured.
  set("ai.auto_suggest_questions", "0");
  EXPECT_EQ(ok("suggest_ask_book_prompts_command", {{"request", page_request()}}),
            json({{"suggestions", json::array()}, {"suggestion_labels", json::array()}}));

  set("ai.auto_suggest_questions", "1");
  // The same request now fails for the missing URL, which shows that the switch is tested before
  // the model configuration.
  EXPECT_EQ(error("suggest_ask_book_prompts_command", {{"request", page_request()}}),
            "brindlequay.ai_config: missing fast llm base url");

  auto server = ai::testing::ModelServer::start(
      {{"rules",
        {{{"marker", "reader_question_suggest_request"},
          {"reply",
           {{"text", R"({"suggestions":[{"question":"Who is Ishmael?","label":"Character"},)"
                     R"({"question":"Why begin with a name?","label":"technique"}]})"}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  set("llm.model.base_url", (*server)->url("/v1"));
  set("llm.model.api_key", "sk-test");
  set("llm.model.model", "loopback-small");
  // The labels come back in lower case: "Character" from the model is "character" in the reply.
  EXPECT_EQ(ok("suggest_ask_book_prompts_command", {{"request", page_request()}}),
            json::parse(R"({"suggestions":["Who is Ishmael?","Why begin with a name?"],)"
                        R"("suggestion_labels":["character","technique"]})"));
  auto log = (*server)->log();
  ASSERT_TRUE(log) << log.error().display();
  // The server came up after the calls above that were switched off or refused, so only the last
  // command is logged.
  ASSERT_EQ(log->size(), 1u);
  const json body = json::parse((*log)[0]["body"].get<std::string>());
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.4);
}

TEST_F(AiCommands, ModelTasksWithoutARequestFailBeforeAnyModelWork) {
  // A configured, reachable model: the argument error must come first.
  auto server = ai::testing::ModelServer::start({{"rules", json::array()}});
  ASSERT_TRUE(server) << server.error().display();
  set("llm.model.base_url", (*server)->url("/v1"));
  set("llm.model.api_key", "sk-test");
  set("llm.model.model", "loopback-small");
  std::vector<ErrorCase> cases;
  // Two cases for each of three commands, six in all: no request, and a string where a record is
  // needed.
  for (const char* command : {"explain_reader_selection_concept_command",
                              "suggest_note_title_command", "suggest_ask_book_prompts_command"}) {
    cases.push_back(
        {command, json::object(), fmt::format("invalid args `request` for command `{}`", command)});
    cases.push_back({command, {{"request", "not a record"}}, "invalid args `request`"});
  }
  expect_errors_containing(cases);
  auto log = (*server)->log();
  ASSERT_TRUE(log) << log.error().display();
  // With a reachable model, an empty log shows that the arguments were refused before a call went
  // out.
  EXPECT_TRUE(log->empty());
}

TEST_F(AiCommands, CapabilitiesOfAGenericServiceHaveNoWebSearch) {
  EXPECT_EQ(ok("ai_feature_capabilities_command"),
            json({{"web_search", false}, {"apple_intelligence_available", false}}));
  set("llm.model.base_url", "http://127.0.0.1:9/v1");
  // Only the settings are read, so nothing has to listen at this address.
  EXPECT_EQ(ok("ai_feature_capabilities_command")["web_search"], false);
}

TEST_F(AiCommands, ACancelledConceptStreamEndsAtOnceWithItsEvent) {
  // The service sends its head (and, in the second case, two deltas after
  // the role chunk) and then nothing: the cancel must end the call and the
  // stream's last event must follow it.
  struct Case {
    int stall_after;
    std::string text;
  };
  // The first number is the count of chunks sent before the stall. With 3, the role chunk,
  // "Ishmael " and "is " arrive, which gives the text "Ishmael is "; "the narrator." is held back.
  for (const Case& c : {Case{0, ""}, Case{3, "Ishmael is "}}) {
    SCOPED_TRACE(c.stall_after);
    auto server = ai::testing::ModelServer::start(
        {{"rules",
          {{{"reply", {{"deltas", {"Ishmael ", "is ", "the narrator."}}}},
            {"fault", {{"stall_after", c.stall_after}}}}}}});
    ASSERT_TRUE(server) << server.error().display();
    set("llm.model.base_url", (*server)->url("/v1"));
    set("llm.model.api_key", "sk-test");
    set("llm.model.model", "loopback-small");
    // A separate id for each case keeps events of one stream from passing the other's filter.
    const std::string id = "concept-" + std::to_string(c.stall_after);
    EXPECT_EQ(
        ok("start_reader_selection_concept_stream",
           {{"streamId", id},
            {"request", {{"text", "Ishmael"}, {"book_title", "Moby-Dick"}, {"locale", "en"}}}}),
        nullptr);
    std::vector<json> events;
    std::string text;
    // Running out of time is not a failure in itself: the loop just ends after 20 seconds and the
    // assertions below decide.
    auto pump_until = [&](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline && !done()) {
        app_->pump_for(std::chrono::milliseconds(20));
        for (const EmittedEvent& e : app_->take_events()) {
          if (e.event != "ai_action_stream" || e.payload["stream_id"] != id) continue;
          events.push_back(json::parse(e.payload.dump()));
          if (events.back()["phase"] == "delta") text += events.back()["delta_text"];
        }
      }
    };
    // Without this wait the first case could cancel before the call exists, since its expected
    // text is empty and the pump below returns at once.
    ASSERT_TRUE((*server)->wait_for_log([](const json& log) { return !log.empty(); }));
    pump_until([&] { return text == c.text; });
    EXPECT_EQ(ok("cancel_reader_selection_concept_stream", {{"streamId", id}}), nullptr);
    pump_until([&] { return !events.empty() && events.back()["phase"] == "done"; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "done");
    EXPECT_EQ(events.back()["status"], "stopped");
    EXPECT_EQ(events.back()["full_text"], c.text);
    // The server must see the client close the connection, and the single entry shows that the
    // call was not repeated.
    EXPECT_TRUE((*server)->wait_for_log(
        [](const json& log) { return log.size() == 1 && log[0]["client_closed"] == true; }));
  }
}

}  // namespace
}  // namespace bq::app::commands
