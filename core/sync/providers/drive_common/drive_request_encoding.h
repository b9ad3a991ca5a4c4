// Percent-encoding of the requests of the two drives and their sign-in:
// every byte except ASCII letters, digits and "-", ".", "_", "~" becomes
// "%XX" with upper-case hex (a space is "%20", never "+").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::sync::drive_common {

// "key=value" per pair, in the given order: the value encoded, the key
// unchanged. Joining the pairs is the caller's business.
std::vector<std::string> encode_drive_query_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The pairs of encode_drive_query_pairs joined with "&".
std::string encode_drive_query(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace bq::sync::drive_common
