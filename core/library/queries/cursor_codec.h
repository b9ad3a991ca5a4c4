// The outer form of keyset cursors: the URL-safe base64 alphabet of RFC 4648
// ("-" and "_") without "=" padding, over the UTF-8 bytes of a compact JSON
// array.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::library::queries {

// Longest cursor text accepted; real cursors are a few hundred bytes.
inline constexpr size_t kMaxCursorTextBytes = 16 * 1024;

std::string base64url_encode(std::string_view bytes);
// Refuses padding, characters outside the alphabet, a length that no byte
// sequence encodes to, and unused trailing bits that are not zero.
Result<std::string> base64url_decode(std::string_view text);

// The JSON array of a cursor text; blanks around it are allowed, nothing else.
Result<nlohmann::json> decode_cursor_array(std::string_view text);

}  // namespace bq::library::queries
