// Reading members of the reader theme records out of a parsed JSON tree:
// type and range checks with the JSON reader's messages. Records may be
// objects or, where allowed, arrays of their members' values in order.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::domain::theme_json {

using nlohmann::json;

// "string \"x\"", "integer `5`", "map" ... as the JSON reader names values.
std::string describe(const json& value);

Error invalid_type(const json& value, std::string_view expected);

// A record being read: an object, or an array when `allow_array`.
class Members {
 public:
  // Fails when `value` is neither an object nor (when allowed) an array of at
  // most `member_count` values.
  static Result<Members> of(const json& value, std::string_view record_name, size_t member_count,
                            bool allow_array);
  // The value of member `name` at position `index`, none when absent.
  const json* get(size_t index, const char* name) const;

 private:
  explicit Members(const json* value) : value_(value) {}
  const json* value_;
};

Status read(const json* value, std::string& out);
Status read(const json* value, std::optional<std::string>& out);
Status read(const json* value, bool& out);
Status read(const json* value, double& out);

template <class Int>
Status read(const json* value, Int& out) {
  if (!value) return {};
  const char* name = std::numeric_limits<Int>::is_signed ? (sizeof(Int) == 1   ? "i8"
                                                            : sizeof(Int) == 2 ? "i16"
                                                            : sizeof(Int) == 4 ? "i32"
                                                                               : "i64")
                                                         : (sizeof(Int) == 1   ? "u8"
                                                            : sizeof(Int) == 2 ? "u16"
                                                            : sizeof(Int) == 4 ? "u32"
                                                                               : "u64");
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    out = static_cast<Int>(v);
    return {};
  }
  if (value->is_number_integer()) {
    int64_t v = value->get<int64_t>();
    if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        (v > 0 &&
         static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    out = static_cast<Int>(v);
    return {};
  }
  return fail(invalid_type(*value, name));
}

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
