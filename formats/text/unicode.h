// UTF-8 reading and writing for the text decoders and extractors. The
// white-space rules and lossy decoding are the shared ones of core/utils/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"

namespace bq::formats::text {

using bq::append_utf8;
using bq::ascii_iequals;
using bq::ascii_lower;
using bq::collapse_unicode_whitespace;
using bq::is_unicode_whitespace;
using bq::is_valid_utf8;
using bq::kReplacementChar;
using bq::split_unicode_whitespace;
using bq::trim_unicode_whitespace;
using bq::utf8_length;
using bq::utf8_lossy;

// One step of a UTF-8 walk from `pos`.
struct Utf8Step {
  char32_t value = 0;      // the character, or U+FFFD for an invalid sequence
  std::size_t length = 0;  // bytes consumed: the sequence, or its maximal valid prefix (at least 1)
  bool valid = false;
  bool truncated = false;  // a valid prefix that the end of the input cut short
};
Utf8Step utf8_step(std::string_view s, std::size_t pos);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

}  // namespace bq::formats::text
