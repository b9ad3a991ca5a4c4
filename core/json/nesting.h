// JSON from outside read with the lenient parser (duplicate keys kept, the
// last one winning) but never deeper than the strict readers go: the parser
// itself does not recurse, yet copying or writing out a value nested a
// hundred thousand deep does, and ends the program on its stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/source.h"

namespace bq::json {

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it (brackets inside strings do not count).
std::size_t max_json_depth(std::string_view text);

// The value of `text`, or a discarded value when it is not JSON or nests
// arrays and objects deeper than kDepthLimit.
nlohmann::json parse_within_depth(std::string_view text);

}  // namespace bq::json
