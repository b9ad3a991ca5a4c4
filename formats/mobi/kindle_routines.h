// Small routines of KF8/MOBI text extraction: base-32 positions, forward
// varlen numbers of index entries, one title per position, markup removal
// and the text decoding of MOBI records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/mobi/bytes.h"

namespace bq::formats::mobi {

std::string format_base32(std::uint32_t value, std::size_t width);
// "kindle:pos:fid:XXXX:off:XXXXXXXXXX".
std::string kindle_position_id(std::uint32_t file_number, std::uint32_t offset);

// Advances `pos`; `end` is at most the size of `bytes`.
Result<std::uint32_t> read_forward_varlen(ByteSpan bytes, std::uint64_t& pos, std::uint64_t end);

struct UniqueTitles {
  std::map<std::uint64_t, std::string> titles;
  std::set<std::uint64_t> ambiguous;
};
UniqueTitles resolve_unique_titles(
    const std::map<std::uint64_t, std::vector<std::string>>& candidates);

// Visible text of KF8/MOBI XHTML; block boundaries become spaces and white
// space is left for the caller to collapse.
std::string kindle_html_to_text(std::string_view xhtml);
std::optional<std::string> kindle_label_text(std::string_view xhtml);
std::string collapse_whitespace(std::string_view text);
std::optional<std::string> kindle_snapshot_text(std::string_view text);

// A leading byte-order mark chooses UTF-8 or UTF-16 and is removed; else 1252
// is windows-1252 and any other code UTF-8. Malformed input becomes U+FFFD.
std::string decode_mobi_text(std::uint32_t encoding, ByteSpan bytes);

}  // namespace bq::formats::mobi
