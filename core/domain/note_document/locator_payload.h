// Locators: positions in a book held as open JSON objects. The note code
// reads only their translation position; the index keeps a fixed subset of
// their keys.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

struct LocatorPayload {
  std::optional<std::string> translation_block_uuid;
  std::optional<int64_t> translation_block_index;
  std::optional<int64_t> translation_text_start_offset;
  std::optional<int64_t> translation_text_end_offset;
};
BQ_JSON_RECORD(LocatorPayload, "LocatorPayload",
               field("translation_block_uuid", &LocatorPayload::translation_block_uuid,
                     null_when_absent),
               field("translation_block_index", &LocatorPayload::translation_block_index,
                     null_when_absent),
               field("translation_text_start_offset",
                     &LocatorPayload::translation_text_start_offset, null_when_absent),
               field("translation_text_end_offset", &LocatorPayload::translation_text_end_offset,
                     null_when_absent))
inline bool operator==(const LocatorPayload& a, const LocatorPayload& b) {
  return ::bq::json::equal(a, b);
}

// Fails on text that is not one JSON object (or the array form), on a
// duplicate translation key and on a translation value of the wrong type.
Result<LocatorPayload> parse_locator_payload(std::string_view locator_json);

// The keys of a locator that an index document keeps, in this order.
inline constexpr std::array<std::string_view, 15> kSearchIndexLocatorKeys = {
    "version",
    "engine",
    "target_kind",
    "book_uuid",
    "anchor",
    "cfi",
    "cfi_range",
    "page_index",
    "page_number",
    "percentage",
    "source_id",
    "translation_block_uuid",
    "translation_block_index",
    "translation_text_start_offset",
    "translation_text_end_offset",
};

// The members of `locator` named in kSearchIndexLocatorKeys whose value is
// not null, unchanged; an empty object when `locator` is not an object.
nlohmann::json project_search_index_locator(const nlohmann::json& locator);

}  // namespace bq::domain
