// Sortable positions of highlights and book excerpts in their book, from the
// stored locator and CFI range: page positions, EPUB CFI steps and Kindle
// locations, each its own scheme.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bq::thought_export {

struct ThoughtLocationKey {
  // 0: page and chunk index, 1: EPUB CFI numbers, 2: Kindle location.
  uint8_t scheme = 0;
  std::vector<uint64_t> numbers;

  // Scheme first, then the numbers; a prefix sorts first.
  auto operator<=>(const ThoughtLocationKey&) const = default;
  bool operator==(const ThoughtLocationKey&) const = default;
};

// Never fails: input without a usable position gives no key.
std::optional<ThoughtLocationKey> thought_location_key(std::optional<std::string_view> locator_json,
                                                       std::optional<std::string_view> cfi_range);

}  // namespace bq::thought_export
