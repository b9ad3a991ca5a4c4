// The structural check every change record read back from the log passes
// before it is trusted.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::log {

// The cover of a book payload; fails when a cover is there but unreadable.
Result<std::optional<records::CloudBookCover>> book_payload_cover(const nlohmann::json& payload);

// The type belongs to the scope, a book's cover reads, the links are well
// formed, the ids are present and bounded and no time is negative.
bool change_record_is_valid(const records::CloudFileBackedChangeRecord& record);

}  // namespace bq::sync::log
