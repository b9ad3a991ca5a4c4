// Strict reading of the small structured setting values: one JSON value,
// depth-bounded, repeated member names refused, and member lookups that
// refuse unknown names or a wrong type with the JSON reader's messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::domain::setting_json {

using nlohmann::json;

// Parses exactly one JSON value (white space around it allowed); a member
// name given twice in one object fails with "duplicate field `name`".
Result<json> parse_strict(std::string_view text);

// The members of a record given as an object or as an array of values in
// declared order. Unknown member names fail when `reject_unknown`.
class Record {
 public:
  static Result<Record> of(const json& value, std::string_view record_name,
                           std::initializer_list<const char*> members, bool reject_unknown);
  // The member's value, none when absent.
  const json* get(const char* name) const;
  // Fails with "missing field `name`" when absent.
  Result<const json*> require(const char* name) const;

 private:
  Record(const json* value, std::initializer_list<const char*> members)
      : value_(value), members_(members.begin(), members.end()) {}
  const json* value_;
  std::vector<std::string_view> members_;
};

Result<std::string> as_string(const json& value);
Result<bool> as_bool(const json& value);
Result<uint64_t> as_u64(const json& value, uint64_t max, std::string_view type_name);
Result<double> as_f64(const json& value);

}  // namespace bq::domain::setting_json
