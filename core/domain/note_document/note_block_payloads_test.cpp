/*
 * Fixes the JSON form of context segments and AI response payloads: key order, nulls for absent
 * values, and the errors for malformed input. ai_payload wraps kSegment in a full payload, and its
 * arguments let a test add keys or leave out a required one. Output is compared as exact text, so
 * reordering the fields of a record fails here even when no value changes.
 */
#include "core/domain/note_document/note_block_payloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/domain/context_segments.h"

namespace bq::domain {
namespace {

using ::testing::HasSubstr;

// margin_note lies outside the kinds a request accepts, so this one text serves as good input for
// the note record and bad input for AskBookContextSegment.
constexpr std::string_view kSegment =
    R"({"kind":"margin_note","text":"t","book_uuid":"b","translation_block_index":4})";

// extra_keys is spliced in right after error_text and must bring its own leading comma, as in
// ,"stream_id":"s". Passing false for with_revision leaves out a required key while the text stays
// well-formed JSON.
std::string ai_payload(std::string_view extra_keys, bool with_revision = true) {
  std::string text =
      R"({"version":1,"block_kind":"ai_response","prompt_status":"locked","status":"ready",)"
      R"("context_segments":[],"selected_segments":[)" +
      std::string(kSegment) +
      R"(],"source_context_segments":[],"user_prompt":"Why?","output_text":"Because.",)"
      R"("error_text":"")";
  text += extra_keys;
  if (with_revision) {
    text += R"(,"generation_output_revision":2)";
  }
  return text + "}";
}

// The ask-book request's segments and a note's stored ones are one record
// led by a kind: all fifteen keys, the kind first, the absent ones as null.
TEST(ContextSegments, BothFormsWriteTheKindFirstAndEveryKey) {
  constexpr std::string_view kWritten =
      R"({"kind":"book_excerpt","text":"t","book_title":null,"book_author":null,)"
      R"("book_uuid":"b","chapter_label":null,"href":null,"cfi_range":null,"search_hint":null,)"
      R"("locator_json":null,"source_snapshot":null,"translation_block_uuid":null,)"
      R"("translation_block_index":4,"translation_text_start_offset":null,)"
      R"("translation_text_end_offset":null})";
  // The four keys stand in the reverse of their written order, so a match with kWritten shows that
  // the order comes from the record and not from the input.
  constexpr std::string_view kGiven =
      R"({"translation_block_index":4,"book_uuid":"b","text":"t","kind":"book_excerpt"})";
  auto asked = json::read_text<AskBookContextSegment>(kGiven);
  ASSERT_TRUE(asked) << asked.error().display();
  EXPECT_EQ(asked->kind, AskBookContextKind::kBookExcerpt);
  // One expected text serves both types, although the kind is an enum here and a string in the
  // note's record.
  EXPECT_EQ(json::write(*asked), kWritten);
  auto noted = json::read_text<NoteDocumentContextSegment>(kGiven);
  ASSERT_TRUE(noted) << noted.error().display();
  EXPECT_EQ(noted->kind, "book_excerpt");
  EXPECT_EQ(json::write(*noted), kWritten);
  // A note keeps a kind it does not know; a request refuses it.
  EXPECT_FALSE(json::read_text<AskBookContextSegment>(kSegment));
  auto margin = json::read_text<NoteDocumentContextSegment>(kSegment);
  ASSERT_TRUE(margin) << margin.error().display();
  EXPECT_EQ(margin->kind, "margin_note");
  EXPECT_EQ(margin->translation_block_index, 4);
}

TEST(AiResponsePayload, ReadsAndWritesCanonically) {
  // stream_id is a known optional key and must survive the round trip, while extra is unknown and
  // must be gone from the written text.
  auto payload = parse_ai_response_payload(ai_payload(R"(,"stream_id":"s","extra":true)"));
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  EXPECT_EQ(payload->generation_status, std::nullopt);
  EXPECT_EQ(payload->generation_output_revision, 2);
  ASSERT_EQ(payload->selected_segments.size(), 1u);
  // Any segment kind is kept.
  EXPECT_EQ(payload->selected_segments[0].kind, "margin_note");
  EXPECT_EQ(payload->selected_segments[0].translation_block_index, 4);

  // The six keys from generation_uuid to generation_error come from the GenerationState base. They
  // are written as null although the input never named them.
  const std::string expected =
      R"({"version":1,"block_kind":"ai_response","prompt_status":"locked","status":"ready",)"
      R"("context_segments":[],"selected_segments":[{"kind":"margin_note","text":"t",)"
      R"("book_title":null,"book_author":null,"book_uuid":"b","chapter_label":null,)"
      R"("href":null,"cfi_range":null,"search_hint":null,"locator_json":null,)"
      R"("source_snapshot":null,"translation_block_uuid":null,"translation_block_index":4,)"
      R"("translation_text_start_offset":null,"translation_text_end_offset":null}],)"
      R"("source_context_segments":[],"user_prompt":"Why?","prompt_source":null,)"
      R"("output_text":"Because.","error_text":"","stream_id":"s","prompt_label":null,)"
      R"("expanded_prompt":null,"generation_uuid":null,"generation_status":null,)"
      R"("generation_request_json":null,"generation_started_at":null,)"
      R"("generation_finished_at":null,"generation_error":null,)"
      R"("generation_retry_of_block_uuid":null,"generation_output_revision":2})";
  EXPECT_EQ(write_ai_response_payload(*payload).value(), expected);
}

TEST(AiResponsePayload, RequiredFieldsAndParsedValues) {
  // The member default of 0 must not hide the missing key.
  auto missing = parse_ai_response_payload(ai_payload("", false));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message, HasSubstr("missing field `generation_output_revision`"));

  // The fixed part already has context_segments, so this is its second appearance. The added
  // segment also lacks its text, yet the error must name the repeated key, so that check has to
  // come before the value is read.
  auto duplicate =
      parse_ai_response_payload(ai_payload(R"(,"context_segments":[{"kind":"user_text"}])"));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_THAT(duplicate.error().message, HasSubstr("duplicate field `context_segments`"));

  nlohmann::json value = nlohmann::json::parse(ai_payload(""));
  auto from_value = ai_response_payload_from_json(value);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
  EXPECT_EQ(from_value.value(), parse_ai_response_payload(ai_payload("")).value());
  // Assignment replaces the member instead of repeating it, so this time the reader gets as far as
  // the segment and reports its missing text.
  value["context_segments"] = nlohmann::json::array({nlohmann::json{{"kind", "user_text"}}});
  auto no_text = ai_response_payload_from_json(value);
  ASSERT_FALSE(no_text.has_value());
  EXPECT_THAT(no_text.error().message, HasSubstr("missing field `text`"));

  auto segment = context_segment_from_json(nlohmann::json::parse(kSegment));
  ASSERT_TRUE(segment.has_value()) << segment.error().message;
  EXPECT_EQ(segment->book_uuid, "b");
  // A bare JSON string is not taken as the segment's text.
  EXPECT_FALSE(context_segment_from_json(nlohmann::json("text")).has_value());
}

}  // namespace
}  // namespace bq::domain
