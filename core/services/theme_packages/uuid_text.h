// UUID texts of package ids, draft tokens and user-font references: the
// usual textual forms parse, only the 36-character lower-case form is
// canonical.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::theme_packages {

using Uuid = std::array<uint8_t, 16>;

// Accepts the hyphenated form, the 32-digit form, the braced form and the
// "urn:uuid:" form, in either case.
Result<Uuid> parse_uuid_text(std::string_view text);

// 36 lower-case characters in groups of 8, 4, 4, 4 and 12.
std::string canonical_uuid_text(const Uuid& uuid);

bool is_canonical_uuid_text(std::string_view text, const Uuid& uuid);

// Parses and is canonical.
bool is_canonical_uuid_text(std::string_view text);

}  // namespace bq::theme_packages
