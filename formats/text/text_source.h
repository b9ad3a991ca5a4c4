// Decoding of text files that do not declare their encoding: byte-order
// marks (UTF-8, UTF-32, UTF-16), the UTF-16 byte pattern, UTF-16 of a
// script whose code units hold no zero byte, UTF-8, EBCDIC, then a
// detector's guess.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::formats::text {

// Reads the whole file; fails only when it cannot be read.
Result<std::string> read_text_source(const std::filesystem::path& path);
// Never fails: undecodable input becomes U+FFFD.
std::string decode_text_source(std::string_view bytes);
// True when the bytes are not plain UTF-8 text.
bool text_source_needs_decoding(std::string_view bytes);
// True when the bytes begin with a UTF-32 byte-order mark, by which they
// are decoded.
bool has_utf32_mark(std::string_view bytes);

// The pair counts of the UTF-16 byte pattern over the first 4096 bytes.
enum class Utf16Pattern { kNone, kLittleEndian, kBigEndian };
Utf16Pattern utf16_pattern(std::string_view bytes);
// Whether the bytes are UTF-16 without a byte-order mark, as they are
// decoded: by that pattern, or as text of a script whose code units hold no
// zero byte.
bool utf16_without_mark(std::string_view bytes);

}  // namespace bq::formats::text
