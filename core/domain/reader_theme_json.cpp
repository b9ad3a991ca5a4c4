#include "core/domain/reader_theme_json.h"

namespace bq::domain::theme_json {

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Error invalid_type(const json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Result<Members> Members::of(const json& value, std::string_view record_name, size_t member_count,
                            bool allow_array) {
  if (value.is_object()) return Members(&value);
  if (allow_array && value.is_array()) {
    if (value.size() > member_count)
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return Members(&value);
  }
  return fail(invalid_type(value, fmt::format("struct {}", record_name)));
}

const json* Members::get(size_t index, const char* name) const {
  if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
  auto it = value_->find(name);
  return it == value_->end() ? nullptr : &*it;
}

Status read(const json* value, std::string& out) {
  if (!value) return {};
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  out = value->get<std::string>();
  return {};
}

Status read(const json* value, std::optional<std::string>& out) {
  if (!value) return {};
  if (value->is_null()) {
    out.reset();
    return {};
  }
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  out = value->get<std::string>();
  return {};
}

Status read(const json* value, bool& out) {
  if (!value) return {};
  if (!value->is_boolean()) return fail(invalid_type(*value, "a boolean"));
  out = value->get<bool>();
  return {};
}

Status read(const json* value, double& out) {
  if (!value) return {};
  if (!value->is_number()) return fail(invalid_type(*value, "f64"));
  out = value->get<double>();
  return {};
}

std::optional<int64_t> as_integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return value->get<int64_t>();
}

std::optional<uint64_t> as_index(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  int64_t v = value->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

}  // namespace bq::domain::theme_json
