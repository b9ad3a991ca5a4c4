/*
 * Builds the wording of read errors and decides which position each message carries. A failure can
 * be recorded without a position by fail() and get one later from locate(), finish_array() or
 * finish_object(); these leave an already positioned message as it is, so the innermost position
 * stays.
 */
#include "core/json/source.h"

#include <fmt/format.h>

#include "core/json/text_format.h"

namespace bq::json {

std::string describe(const Scalar& value) {
  std::string out;
  switch (value.type) {
    case Scalar::Type::Null:
      return "null";
    case Scalar::Type::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Type::Int:
      return fmt::format("integer `{}`", value.int_value);
    case Scalar::Type::Uint:
      return fmt::format("integer `{}`", value.uint_value);
    case Scalar::Type::Float:
      out = "floating point `";
      append_float(out, value.float_value);
      out += '`';
      return out;
    case Scalar::Type::String:
      out = "string ";
      append_debug_string(out, value.text);
      return out;
  }
  return out;
}

void Source::fail(std::string message) {
  message_ = std::move(message);
  failed_ = true;
  positioned_ = false;
}

void Source::fail_here(std::string message) {
  message_ = std::move(message) + position_text(false);
  failed_ = true;
  positioned_ = true;
}

void Source::fail_at_next(std::string message) {
  message_ = std::move(message) + position_text(true);
  failed_ = true;
  positioned_ = true;
}

void Source::locate() {
  if (failed_ && !positioned_) {
    message_ += position_text(false);
    positioned_ = true;
  }
}

// Returns false on every path, so a caller can return the result directly. A container is refused
// before it is consumed and a scalar after, which decides the reported position.
bool Source::invalid_type(std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind == Kind::Array || kind == Kind::Object) {
    fail_here(fmt::format("invalid type: {}, expected {}", kind == Kind::Array ? "sequence" : "map",
                          expected));
    return false;
  }
  Scalar v;
  if (!scalar(v)) return false;
  fail_here(fmt::format("invalid type: {}, expected {}", describe(v), expected));
  return false;
}

bool Source::finish_array(bool ok) {
  if (ok) return end_array();
  if (!positioned_) {
    // The closing bracket (if it is next) belongs to the failed value.
    std::string saved = std::move(message_);
    // The result is ignored, because the earlier failure is the one to report.
    end_array();
    message_ = std::move(saved);
    failed_ = true;
    positioned_ = false;
    locate();
  }
  return false;
}

bool Source::finish_object(bool ok) {
  if (ok) return end_object();
  if (!positioned_) {
    // end_object() may fail and replace message_, so the first error is kept aside. locate() has
    // to run after it for the position to include the closing brace.
    std::string saved = std::move(message_);
    end_object();
    message_ = std::move(saved);
    failed_ = true;
    positioned_ = false;
    locate();
  }
  return false;
}

}  // namespace bq::json
