// Small walks over the context segments of notes and AI generations: the
// context of the note-writing prompt and the source context of a generation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/note_document/note_block_payloads.h"
#include "core/utils/error.h"

namespace bq::domain {

// The segments with non-blank text, in order: text and every optional text
// trimmed, optional texts that end up blank dropped; numbers kept.
std::vector<NoteDocumentContextSegment> note_prompt_context(
    const std::vector<NoteDocumentContextSegment>& segments);

enum class SourceContextPayloadType { kBookExcerpt, kAiResponse, kOther };

// The first segment of kind "source_context" whose payload the reader
// accepts, with its parsed payload; segments whose payload fails are
// passed over.
template <class Segment, class Payload>
struct SourceContext {
  const Segment* segment = nullptr;
  Payload payload;
  SourceContextPayloadType type = SourceContextPayloadType::kOther;
};

template <class Segment, class Payload>
std::optional<SourceContext<Segment, Payload>> find_source_context(
    const std::vector<Segment>& segments,
    const std::function<Result<Payload>(const Segment&)>& read_payload,
    const std::function<std::string(const Payload&)>& payload_type) {
  for (const Segment& segment : segments) {
    if (segment.kind != "source_context") continue;
    auto payload = read_payload(segment);
    if (!payload) continue;
    const std::string type = payload_type(*payload);
    SourceContextPayloadType kind = SourceContextPayloadType::kOther;
    if (type == "book_excerpt") kind = SourceContextPayloadType::kBookExcerpt;
    if (type == "ai_response") kind = SourceContextPayloadType::kAiResponse;
    return SourceContext<Segment, Payload>{&segment, std::move(*payload), kind};
  }
  return std::nullopt;
}

}  // namespace bq::domain
