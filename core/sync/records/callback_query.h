// The query of a drive's sign-in callback, read into name and value pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::records {

// "+" is a space, "%" and two hexadecimal digits the byte they name, a "%"
// with fewer than two characters after it stays; the result must be UTF-8.
Result<std::string> decode_callback_query_component(std::string_view component);

// Every piece between "&" gives one pair, empty pieces too; the first "="
// splits name from value. The first piece that fails to decode fails all.
Result<std::vector<std::pair<std::string, std::string>>> read_callback_query_pairs(
    std::string_view query);

}  // namespace bq::sync::records
