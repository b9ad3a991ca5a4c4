// Standard Base64 (RFC 4648 alphabet, padded) for cover bytes in job inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::books {

std::string base64_encode(std::span<const uint8_t> bytes);
// Padding required; white space is not allowed.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace bq::books
