// The check the fuzz targets of JSON records share: a record that decodes
// from the input must re-encode to canonical bytes that decode to an equal
// record and encode to the same bytes again; anything else stops the fuzzer.
#pragma once

#include <string>
#include <string_view>

#include "core/json/record.h"

namespace bq::fuzz {

template <class T>
void round_trip(std::string_view text) {
  auto value = bq::json::read_text<T>(text);
  if (!value) return;
  const std::string canonical = bq::json::write(*value);
  auto again = bq::json::read_text<T>(canonical);
  if (!again || !bq::json::equal(*again, *value) || bq::json::write(*again) != canonical) {
    __builtin_trap();
  }
}

}  // namespace bq::fuzz
