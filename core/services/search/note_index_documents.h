// A note's index documents: one for its whole text and one per book excerpt,
// each with a locator of its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/search/search_document.h"
#include "core/utils/error.h"

namespace bq::services::search {

using bq::search::SearchIndexDocument;

Result<std::vector<SearchIndexDocument>> build_note_search_documents(db::Connection& conn,
                                                                     std::string_view note_uuid);

std::string build_note_locator_json(std::string_view book_uuid, uint32_t section_index,
                                    uint32_t chunk_index, std::string_view label,
                                    std::string_view text, std::string_view source_id);

// Every string of the value in visiting order, except those standing
// directly under a skipped key.
std::vector<std::string> collect_payload_strings(const nlohmann::json& value,
                                                 const std::optional<std::string>& key);

// The content with every tag from "<" to the next ">" removed (an unclosed
// "<" drops the rest) and stray ">" dropped; entities stay as written.
std::string strip_note_markup(std::string_view html);

}  // namespace bq::services::search
