// The text stored in a sync log line's `details_json`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq::sync::records {

inline constexpr std::string_view kLogDetailsFallback = "{\"serialization_error\":true}";

// Pretty JSON (two spaces per level, members in key order); the fixed
// fallback text when the value cannot be written (invalid UTF-8, say).
std::string serialize_log_details(const nlohmann::json& details);

}  // namespace bq::sync::records
