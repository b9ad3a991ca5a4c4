// Source-context messages: the turn that records where a question came from
// (the reader's anchor and the passage's context segment), and the view
// that every message in a reply carries, derived from its role, content
// and payload.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/library/ask_book/ask_book_store.h"

namespace bq::library::ask_book {

Result<Changed<AskBookMessage>> ask_book_append_source_context(
    db::Connection& conn, std::string_view thread_uuid,
    const AskBookSourceContextInputCommand& input, int64_t now);

// The segment held directly, under "runtime_context" or
// "runtime_context_segment" (looked into again), or in a string of JSON.
std::optional<domain::NoteDocumentContextSegment> read_runtime_context_segment(
    const nlohmann::json& value);

// Never fails: what cannot be read is left absent.
AskBookSourceContextView build_source_context_view(std::string_view role, std::string_view content,
                                                   std::string_view payload_json);
AskBookMessageView view_of_message(AskBookMessage message);
AskBookThreadDetailView attach_source_context_views(AskBookThreadDetail detail);

}  // namespace bq::library::ask_book
