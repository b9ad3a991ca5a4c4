// Standard Base64 (RFC 4648 alphabet, "=" padding): the encoder and one
// padded decoder. White space is not allowed; callers strip it first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq {

std::string base64_encode(std::span<const uint8_t> bytes);

enum class Base64SpareBits { kIgnore, kMustBeZero };

// Fails with "invalid base64 length {n}", "invalid base64 byte at offset {i}"
// or, with kMustBeZero, "non-canonical base64 padding".
Result<std::vector<uint8_t>> base64_decode(std::string_view text,
                                           Base64SpareBits spare = Base64SpareBits::kIgnore);

}  // namespace bq
