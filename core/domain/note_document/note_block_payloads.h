// Payloads of the typed blocks of a rich note ("book_excerpt" and
// "ai_response" rows of note_blocks), read and written as JSON text. A reader
// ignores keys the record does not define; the writer emits every key in
// declaration order, none as null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/context_segment_source.h"
#include "core/domain/generation_state.h"
#include "core/domain/note_document/book_excerpt_payload.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

// The two block types are compared exactly, with no case folding. They also serve as a payload's
// block_kind and as the kind of a segment built for a reader question.
inline constexpr std::string_view kBookExcerptBlockType = "book_excerpt";
inline constexpr std::string_view kAiResponseBlockType = "ai_response";
// Written into both source_role and the book reference's link_state of an anchor excerpt.
// note_excerpt_marker tests source_role alone, so an anchor without it could show up as a marker.
inline constexpr std::string_view kReaderContextAnchorRole = "reader_context_anchor";
inline constexpr std::string_view kKindleLocationLinkState = "kindle_location";

// The kind as written ("user_text", "ai_response", "book_excerpt"), kept
// as text.
struct NoteDocumentContextSegment : ContextSegmentSource {
  std::string kind;
};
// The kind is listed ahead of the base fields and the writer follows this order, so swapping the
// two changes the written text.
BQ_JSON_RECORD(NoteDocumentContextSegment, "NoteDocumentContextSegment",
               field("kind", &NoteDocumentContextSegment::kind), fields_of<ContextSegmentSource>())
inline bool operator==(const NoteDocumentContextSegment& a, const NoteDocumentContextSegment& b) {
  return ::bq::json::equal(a, b);
}

// The defaults below serve payloads built in code. They do not stand in for keys missing from the
// text being read: without generation_output_revision the read fails instead of giving 0.
struct AiResponsePayload : GenerationState {
  int32_t version = 1;
  std::string block_kind;
  // Both states are plain strings, so reading does not limit them to a known set of values.
  std::string prompt_status;
  std::string status;
  // The three lists may be empty, but one segment that does not read, such as one with no text,
  // fails the whole payload.
  std::vector<NoteDocumentContextSegment> context_segments;
  std::vector<NoteDocumentContextSegment> selected_segments;
  std::vector<NoteDocumentContextSegment> source_context_segments;
  std::string user_prompt;
  std::optional<std::string> prompt_source;
  std::string output_text;
  std::string error_text;
  std::optional<std::string> stream_id;
  std::optional<std::string> prompt_label;
  std::optional<std::string> expanded_prompt;
  std::optional<std::string> generation_retry_of_block_uuid;
  int64_t generation_output_revision = 0;
};
// This list sets the order of the written keys. The GenerationState fields stand between
// expanded_prompt and generation_retry_of_block_uuid although they belong to the base class, and
// moving them alters the canonical text.
BQ_JSON_RECORD(AiResponsePayload, "AiResponsePayload",
               field("version", &AiResponsePayload::version),
               field("block_kind", &AiResponsePayload::block_kind),
               field("prompt_status", &AiResponsePayload::prompt_status),
               field("status", &AiResponsePayload::status),
               field("context_segments", &AiResponsePayload::context_segments),
               field("selected_segments", &AiResponsePayload::selected_segments),
               field("source_context_segments", &AiResponsePayload::source_context_segments),
               field("user_prompt", &AiResponsePayload::user_prompt),
               field("prompt_source", &AiResponsePayload::prompt_source, null_when_absent),
               field("output_text", &AiResponsePayload::output_text),
               field("error_text", &AiResponsePayload::error_text),
               field("stream_id", &AiResponsePayload::stream_id, null_when_absent),
               field("prompt_label", &AiResponsePayload::prompt_label, null_when_absent),
               field("expanded_prompt", &AiResponsePayload::expanded_prompt, null_when_absent),
               fields_of<GenerationState>(),
               field("generation_retry_of_block_uuid",
                     &AiResponsePayload::generation_retry_of_block_uuid, null_when_absent),
               field("generation_output_revision", &AiResponsePayload::generation_output_revision))
inline bool operator==(const AiResponsePayload& a, const AiResponsePayload& b) {
  return ::bq::json::equal(a, b);
}

// Fails on a missing required key and on a repeated one.
Result<AiResponsePayload> parse_ai_response_payload(std::string_view text);
// A parsed object holds each key once, so the repeated-key error of the text reader cannot arise
// here.
Result<AiResponsePayload> ai_response_payload_from_json(const nlohmann::json& value);
Result<NoteDocumentContextSegment> context_segment_from_json(const nlohmann::json& value);

// Compact JSON in canonical form; never fails for any field values.
Result<std::string> write_ai_response_payload(const AiResponsePayload& payload);

}  // namespace bq::domain
