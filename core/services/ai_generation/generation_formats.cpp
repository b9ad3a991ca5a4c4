/*
 * Converts generation requests and results between C++ records and the JSON text kept for them.
 * Requests go through the record reader and writer, so they can be read back into the same type.
 * Answer payloads are assembled by hand as a JSON tree, and a separate step later reduces the
 * stored text to what may be displayed. A note block's payload instead starts as a typed record
 * that embeds its serialised request. The functions keep no state between calls.
 */
#include "core/services/ai_generation/generation_formats.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/services/ai_generation/generation_status.h"
#include "core/utils/text.h"

namespace bq::services::ai_generation {
namespace {

using Json = nlohmann::json;

// An absent text becomes an explicit null, so the key stays in the object; an empty string remains
// an empty string.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json research_json(const AskBookAnswerResearch& research) {
  Json sources = Json::array();
  for (const AskBookAnswerSource& s : research.sources) {
    Json target = Json::object();
    target["fallback_chunk_index"] = s.fallback_chunk_index;
    target["fallback_href"] = text_or_null(s.fallback_href);
    target["fallback_section_index"] = s.fallback_section_index;
    target["locator_json"] = text_or_null(s.navigation_locator_json);
    Json source = Json::object();
    source["chapter_label"] = text_or_null(s.chapter_label);
    source["chunk_index"] = s.chunk_index;
    source["content_hash"] = s.content_hash;
    source["href"] = text_or_null(s.href);
    source["locator_json"] = text_or_null(s.locator_json);
    source["navigation_target"] = std::move(target);
    source["quote"] = s.quote;
    source["section_index"] = s.section_index;
    source["source_id"] = s.source_id;
    sources.push_back(std::move(source));
  }
  Json out = Json::object();
  // Unlike the optional texts of a source, which are written as null, an absent reason leaves its
  // key out altogether.
  if (research.fallback_reason) out["fallback_reason"] = *research.fallback_reason;
  out["limitations"] = research.limitations;
  out["research_round_count"] = research.research_round_count;
  out["sources"] = std::move(sources);
  out["status"] = research.status;
  out["tool_call_count"] = research.tool_call_count;
  return out;
}

domain::NoteDocumentContextSegment note_segment(const AskBookContextSegment& s) {
  domain::NoteDocumentContextSegment out;
  // The size test below also keeps the unsigned subtraction from wrapping. A written kind of "abc"
  // is five characters with its quotes, so substr(1, 3) yields the bare abc.
  out.kind = json::write(s.kind);
  // The enum writes as a JSON string; the payload keeps the bare text.
  if (out.kind.size() >= 2) out.kind = out.kind.substr(1, out.kind.size() - 2);
  // Assigning through the base reference fills just the ContextSegmentSource part, so a field
  // added to that base is copied without a change here.
  static_cast<domain::ContextSegmentSource&>(out) = s;
  return out;
}

std::vector<domain::NoteDocumentContextSegment> note_segments(
    const std::vector<AskBookContextSegment>& segments) {
  std::vector<domain::NoteDocumentContextSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back(note_segment(s));
  return out;
}

}  // namespace

std::string serialize_ask_book_answer_generation_input(const AskBookAnswerGenerationInput& input) {
  return json::write(input);
}

Result<AskBookAnswerGenerationInput> deserialize_ask_book_answer_generation_input(
    std::string_view text) {
  return json::read_text<AskBookAnswerGenerationInput>(text);
}

std::string serialize_note_ai_block_generation_input(const NoteAiBlockGenerationInput& input) {
  return json::write(input);
}

Result<NoteAiBlockGenerationInput> deserialize_note_ai_block_generation_input(
    std::string_view text) {
  return json::read_text<NoteAiBlockGenerationInput>(text);
}

// Every mode other than kBookResearch maps to "context_only", so a new enumerator needs its own
// case here.
std::string_view answer_mode_text(AskBookAnswerMode mode) {
  return mode == AskBookAnswerMode::kBookResearch ? "book_research" : "context_only";
}

