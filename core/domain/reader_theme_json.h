// Small readings of a parsed JSON tree used by the reader theme's tree
// migrations and its older flat form, before the record itself is read.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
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

// Tables of the older typography scales, indexed by the old value; the last
// entry serves every larger one.
inline constexpr int kOldFirstLineIndent[] = {-1, 1, 2, 3, 4, 0};
inline constexpr int kOldLetterSpacing[] = {0, 2, 4, 6, 8, 10};
inline constexpr int kOldLineSpacing[] = {70,  80,  90,  100, 110, 120, 130,
                                          140, 150, 160, 170, 180, 190, 200};
inline constexpr int kOldParagraphSpacing[] = {0,   25,  50,  75,  100, 125, 150, 175,
                                               200, 225, 250, 275, 300, 350, 400};
inline constexpr int kOldMargin[] = {24, 30, 36, 42, 48, 60, 72, 88, 104, 124};

// A value that is a non-negative JSON integer is replaced by its table entry.
template <size_t N>
void convert_old_scale(json& value, const int (&table)[N]) {
  auto index = as_index(&value);
  if (index) value = table[std::min<uint64_t>(*index, N - 1)];
}

}  // namespace bq::domain::theme_json

