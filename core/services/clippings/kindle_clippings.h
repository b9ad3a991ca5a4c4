// The text of a Kindle "My Clippings.txt" file as a list of clippings, with
// the stable identity that tells whether a clipping was imported before, and
// the two text helpers the rest of the clippings import shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::clippings {

// A clippings file larger than this is refused before it is read.
inline constexpr std::uint64_t kMaxClippingsFileBytes = 64ull << 20;

enum class KindleClippingKind { kHighlight, kNote };

struct KindleClipping {
  std::string title;
  std::optional<std::string> author;
  KindleClippingKind kind = KindleClippingKind::kHighlight;
  std::optional<int32_t> page;
  int32_t location_start = 0;
  int32_t location_end = 0;
  // Everything after the added-on word, kept verbatim (never read as a date).
  std::string created_at_label;
  std::string text;
  std::string external_id;

  bool operator==(const KindleClipping&) const = default;
};

// "highlight" or "note".
std::string_view kindle_kind_word(KindleClippingKind kind);

// Records are cut at "=========="; a record needs a title line, a header and
// a non-empty body. Headers are recognised in the Chinese device form
// ("- 您在第 5 页（位置 #80-81）的标注 | 添加于 …") and in the English one
// ("- Your Highlight on page 5 | Location 80-81 | Added on …"); anything
// else, bookmarks included, is skipped. A location that does not fit a
// 32-bit integer fails the whole parse.
Result<std::vector<KindleClipping>> parse_kindle_clippings(std::string_view text);

// White space and the characters " ' , - . : _ 。 《 》 ， ： removed, the rest
// lower-cased: the folding of book keys, identities and title matching.
std::string normalize_kindle_text(std::string_view text);

// "第 5 页，位置 #80-81", "第 5 页，位置 #80", "位置 #80-81" or "位置 #80".
std::string format_kindle_location_label(std::optional<int32_t> page, int32_t location_start,
                                         int32_t location_end);

// 64-bit FNV-1a of the bytes, as 16 lowercase hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);

}  // namespace bq::clippings
