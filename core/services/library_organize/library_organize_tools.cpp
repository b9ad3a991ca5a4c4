/*
 * Builds the definitions of the library tools as JSON schemas plus descriptions looked up by
 * locale. Small helpers assemble closed object schemas, and the public functions combine those
 * with a tool name and a strict flag. The read tools are strict, so they list each property as
 * required and let some be null instead of absent. The proposal tool is not strict, because its
 * change items leave most fields optional. Nothing is stored between calls.
 */
#include "core/services/library_organize/library_organize_tools.h"

#include "core/services/library_organize/library_organize_prompts.h"

namespace bq::library_organize {

namespace {

Json nullable_string() { return {{"type", {"string", "null"}}}; }

// Closes the object to unlisted keys unless additional is true, which here is only the case for a
// proposed change.
Json object_schema(Json properties, std::vector<std::string> required, bool additional = false) {
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", additional}};
}

// The limit ceiling of 80 must agree with kMaxToolResultsPerCall, to which the reader clamps a
// larger value.
Json paging_schema() {
  return object_schema({{"query", nullable_string()},
                        {"offset", {{"type", "integer"}, {"minimum", 0}}},
                        {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 80}}}},
                       {"query", "offset", "limit"});
}

Json list_books_schema() {
  // The folder fields are required but nullable, so a scope of kind all or unfiled sends null for
  // both.
  Json scope =
      object_schema({{"kind", {{"type", "string"}, {"enum", {"all", "folder", "unfiled"}}}},
                     {"folder_uuid", nullable_string()},
                     {"folder_name", nullable_string()}},
                    {"kind", "folder_uuid", "folder_name"});
  return object_schema(
      {{"scope", std::move(scope)},
       {"query", nullable_string()},
       {"offset", {{"type", "integer"}, {"minimum", 0}}},
       {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 80}}},
       {"include_description", {{"type", "boolean"}}},
       {"include_tags", {{"type", "boolean"}}}},
      {"scope", "query", "offset", "limit", "include_description", "include_tags"});
}

ai::clients::LlmToolDefinition tool(std::optional<std::string_view> locale, std::string_view name,
                                    Json parameters, bool strict) {
  return {std::string(name), library_organize_tool_description(locale, name), std::move(parameters),
          strict};
}

}  // namespace

Json library_organize_propose_schema() {
  // No required list: a patch may hold a single field. An omitted field stays distinct from an
  // explicit null, which all but title accept.
  Json patch = {{"type", "object"},
                {"properties",
                 {{"title", {{"type", "string"}, {"minLength", 1}, {"maxLength", 500}}},
                  {"author", {{"type", {"string", "null"}}, {"maxLength", 300}}},
                  {"publisher", {{"type", {"string", "null"}}, {"maxLength", 300}}},
                  {"description", {{"type", {"string", "null"}}, {"maxLength", 320}}}}},
                {"additionalProperties", false}};
  // One flat shape serves the ten kinds. Only kind is required and extra keys pass, so the schema
  // does not check that the fields fit the kind.
  Json change =
      object_schema({{"kind",
                      {{"type", "string"},
                       {"enum",
                        {"update_book_metadata", "create_folder", "rename_folder",
                         "move_book_to_folder", "add_book_tag", "remove_book_tag",
                         "rename_book_tag", "rename_author", "delete_book", "delete_folder"}}}},
                     {"repair_id", {{"type", "integer"}, {"minimum", 1}}},
                     {"book_uuid", {{"type", "string"}}},
                     {"folder_uuid", nullable_string()},
                     {"folder_name", {{"type", "string"}}},
                     {"new_name", {{"type", "string"}, {"minLength", 1}, {"maxLength", 300}}},
                     {"to_folder_uuid", nullable_string()},
                     {"to_folder_name", nullable_string()},
                     {"tag", {{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}},
                     {"old_name", {{"type", "string"}, {"minLength", 1}, {"maxLength", 300}}},
                     {"metadata_patch", std::move(patch)}},
                    {"kind"}, true);
  // An empty changes array is valid; the upper bound is 200 items.
  return object_schema(
      {{"changes", {{"type", "array"}, {"maxItems", 200}, {"items", std::move(change)}}}},
      {"changes"});
}

std::vector<ai::clients::LlmToolDefinition> library_organize_read_tools(
    std::optional<std::string_view> locale) {
  // Json::object() matters for list_folders: a default Json would write properties as null instead
  // of {}.
  return {tool(locale, kListFoldersTool, object_schema(Json::object(), {}), true),
          tool(locale, kListTagsTool, paging_schema(), true),
          tool(locale, kListAuthorsTool, paging_schema(), true),
          tool(locale, kListBooksTool, list_books_schema(), true),
          tool(locale, kGetBookDetailsTool,
               object_schema({{"book_uuids",
                               {{"type", "array"},
                                {"items", {{"type", "string"}}},
                                {"minItems", 1},
                                {"maxItems", 80}}}},
                             {"book_uuids"}),
               true)};
}

ai::clients::LlmToolDefinition library_organize_propose_tool(
    std::optional<std::string_view> locale) {
  // Strict mode expects closed objects with each property required, which the change items are
  // not.
  return tool(locale, kProposeChangesTool, library_organize_propose_schema(), false);
}

}  // namespace bq::library_organize
