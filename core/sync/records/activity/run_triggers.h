// How a run's trigger shapes where the scan run starts, and the lenient read
// of a task's JSON payload.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace bq::sync::records {

// True for the triggers after which the scan run loads the remote state
// afresh before its phases; compared byte for byte, untrimmed.
bool trigger_refreshes_remote_index(std::optional<std::string_view> trigger);

// The members of a JSON object text; an empty object for any other value or
// for text that does not parse.
nlohmann::json parse_json_object_or_empty(std::string_view text);

}  // namespace bq::sync::records
