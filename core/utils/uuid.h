// Random identifiers in the UUID text form.
#pragma once

#include <string>
#include <string_view>

namespace bq {

// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
std::string new_uuid_string();

// True for 36 characters in the form new_uuid_string gives: lower-case hex
// digits in groups of 8-4-4-4-12 joined by "-".
bool is_lower_uuid(std::string_view text);

}  // namespace bq
