// Random identifiers: UUIDs, and the short random parts of temporary names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bq {

// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
std::string new_uuid_string();

// True for 36 characters in the form new_uuid_string gives: lower-case hex
// digits in groups of 8-4-4-4-12 joined by "-".
bool is_lower_uuid(std::string_view text);

// `length` random letters and digits (a-z, A-Z, 0-9) from the system's
// random source: the part of a temporary file's name that keeps it apart
// from another's. It keeps no state, so no thread holds a generator of its
// own (a generator kept per thread is reserved in every thread's storage).
std::string random_alphanumerics(std::size_t length);

}  // namespace bq
