// The canonical text of a JSON value, used wherever two values or records
// are ordered or compared: object members in byte order of their keys at
// every depth, compact, shortest numbers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/text_format.h"

namespace bq::sync::engine {

// nlohmann::json keeps object members in a byte-ordered map, so writing it
// compactly gives the canonical text.
inline std::string canonical_json_text(const nlohmann::json& value) {
  return json::write_json(value);
}

}  // namespace bq::sync::engine
