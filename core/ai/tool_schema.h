// The tools the AI features offer a model: each tool's parameters and result
// are described by a small typed subset of JSON Schema. The same schema is
// written for the model service and used to check what the model sends (and
// what a tool gives back), so a model that keeps to the schema is never
// refused and a result that leaves its declared shape is caught.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/utils/error.h"

namespace bq::ai {

using clients::Json;

enum class AiToolSchemaType { kObject, kArray, kString, kNumber, kInteger, kBoolean, kNull };

struct AiToolSchema {
  std::optional<uint64_t> min_items;
  std::optional<uint64_t> max_items;
  // Counted in Unicode scalar values.
  std::optional<uint64_t> min_length;
  std::optional<uint64_t> max_length;
  std::optional<double> minimum;
  std::optional<double> maximum;
  // In the order given; checked in that order.
  std::vector<std::string> required;
  std::vector<Json> enum_values;
  std::map<std::string, AiToolSchema> properties;
  // The element schema of an array.
  std::shared_ptr<const AiToolSchema> items;
  bool additional_properties = false;
  bool nullable = false;
  AiToolSchemaType type = AiToolSchemaType::kObject;

  static AiToolSchema of_type(AiToolSchemaType type);
  static AiToolSchema object(std::vector<std::pair<std::string, AiToolSchema>> properties,
                             std::vector<std::string> required);
  static AiToolSchema array_of(AiToolSchema items);
  static AiToolSchema string_enum(const std::vector<std::string>& values);
};

struct AiToolDefinition {
  AiToolSchema parameters;
  AiToolSchema result;
  std::string name;
  std::string description;
  // Shown to the user, never sent to the model.
  std::string effect_summary;
  bool requires_confirmation = false;
  uint8_t effect_class = 0;
  uint32_t version = 1;
};

struct AiToolCall {
  std::string id;
  std::string name;
  std::optional<uint32_t> version;
  Json arguments;
};

// The JSON schema object sent to the model service with the tool's name and
// description.
Result<Json> normalize_tool_json_schema(const AiToolSchema& schema);

// The call names the definition (and its version when it carries one), and
// its arguments fit the parameters schema.
Status check_tool_call_identity(const AiToolDefinition& definition, const AiToolCall& call);

// The first violation of `schema` by `value`, its text starting with the
// location of the offending value ("$" for the root, "$.query",
// "$.findings[2].passage_ids[0]").
Status validate_tool_arguments(const AiToolSchema& schema, const Json& value,
                               std::string_view location);

}  // namespace bq::ai
