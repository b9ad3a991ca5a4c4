// Reading of the small structured setting values: one JSON value, depth
// bounded, with a member name given twice refused, then read as its record.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain::setting_json {

// Parses exactly one JSON value (white space around it allowed); a member
// name given twice in one object fails with "duplicate field `name`".
Result<nlohmann::json> parse_strict(std::string_view text);

// The record T read from a setting text. Failures of the text carry their
// position; failures of the record's shape carry the message alone.
template <class T>
Result<T> read_setting(std::string_view text) {
  nlohmann::json value = BQ_TRY(parse_strict(text));
  return ::bq::json::read_value<T>(value);
}

}  // namespace bq::domain::setting_json
