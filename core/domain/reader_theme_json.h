// Small readings of a parsed JSON tree used by the reader theme's tree
// migrations and its older flat form, before the record itself is read.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace bq::domain::theme_json {

using nlohmann::json;

// The value of a JSON integer (a number written without fraction or
// exponent) inside the signed 64-bit range.
std::optional<int64_t> as_integer(const json* value);
// A non-negative JSON integer of any size.
std::optional<uint64_t> as_index(const json* value);

}  // namespace bq::domain::theme_json

namespace bq::domain::theme_detail {
// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it, so that hostile depth is refused before any parser recurses.
size_t max_json_depth(std::string_view text);
}  // namespace bq::domain::theme_detail
