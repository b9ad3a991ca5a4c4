/*
 * Binds the payload and segment records to the generic JSON reader and writer, so text and already
 * parsed values are read by the same field description.
 */
#include "core/domain/note_document/note_block_payloads.h"

namespace bq::domain {

Result<AiResponsePayload> parse_ai_response_payload(std::string_view text) {
  return json::read_text<AiResponsePayload>(text);
}

Result<AiResponsePayload> ai_response_payload_from_json(const nlohmann::json& value) {
  return json::read_value<AiResponsePayload>(value);
}

Result<NoteDocumentContextSegment> context_segment_from_json(const nlohmann::json& value) {
  return json::read_value<NoteDocumentContextSegment>(value);
}

Result<std::string> write_ai_response_payload(const AiResponsePayload& payload) {
  return json::write(payload);
}

}  // namespace bq::domain
