#include "core/domain/setting_values_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/domain/reader_theme_json.h"

namespace bq::domain {
namespace theme_detail {
size_t max_json_depth(std::string_view text);
}  // namespace theme_detail

namespace setting_json {

namespace {
constexpr size_t kMaxDepth = 128;
}  // namespace

Result<json> parse_strict(std::string_view text) {
  if (theme_detail::max_json_depth(text) > kMaxDepth) return fail("recursion limit exceeded");
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> duplicate;
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    return fail(Error(e.what()));
  }
  if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
  return value;
}

Result<Record> Record::of(const json& value, std::string_view record_name,
                          std::initializer_list<const char*> members, bool reject_unknown) {
  if (value.is_array()) {
    if (value.size() > members.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return Record(&value, members);
  }
  if (!value.is_object())
    return fail(theme_json::invalid_type(value, fmt::format("struct {}", record_name)));
  if (reject_unknown) {
    for (const auto& [name, member] : value.items()) {
      if (std::none_of(members.begin(), members.end(), [&](const char* m) { return name == m; })) {
        std::string expected;
        for (const char* m : members) {
          if (!expected.empty()) expected += ", ";
          expected += fmt::format("`{}`", m);
        }
        return fail(fmt::format("unknown field `{}`, expected one of {}", name, expected));
      }
    }
  }
  return Record(&value, members);
}

const json* Record::get(const char* name) const {
  if (value_->is_array()) {
    size_t index = 0;
    for (std::string_view m : members_) {
      if (m == name) return index < value_->size() ? &(*value_)[index] : nullptr;
      ++index;
    }
    return nullptr;
  }
  auto it = value_->find(name);
  return it == value_->end() ? nullptr : &*it;
}

Result<const json*> Record::require(const char* name) const {
  const json* value = get(name);
  if (!value) return fail(fmt::format("missing field `{}`", name));
  return value;
}

Result<std::string> as_string(const json& value) {
  if (!value.is_string()) return fail(theme_json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> as_bool(const json& value) {
  if (!value.is_boolean()) return fail(theme_json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<uint64_t> as_u64(const json& value, uint64_t max, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    return v;
  }
  if (value.is_number_integer())
    return fail(
        fmt::format("invalid value: integer `{}`, expected {}", value.get<int64_t>(), type_name));
  return fail(theme_json::invalid_type(value, type_name));
}

Result<double> as_f64(const json& value) {
  if (!value.is_number()) return fail(theme_json::invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace setting_json
}  // namespace bq::domain
