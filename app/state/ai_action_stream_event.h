// The payload of `ai_action_stream`: how a streamed AI answer (and the book
// research behind it) is progressing, and the callback that turns streamed
// text chunks into delta events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/app_handle.h"
#include "core/json/record.h"

namespace bq::app {

// Progress of the research behind an answer, carried in AiActionStreamEvent::research_progress.
// Its `phase` is a string of its own, separate from the event's `phase`, so a reader of the JSON
// has to tell the two levels apart.
struct AiResearchProgress {
  std::string answer_mode;  // "context_only" or "book_research"
  std::string phase;
  std::string message_key;
  uint32_t round = 0;
  uint32_t tool_call_count = 0;
  uint32_t evidence_count = 0;
  // Its record entry has no null_when_absent, so an unset reason leaves the key out of the JSON.
  // AiResearchSummary::fallback_reason works the same way, while the optional members of
  // AiResearchSource and AiResearchNavigationTarget are written as null.
  std::optional<std::string> fallback_reason;
  bool can_stop = false;
  // Compares every member, and a member added later joins in by itself; the JSON record below has
  // to be extended by hand.
  bool operator==(const AiResearchProgress&) const = default;
};

// Travels inside each AiResearchSource. The two strings can be unset, but the indexes are plain
// numbers: a 0 may be a real index or just the default, and the JSON shows no difference.
struct AiResearchNavigationTarget {
  std::optional<std::string> locator_json;
  std::optional<std::string> fallback_href;
  uint32_t fallback_section_index = 0;
  uint32_t fallback_chunk_index = 0;
  bool operator==(const AiResearchNavigationTarget&) const = default;
};

struct AiResearchSource {
  std::string source_id;
  std::optional<std::string> chapter_label;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  // Held by value, so the key is written even when nothing was filled in: a default target becomes
  // {"locator_json":null,"fallback_href":null,"fallback_section_index":0,"fallback_chunk_index":0}.
  AiResearchNavigationTarget navigation_target;
  std::string quote;
  std::string content_hash;
  bool operator==(const AiResearchSource&) const = default;
};

// Unlike AiResearchProgress, which has just an evidence count, this carries the sources
// themselves, so the payload grows with their number and the length of each quote.
struct AiResearchSummary {
  std::string status;
  uint32_t tool_call_count = 0;
  uint32_t research_round_count = 0;
  std::vector<AiResearchSource> sources;
  std::optional<std::string> fallback_reason;
  std::vector<std::string> limitations;
  bool operator==(const AiResearchSummary&) const = default;
};

// One shape serves all phases, and the members a phase does not use stay unset. A delta for stream
// "s1" with the text "Hi" sets stream_id, phase and delta_text; status, full_text, error_text and
// the other null_when_absent members go out as null, and presentation_payload_json is missing from
// the object.
struct AiActionStreamEvent {
  std::string stream_id;
  // Plain text and not an enum, so the compiler catches no misspelling; emit_ai_stream_delta
  // writes "delta".
  std::string phase;
  std::optional<std::string> status;
  std::optional<std::string> delta_text;
  std::optional<std::string> full_text;
  std::optional<std::string> error_text;
  // The machine code of the failure whose English sentence is error_text;
  // the interface shows its own sentence for it.
  std::optional<std::string> error_code;
  std::optional<std::string> expanded_prompt;
  std::optional<std::string> answer_mode;
  // Independent of `research`: the type allows either, both or neither, so test each one before
  // reading it.
  std::optional<AiResearchProgress> research_progress;
  std::optional<AiResearchSummary> research;
  // Left out of the payload when unset; every other member is written as
  // null instead.
  std::optional<std::string> presentation_payload_json;
  bool operator==(const AiActionStreamEvent&) const = default;
};

// Each record pairs JSON keys with member pointers. Renaming a member leaves its key as it is,
// while changing the string changes the payload for whoever reads it. For an unset optional,
// null_when_absent decides between a null and no key at all. Records of nested types stand before
// those of the types that hold them: target, source, summary, event.
BQ_JSON_RECORD(AiResearchProgress, "AiResearchProgress",
               field("answer_mode", &AiResearchProgress::answer_mode),
               field("phase", &AiResearchProgress::phase),
               field("message_key", &AiResearchProgress::message_key),
               field("round", &AiResearchProgress::round),
               field("tool_call_count", &AiResearchProgress::tool_call_count),
               field("evidence_count", &AiResearchProgress::evidence_count),
               field("fallback_reason", &AiResearchProgress::fallback_reason),
               field("can_stop", &AiResearchProgress::can_stop))

BQ_JSON_RECORD(AiResearchNavigationTarget, "AiResearchNavigationTarget",
               field("locator_json", &AiResearchNavigationTarget::locator_json, null_when_absent),
               field("fallback_href", &AiResearchNavigationTarget::fallback_href, null_when_absent),
               field("fallback_section_index", &AiResearchNavigationTarget::fallback_section_index),
               field("fallback_chunk_index", &AiResearchNavigationTarget::fallback_chunk_index))

BQ_JSON_RECORD(AiResearchSource, "AiResearchSource",
               field("source_id", &AiResearchSource::source_id),
               field("chapter_label", &AiResearchSource::chapter_label, null_when_absent),
               field("section_index", &AiResearchSource::section_index),
               field("chunk_index", &AiResearchSource::chunk_index),
               field("href", &AiResearchSource::href, null_when_absent),
               field("locator_json", &AiResearchSource::locator_json, null_when_absent),
               field("navigation_target", &AiResearchSource::navigation_target),
               field("quote", &AiResearchSource::quote),
               field("content_hash", &AiResearchSource::content_hash))

BQ_JSON_RECORD(AiResearchSummary, "AiResearchSummary", field("status", &AiResearchSummary::status),
               field("tool_call_count", &AiResearchSummary::tool_call_count),
               field("research_round_count", &AiResearchSummary::research_round_count),
               field("sources", &AiResearchSummary::sources),
               field("fallback_reason", &AiResearchSummary::fallback_reason),
               field("limitations", &AiResearchSummary::limitations))

BQ_JSON_RECORD(AiActionStreamEvent, "AiActionStreamEvent",
               field("stream_id", &AiActionStreamEvent::stream_id),
               field("phase", &AiActionStreamEvent::phase),
               field("status", &AiActionStreamEvent::status, null_when_absent),
               field("delta_text", &AiActionStreamEvent::delta_text, null_when_absent),
               field("full_text", &AiActionStreamEvent::full_text, null_when_absent),
               field("error_text", &AiActionStreamEvent::error_text, null_when_absent),
               field("error_code", &AiActionStreamEvent::error_code, null_when_absent),
               field("expanded_prompt", &AiActionStreamEvent::expanded_prompt, null_when_absent),
               field("answer_mode", &AiActionStreamEvent::answer_mode, null_when_absent),
               field("research_progress", &AiActionStreamEvent::research_progress,
                     null_when_absent),
               field("research", &AiActionStreamEvent::research, null_when_absent),
               field("presentation_payload_json", &AiActionStreamEvent::presentation_payload_json))

// Emits one streamed chunk as the "delta" event of `stream_id`, the chunk
// as its `delta_text`.
void emit_ai_stream_delta(AppHandle& app, std::string_view stream_id, std::string_view chunk);

}  // namespace bq::app
