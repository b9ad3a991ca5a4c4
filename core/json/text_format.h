// Text forms shared by the JSON writer, the failure messages and debug text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq::json {

// Shortest round-trip form as the canonical writer prints it: "1.0", "0.1",
// "1e20", "1.5e-7"; non-finite values as "NaN", "inf", "-inf".
void append_float(std::string& out, double value);
// Debug form of a float: decimal between 1e-4 and 1e16, else "1e16", "1.5e-7".
void append_debug_float(std::string& out, double value);
// A JSON string literal: quotes, backslashes and control characters escaped.
void append_json_string(std::string& out, std::string_view text);
// A debug string literal: quotes, backslashes, \n \r \t \0 and \u{..} escapes.
void append_debug_string(std::string& out, std::string_view text);

// Compact canonical JSON of a parsed value (non-finite floats as null).
void append_json_value(std::string& out, const nlohmann::json& value);
void append_json_value(std::string& out, const nlohmann::ordered_json& value);
std::string write_json(const nlohmann::json& value);
std::string write_json(const nlohmann::ordered_json& value);
// Pretty JSON of a parsed value: every member and element on a line of its
// own, two spaces per level, ": " after a key, an empty array or object as
// [] or {}; no newline after the last bracket. `level` is the nesting level
// of the value's first line.
void append_pretty_json(std::string& out, const nlohmann::ordered_json& value, int level = 0);

// Debug text of a parsed value: Null, Bool(true), Number(1), String("x"),
// Array [...], Object {...}. `indent` is the nesting level when multi-line.
void append_debug_value(std::string& out, const nlohmann::json& value, bool multiline, int indent);
void append_debug_value(std::string& out, const nlohmann::ordered_json& value, bool multiline,
                        int indent);

// A list of names for failure messages: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::string_view* names, size_t count);

}  // namespace bq::json