std::string build_ask_book_answer_payload(const std::optional<std::string>& expanded_prompt,
                                          const std::optional<AskBookPromptSource>& prompt_source,
                                          const std::optional<std::string>& prompt_label,
                                          const std::optional<AskBookConversationMemory>& memory,
                                          AskBookAnswerMode answer_mode,
                                          const std::optional<AskBookAnswerResearch>& research,
                                          bool web_search_enabled) {
  // nlohmann's default object is a sorted map, so the order of the assignments below has no effect
  // on the key order.
  Json payload = Json::object();
  payload["allow_empty_content"] = true;
  payload["answer_mode"] = std::string(answer_mode_text(answer_mode));
  if (memory) {
    // Writing and parsing again turns the record into a JSON tree, so the memory is nested as JSON
    // and not stored as one escaped string.
    payload["conversation_memory"] = Json::parse(json::write(*memory));
  }
  // A blank prompt or label counts as absent and its key is omitted; otherwise the text is stored
  // untrimmed.
  if (expanded_prompt && !is_blank(*expanded_prompt)) payload["expanded_prompt"] = *expanded_prompt;
  if (prompt_label && !is_blank(*prompt_label)) payload["prompt_label"] = *prompt_label;
  if (prompt_source) {
    payload["prompt_source"] =
        *prompt_source == AskBookPromptSource::kSuggestion ? "suggestion" : "custom";
  }
  if (research) payload["research"] = research_json(*research);
  payload["version"] = 2;
  payload["web_search_enabled"] = web_search_enabled;
  return json::write(payload);
}

std::string visible_ask_book_payload(std::string_view role, std::string_view payload_json) {
  if (role == "source_context") return std::string(payload_json);
  // With exceptions off, malformed text gives a discarded value instead of a throw, so that must
  // be tested before the erasures below.
  Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded() || !payload.is_object()) {
    // Valid JSON that is no object is shown as stored.
    return payload.is_discarded() ? std::string("{}") : std::string(payload_json);
  }
  // For example, {"conversation_memory":{},"expanded_prompt":"x","version":2} becomes
  // {"expanded_prompt_available":true,"version":2}.
  if (payload_json.find("\"expanded_prompt\"") != std::string_view::npos) {
    payload.erase("expanded_prompt");
    payload.erase("conversation_memory");
    payload["expanded_prompt_available"] = true;
  } else {
    // Erasing by key does nothing when the key is absent, so payloads without a memory pass
    // through here as well.
    payload.erase("conversation_memory");
  }
  return json::write(payload);
}

domain::AiResponsePayload new_note_ai_block_payload(const NoteAiBlockGenerationInput& input,
                                                    std::string generation_uuid, int64_t now) {
  domain::AiResponsePayload payload;
  payload.version = 1;
  payload.block_kind = "ai_response";
  payload.prompt_status = "locked";
  payload.status = "loading";
  payload.context_segments = note_segments(input.context_segments);
  payload.selected_segments = note_segments(input.selected_segments);
  payload.source_context_segments = note_segments(input.source_context_segments);
  payload.user_prompt = input.user_prompt;
  // Without a source in the input, the payload's prompt_source keeps its default.
  if (input.prompt_source) {
    payload.prompt_source =
        *input.prompt_source == AskBookPromptSource::kSuggestion ? "suggestion" : "custom";
  }
  payload.prompt_label = input.prompt_label;
  payload.generation_uuid = std::move(generation_uuid);
  payload.generation_status = std::string(kQueued);
  // The whole input is embedded, which also preserves the note title, locale and suggestion
  // setting that are not copied into payload fields here.
  payload.generation_request_json = serialize_note_ai_block_generation_input(input);
  payload.generation_started_at = now;
  // The payload is built from scratch, so a repeated call carries over no revision from an earlier
  // generation.
  payload.generation_output_revision = 0;
  return payload;
}

}  // namespace bq::services::ai_generation
