/*
 * Reads integers from a parsed JSON tree, giving nullopt for null pointers, fractional numbers and
 * values outside the result's range.
 */
#include "core/domain/reader_theme_json.h"

#include <limits>

namespace bq::domain::theme_json {

std::optional<int64_t> as_integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    // 9223372036854775808 is held as unsigned and would turn negative in the cast below, so it is
    // refused.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return value->get<int64_t>();
}

std::optional<uint64_t> as_index(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  int64_t v = value->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

}  // namespace bq::domain::theme_json
