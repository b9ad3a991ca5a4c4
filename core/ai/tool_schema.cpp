/*
 * Builds tool schemas, writes them as JSON for the model service and checks JSON values against
 * them. A tool call enters through check_tool_call_identity, which passes its arguments to
 * validate_tool_arguments. That function picks a check by the schema's type, and the object and
 * array checks call it again for their members with a longer location. The first violation goes
 * straight back up unchanged, so the order of the checks decides which one is reported. Nothing is
 * kept between calls.
 */
#include "core/ai/tool_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/utils/text.h"

namespace bq::ai {
namespace {

// Gives the type words of JSON Schema. The return behind the switch serves a value outside the
// enumerators, so that every path returns something.
std::string_view type_name(AiToolSchemaType type) {
  switch (type) {
    case AiToolSchemaType::kObject:
      return "object";
    case AiToolSchemaType::kArray:
      return "array";
    case AiToolSchemaType::kString:
      return "string";
    case AiToolSchemaType::kNumber:
      return "number";
    case AiToolSchemaType::kInteger:
      return "integer";
    case AiToolSchemaType::kBoolean:
      return "boolean";
    case AiToolSchemaType::kNull:
      return "null";
  }
  return "null";
}

Status violation(std::string_view location, std::string_view text) {
  return fail(fmt::format("{}: {}", location, text));
}

// The shortest decimal form that reads back as the same float: 1.0 is "1".
std::string bound_text(double bound) { return fmt::format("{}", bound); }

// Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 gives "number is less
// than 1". The caller must already have made sure that the value is a number, because reading
// another kind as a double throws.
Status check_bounds(const AiToolSchema& schema, const Json& value, std::string_view location) {
  double number = value.get<double>();
  if (schema.minimum && number < *schema.minimum) {
    return violation(location, "number is less than " + bound_text(*schema.minimum));
  }
  if (schema.maximum && number > *schema.maximum) {
    return violation(location, "number is greater than " + bound_text(*schema.maximum));
  }
  return {};
}

// Goes from missing names to unknown names to the members' own values. For {"kind":7,"zzz":1} with
// `query` required, the missing `query` is reported, and neither the unknown `zzz` nor the wrong
// `kind`.
Status check_object(const AiToolSchema& schema, const Json& value, std::string_view location) {
  if (!value.is_object()) return violation(location, "expected object");
  for (const auto& name : schema.required) {
    // Tests presence alone. A required member that is null passes here and is judged below by
    // whether its own schema is nullable.
    if (!value.contains(name)) {
      return violation(location, "missing required property `" + name + "`");
    }
  }
  // When additional properties are allowed, undeclared members pass without any check, since the
  // loop below visits declared ones only.
  if (!schema.additional_properties) {
    // The members of a JSON object are kept in ascending byte order.
    for (const auto& [key, member] : value.items()) {
      if (!schema.properties.contains(key)) {
        return violation(location, "unknown property `" + key + "`");
      }
    }
  }
  for (const auto& [name, property] : schema.properties) {
    auto found = value.find(name);
    // An absent member is an optional one at this point, because the required names were checked
    // above.
    if (found == value.end()) continue;
    // The location grows with the depth: `limit` under "$" becomes "$.limit".
    auto checked = validate_tool_arguments(property, *found, fmt::format("{}.{}", location, name));
    if (!checked) return checked;
  }
  return {};
}

Status check_array(const AiToolSchema& schema, const Json& value, std::string_view location) {
  if (!value.is_array()) return violation(location, "expected array");
  // The count is checked before the elements, so an array that is too long is reported as such
  // even when an element is wrong too.
  if (schema.min_items && value.size() < *schema.min_items) {
    return violation(location, fmt::format("expected at least {} items", *schema.min_items));
  }
  if (schema.max_items && value.size() > *schema.max_items) {
    return violation(location, fmt::format("expected at most {} items", *schema.max_items));
  }
  // Without an element schema the elements may be anything. Positions count from 0, so the second
  // element of `passage_ids` is "$.passage_ids[1]".
  if (schema.items) {
    for (size_t i = 0; i < value.size(); ++i) {
      auto checked =
          validate_tool_arguments(*schema.items, value[i], fmt::format("{}[{}]", location, i));
      if (!checked) return checked;
    }
  }
  return {};
}

Status check_string(const AiToolSchema& schema, const Json& value, std::string_view location) {
  if (!value.is_string()) return violation(location, "expected string");
  // Counts characters and not bytes: 240 Chinese characters take 720 bytes and still fit a maximum
  // of 240. The type check above must come first, because taking a string reference from another
  // kind of value throws.
  size_t length = utf8_length(value.get_ref<const std::string&>());
  if (schema.min_length && length < *schema.min_length) {
    return violation(location, fmt::format("string is shorter than {}", *schema.min_length));
  }
  if (schema.max_length && length > *schema.max_length) {
    return violation(location, fmt::format("string is longer than {}", *schema.max_length));
  }
  return {};
}

}  // namespace

AiToolSchema AiToolSchema::of_type(AiToolSchemaType type) {
  AiToolSchema schema;
  schema.type = type;
  return schema;
}

// When a name is given twice, the later property replaces the earlier one. The properties end up
// sorted by name, while `required` keeps its order. Each required name should also be a property:
// while additional properties are refused, an object would otherwise fail either as missing the
// name or as having an unknown one.
AiToolSchema AiToolSchema::object(std::vector<std::pair<std::string, AiToolSchema>> properties,
                                  std::vector<std::string> required) {
  AiToolSchema schema = of_type(AiToolSchemaType::kObject);
  for (auto& [name, property] : properties) schema.properties[name] = std::move(property);
  schema.required = std::move(required);
  return schema;
}

AiToolSchema AiToolSchema::array_of(AiToolSchema items) {
  AiToolSchema schema = of_type(AiToolSchemaType::kArray);
  // Held by pointer because a schema cannot contain itself by value. Copies of the array schema
  // share this one element schema, which is const for that reason.
  schema.items = std::make_shared<const AiToolSchema>(std::move(items));
  return schema;
}

AiToolSchema AiToolSchema::string_enum(const std::vector<std::string>& values) {
  AiToolSchema schema = of_type(AiToolSchemaType::kString);
  for (const auto& value : values) schema.enum_values.emplace_back(value);
  return schema;
}

// Works down through properties and elements, and a failure in a nested schema ends the whole
// conversion. Unset limits and empty lists are left out, but `additionalProperties` and `nullable`
// are written for every type, strings included. The order of the assignments does not show in the
// output, since the object sorts its keys.
Result<Json> normalize_tool_json_schema(const AiToolSchema& schema) {
  Json out = Json::object();
  out["type"] = type_name(schema.type);
  if (!schema.properties.empty()) {
    Json properties = Json::object();
    for (const auto& [name, property] : schema.properties) {
      properties[name] = BQ_TRY(normalize_tool_json_schema(property));
    }
    out["properties"] = std::move(properties);
  }
  if (!schema.required.empty()) out["required"] = schema.required;
  if (schema.items) out["items"] = BQ_TRY(normalize_tool_json_schema(*schema.items));
  if (!schema.enum_values.empty()) out["enum"] = schema.enum_values;
  out["additionalProperties"] = schema.additional_properties;
  out["nullable"] = schema.nullable;
  if (schema.min_items) out["minItems"] = *schema.min_items;
  if (schema.max_items) out["maxItems"] = *schema.max_items;
  if (schema.min_length) out["minLength"] = *schema.min_length;
  if (schema.max_length) out["maxLength"] = *schema.max_length;
  // JSON has no number for infinity or NaN, so such a bound is written as null.
  auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
  if (schema.minimum) out["minimum"] = number(*schema.minimum);
  if (schema.maximum) out["maximum"] = number(*schema.maximum);
  return out;
}

Status check_tool_call_identity(const AiToolDefinition& definition, const AiToolCall& call) {
  // Goes from name to version to arguments, so a call meant for another tool is not reported as
  // having bad arguments. A call without a version is accepted for any version of the definition.
  if (call.name != definition.name) {
    return fail("tool call name mismatch: expected " + definition.name + ", got " + call.name);
  }
  if (call.version && *call.version != definition.version) {
    return fail(fmt::format("tool call version mismatch: expected {}, got {}", definition.version,
                            *call.version));
  }
  return validate_tool_arguments(definition.parameters, call.arguments, "$");
}

Status validate_tool_arguments(const AiToolSchema& schema, const Json& value,
                               std::string_view location) {
  // Has to come before the enum and type checks: a nullable string enum would otherwise refuse
  // null for not being in its list.
  if (value.is_null() && schema.nullable) return {};
  // Comes before the type check, so a 3 for a string enum is reported as not in the enum. A value
  // found in the list still goes through the check of its type.
  if (!schema.enum_values.empty() && std::find(schema.enum_values.begin(), schema.enum_values.end(),
                                               value) == schema.enum_values.end()) {
    return violation(location, "value is not in enum");
  }
  switch (schema.type) {
    case AiToolSchemaType::kObject:
      return check_object(schema, value, location);
    case AiToolSchemaType::kArray:
      return check_array(schema, value, location);
    case AiToolSchemaType::kString:
      return check_string(schema, value, location);
    case AiToolSchemaType::kNumber:
      // Whole numbers pass as well: for a `number`, both 1 and 1.0 are fine.
      if (!value.is_number()) return violation(location, "expected number");
      return check_bounds(schema, value, location);
    case AiToolSchemaType::kInteger:
      // A number written with a fraction or an exponent (5.0) is read as a
      // float, and is no integer.
      if (!value.is_number_integer()) return violation(location, "expected integer");
      return check_bounds(schema, value, location);
    case AiToolSchemaType::kBoolean:
      if (!value.is_boolean()) return violation(location, "expected boolean");
      return {};
    case AiToolSchemaType::kNull:
      if (!value.is_null()) return violation(location, "expected null");
      return {};
  }
  return {};
}

}  // namespace bq::ai
