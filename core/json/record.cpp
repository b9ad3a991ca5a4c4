/*
 * Builds the texts that the codecs in record.h report through a Source when reading fails, plus
 * the indenting and null reading they share. Nothing here keeps state; the text builders only
 * return strings, and reporting the failure is left to the caller.
 */
#include "core/json/record.h"

#include <fmt/format.h>

namespace bq::json::detail {

std::string record_expecting(std::string_view name, std::string_view choice) {
  if (choice.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", choice, name);
}

// make_record leaves object_form_only fields out of `count`: three fields, one of them such, give
// "with 2 elements".
std::string array_expecting(const std::string& expecting, size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// Consumes the null, so the source is past it before enum_end runs.
bool read_unit(Source& s) {
  Kind kind;
  if (!s.peek(kind)) return false;
  if (kind != Kind::Null) return s.invalid_type("unit");
  Scalar v;
  return s.scalar(v);
}

std::string unknown_variant(std::string_view tag, const std::string_view* names, size_t count) {
  if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", tag);
  return fmt::format("unknown variant `{}`, expected {}", tag, name_list(names, count));
}

std::string unknown_field(std::string_view key, const std::string_view* names, size_t count) {
  if (count == 0) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names, count));
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// `count` is the elements read before the array ended: lacking a required third one gives 2.
std::string invalid_length(size_t count, std::string_view expecting) {
  return fmt::format("invalid length {}, expected {}", count, expecting);
}

// Used for integers out of range, such as 300 for a u8; a float there gets invalid_type instead.
std::string invalid_value(const Scalar& found, std::string_view expecting) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expecting);
}

std::string invalid_type(const Scalar& found, std::string_view expecting) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expecting);
}

}  // namespace bq::json::detail
