/*
 * Pins the JSON texts in which generation requests and answer payloads are stored, down to key
 * order and the wording of errors. One test reads a stored answer request and writes it back, one
 * builds answer payloads and derives the visible form from them, and one turns a note block
 * request into a new block payload. The expected strings are compared whole or searched for
 * fragments, so a renamed key, a changed default or a moved field shows up here first.
 */
#include "core/services/ai_generation/generation_formats.h"

#include <gtest/gtest.h>

namespace bq::services::ai_generation {
namespace {

TEST(GenerationFormats, AStoredAnswerRequestTakesItsDefaultsAndWritesEveryMember) {
  // The unknown member "extra" is accepted on reading and is gone from the text written back
  // below.
  auto input = deserialize_ask_book_answer_generation_input(
      R"({"thread_uuid":"t","context_segments":[],"user_prompt":"Why?","extra":{"x":1}})");
  ASSERT_TRUE(input) << input.error().display();
  EXPECT_EQ(input->answer_mode, AskBookAnswerMode::kContextOnly);
  EXPECT_EQ(input->spoiler_policy, AskBookSpoilerPolicy::kUnrestricted);
  EXPECT_FALSE(input->web_search_enabled);
  EXPECT_TRUE(input->auto_optimize_suggested_questions);
  // Whole-text comparison: absent optional members are written as null and absent lists as [], in
  // a fixed order that is not alphabetical.
  EXPECT_EQ(serialize_ask_book_answer_generation_input(*input),
            R"({"thread_uuid":"t","answer_mode":"context_only","spoiler_policy":"unrestricted",)"
            R"("web_search_enabled":false,"assistant_message_uuid":null,"note_title":null,)"
            R"("context_segments":[],"selected_segments":[],"source_context_segments":[],)"
            R"("user_prompt":"Why?","prompt_source":null,"prompt_label":null,)"
            R"("auto_optimize_suggested_questions":true,"locale":null})");

  // A text that must be refused, with a fragment its error must contain.
  struct Bad {
    const char* text;
    const char* part;
  };
  // Four separate refusals: a required member left out, a variant whose capital B differs from the
  // written "book_research", a repeated key, which is an error and does not let the last one win,
  // and text after the closing brace.
  for (const Bad& bad : {
           Bad{R"({"context_segments":[],"user_prompt":"x"})", "missing field `thread_uuid`"},
           Bad{R"({"thread_uuid":"t","context_segments":[],"user_prompt":"x",)"
               R"("answer_mode":"Book_research"})",
               "unknown variant"},
           Bad{R"({"thread_uuid":"t","thread_uuid":"u","context_segments":[],"user_prompt":"x"})",
               "duplicate field `thread_uuid`"},
           Bad{R"({"thread_uuid":"t","context_segments":[],"user_prompt":"x"}x)", "trailing"},
       }) {
    auto read = deserialize_ask_book_answer_generation_input(bad.text);
    ASSERT_FALSE(read) << bad.text;
    EXPECT_NE(read.error().display().find(bad.part), std::string::npos)
        << bad.text << ": " << read.error().display();
  }
  // A final newline is still accepted, unlike the stray x above: only whitespace may follow the
  // object.
  EXPECT_TRUE(deserialize_ask_book_answer_generation_input(
      "{\"thread_uuid\":\"t\",\"context_segments\":[],\"user_prompt\":\"x\"}\n"));
}

TEST(GenerationFormats, AnswerPayloadsKeepOnlyWhatTheyAreGivenInKeyOrder) {
  // Unlike the stored request, a payload leaves absent members out altogether. The label of three
  // spaces counts as absent too, so no prompt_label appears.
  EXPECT_EQ(
      build_ask_book_answer_payload(std::nullopt, std::nullopt, std::string("   "), std::nullopt,
                                    AskBookAnswerMode::kContextOnly, std::nullopt, false),
      R"({"allow_empty_content":true,"answer_mode":"context_only","version":2,)"
      R"("web_search_enabled":false})");
  AskBookAnswerResearch research;
  research.status = "no_evidence";
  // In order: version 1, covered through sort order 4, source hash and summary, as the expected
  // text below spells them out.
  AskBookConversationMemory memory{1, 4, "hash", "sum"};
  const std::string full = build_ask_book_answer_payload(
      std::string("expanded"), AskBookPromptSource::kSuggestion, std::string("Theme"), memory,
      AskBookAnswerMode::kBookResearch, research, true);
  EXPECT_EQ(full,
            R"({"allow_empty_content":true,"answer_mode":"book_research",)"
            R"("conversation_memory":{"covered_through_sort_order":4,"source_hash":"hash",)"
            R"("summary":"sum","version":1},"expanded_prompt":"expanded","prompt_label":"Theme",)"
            R"("prompt_source":"suggestion","research":{"limitations":[],)"
            R"("research_round_count":0,"sources":[],"status":"no_evidence","tool_call_count":0},)"
            R"("version":2,"web_search_enabled":true})");
  // What the message list shows hides the memory and the expansion.
  EXPECT_EQ(visible_ask_book_payload("assistant", full).find("conversation_memory"),
            std::string::npos);
  EXPECT_NE(visible_ask_book_payload("assistant", full).find("\"expanded_prompt_available\":true"),
            std::string::npos);
  // A stored payload that cannot be parsed shows as an empty object, not as an error.
  EXPECT_EQ(visible_ask_book_payload("assistant", "not json"), "{}");
}

TEST(GenerationFormats, ANoteBlockRequestAndItsNewPayloadAreWrittenWhole) {
  auto input = deserialize_note_ai_block_generation_input(
      R"({"note_uuid":"n","block_uuid":"b","context_segments":[{"kind":"user_text","text":"t"}],)"
      R"("user_prompt":"Sum up","other":true})");
  ASSERT_TRUE(input) << input.error().display();
  EXPECT_TRUE(input->auto_optimize_suggested_questions);
  // The input carries neither uuid nor time for the generation, so both are passed in: "g-1" and
  // 50.
  const domain::AiResponsePayload payload = new_note_ai_block_payload(*input, "g-1", 50);
  auto text = domain::write_ai_response_payload(payload);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("output_text":"","error_text":"")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("generation_status":"queued")"), std::string::npos);
  EXPECT_NE(text->find(R"("generation_finished_at":null)"), std::string::npos);
  EXPECT_NE(text->find(R"("kind":"user_text")"), std::string::npos);
  // The payload keeps the request as rewritten from the parsed input, not the text received: the
  // unknown "other" is dropped and the absent prompt_source becomes null.
  EXPECT_EQ(payload.generation_request_json->find("other"), std::string::npos);
  EXPECT_NE(payload.generation_request_json->find(R"("prompt_source":null)"), std::string::npos);
  // An array of two elements is refused with an error that names the eleven expected.
  auto short_array = deserialize_note_ai_block_generation_input(R"(["n","b"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().display().find("NoteAiBlockGenerationInput with 11 elements"),
            std::string::npos)
      << short_array.error().display();
}

}  // namespace
}  // namespace bq::services::ai_generation
