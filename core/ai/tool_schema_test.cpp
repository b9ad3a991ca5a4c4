/*
 * Checks the validator, the identity check of a tool call and the JSON written for a schema,
 * largely through tables of inputs with their exact error texts. One schema, from
 * search_parameters, serves the validator and the identity test, so a bound changed there changes
 * expected texts in both places or at least their meaning. Many inputs break several rules at once
 * on purpose: the expected text then fixes which rule is checked first. An empty expected text
 * stands for a valid input.
 */
#include "core/ai/tool_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::ai {
namespace {

using T = AiToolSchemaType;

// Not nullable unless asked for, so a null is refused as "expected string".
AiToolSchema with_max_length(uint64_t max, bool nullable = false) {
  auto schema = AiToolSchema::of_type(T::kString);
  schema.max_length = max;
  schema.nullable = nullable;
  return schema;
}

// A search tool's parameters: a required query, an optional limit between
// 1 and 80, a kind from a list and a non-empty list of passage ids.
AiToolSchema search_parameters() {
  // The bounds are stored as floats, but the messages show them without a fraction, as "1" and
  // "80".
  auto limit = AiToolSchema::of_type(T::kInteger);
  limit.minimum = 1.0;
  limit.maximum = 80.0;
  // The limit of 8 applies to each id and the limits of 1 and 2 to the list. "123456789" has nine
  // characters and fails as an element, at "$.passage_ids[1]".
  auto ids = AiToolSchema::array_of(with_max_length(8));
  ids.min_items = 1;
  ids.max_items = 2;
  // The one nullable property here: a null `note` is valid, while a null `query` is refused.
  auto note = with_max_length(32, true);
  auto score = AiToolSchema::of_type(T::kNumber);
  score.minimum = 0.5;
  // The order of the required names matters to the tests: when both are missing, `query` is
  // reported and not `kind`.
  return AiToolSchema::object({{"query", with_max_length(240)},
                               {"limit", limit},
                               {"kind", AiToolSchema::string_enum({"chapter", "passage"})},
                               {"passage_ids", ids},
                               {"note", note},
                               {"score", score},
                               {"flag", AiToolSchema::of_type(T::kBoolean)},
                               {"nothing", AiToolSchema::of_type(T::kNull)}},
                              {"query", "kind"});
}

TEST(ToolSchema, ValidatorReportsTheFirstViolationWithItsLocation) {
  struct Case {
    const char* arguments;
    const char* error;  // empty: valid
  };
  // Exactly as many characters as `query` allows, so that one more is enough to break the limit.
  std::string cjk;
  for (int i = 0; i < 240; ++i) cjk += "鲸";
  const Case cases[] = {
      {R"({"query":"whale","kind":"chapter"})", ""},
      {R"({"query":"whale","kind":"chapter","note":null,"nothing":null,"flag":true,"score":0.5})",
       ""},
      {R"({"query":"whale","kind":"chapter","limit":1,"passage_ids":["a","b"]})", ""},
      {R"([])", "$: expected object"},
      // Required names in list order, before any unknown key or a
      // property's own violation.
      {R"({"kind":7,"zzz":1})", "$: missing required property `query`"},
      {R"({"query":"w","limit":0})", "$: missing required property `kind`"},
      // The first undeclared key in ascending order, although all required
      // keys are there.
      {R"({"query":"w","kind":"chapter","zeta":1,"alpha":2})", "$: unknown property `alpha`"},
      // The enum check comes before the type check.
      {R"({"query":"w","kind":3})", "$.kind: value is not in enum"},
      {R"({"query":"w","kind":"book"})", "$.kind: value is not in enum"},
      {R"({"query":5,"kind":"chapter"})", "$.query: expected string"},
      {R"({"query":null,"kind":"chapter"})", "$.query: expected string"},
      {R"({"query":"w","kind":"chapter","note":"0123456789012345678901234567890123"})",
       "$.note: string is longer than 32"},
      {R"({"query":"w","kind":"chapter","limit":5.0})", "$.limit: expected integer"},
      {R"({"query":"w","kind":"chapter","limit":"5"})", "$.limit: expected integer"},
      {R"({"query":"w","kind":"chapter","limit":0})", "$.limit: number is less than 1"},
      {R"({"query":"w","kind":"chapter","limit":81})", "$.limit: number is greater than 80"},
      {R"({"query":"w","kind":"chapter","score":0.25})", "$.score: number is less than 0.5"},
      {R"({"query":"w","kind":"chapter","score":"x"})", "$.score: expected number"},
      {R"({"query":"w","kind":"chapter","passage_ids":[]})",
       "$.passage_ids: expected at least 1 items"},
      {R"({"query":"w","kind":"chapter","passage_ids":["a","b","c"]})",
       "$.passage_ids: expected at most 2 items"},
      {R"({"query":"w","kind":"chapter","passage_ids":"a"})", "$.passage_ids: expected array"},
      {R"({"query":"w","kind":"chapter","passage_ids":["a","123456789"]})",
       "$.passage_ids[1]: string is longer than 8"},
      {R"({"query":"w","kind":"chapter","flag":1})", "$.flag: expected boolean"},
      {R"({"query":"w","kind":"chapter","nothing":false})", "$.nothing: expected null"},
  };
  const auto schema = search_parameters();
  for (const auto& c : cases) {
    // The location starts at "$", and the expected texts extend it by member names and positions.
    auto result = validate_tool_arguments(schema, Json::parse(c.arguments), "$");
    // An empty text is a valid case. In the other branch the failure is asserted first, so that
    // the error is read only when there is one.
    if (*c.error == '\0') {
      EXPECT_TRUE(result) << c.arguments << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result) << c.arguments;
      EXPECT_EQ(result.error().display(), c.error) << c.arguments;
    }
  }
  // Length counts characters, not bytes: 240 CJK characters are 720 bytes.
  EXPECT_TRUE(validate_tool_arguments(schema, {{"query", cjk}, {"kind", "passage"}}, "$"));
  // The 241st character breaks the limit, which shows that 240 is still included.
  EXPECT_FALSE(validate_tool_arguments(schema, {{"query", cjk + "鲸"}, {"kind", "passage"}}, "$"));
  // One character of three bytes against a minimum of two: a count of bytes would let it pass. The
  // location handed in, "$.title", is used as the start of the text just as it is.
  auto at_least = AiToolSchema::of_type(T::kString);
  at_least.min_length = 2;
  EXPECT_EQ(validate_tool_arguments(at_least, "鲸", "$.title").error().display(),
            "$.title: string is shorter than 2");
}

// The call named `book.search` has a wrong name, a wrong version and no arguments, and is reported
// for its name. With the name put right, the same version and arguments are reported for the
// version. A missing `query` shows up once the name fits and no version is given.
TEST(ToolSchema, CallIdentityChecksNameThenVersionThenArguments) {
  AiToolDefinition definition;
  definition.name = "book.search_text";
  definition.version = 3;
  definition.parameters = search_parameters();
  struct Case {
    const char* name;
    std::optional<uint32_t> version;
    Json arguments;
    const char* error;
  };
  const Case cases[] = {
      {"book.search_text", std::nullopt, {{"query", "w"}, {"kind", "chapter"}}, ""},
      {"book.search_text", 3, {{"query", "w"}, {"kind", "chapter"}}, ""},
      {"book.search", 4, Json::object(),
       "tool call name mismatch: expected book.search_text, got book.search"},
      {"book.search_text", 4, Json::object(), "tool call version mismatch: expected 3, got 4"},
      {"book.search_text",
       std::nullopt,
       {{"kind", "chapter"}},
       "$: missing required property `query`"},
  };
  for (const auto& c : cases) {
    // The id takes no part in the check, so one value does for every case.
    AiToolCall call{"call_1", c.name, c.version, c.arguments};
    auto result = check_tool_call_identity(definition, call);
    if (*c.error == '\0') {
      EXPECT_TRUE(result) << c.name << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST(ToolSchema, NormalizedSchemaIsTheSentJson) {
  // Even a string schema carries `additionalProperties`, and the keys come out in ascending order
  // whatever the order of writing.
  EXPECT_EQ(normalize_tool_json_schema(with_max_length(32, true))->dump(),
            R"({"additionalProperties":false,"maxLength":32,"nullable":true,"type":"string"})");
  auto limit = AiToolSchema::of_type(T::kInteger);
  // A float bound keeps its fraction in the output, so 1.0 is written as 1.0, while the item count
  // below is written as a plain 1.
  limit.minimum = 1.0;
  limit.maximum = 2.5;
  auto ids = AiToolSchema::array_of(AiToolSchema::string_enum({"a", "b"}));
  // Sets the lower count alone, so the expected text has `minItems` and no `maxItems`.
  ids.min_items = 1;
  // `limit` is given first but `ids` is written first, because properties are sorted by name.
  auto schema = AiToolSchema::object({{"limit", limit}, {"ids", ids}}, {"limit"});
  EXPECT_EQ(normalize_tool_json_schema(schema)->dump(),
            R"({"additionalProperties":false,"nullable":false,"properties":{)"
            R"("ids":{"additionalProperties":false,"items":{"additionalProperties":false,)"
            R"("enum":["a","b"],"nullable":false,"type":"string"},"minItems":1,)"
            R"("nullable":false,"type":"array"},)"
            R"("limit":{"additionalProperties":false,"maximum":2.5,"minimum":1.0,)"
            R"("nullable":false,"type":"integer"}},"required":["limit"],"type":"object"})");
}

}  // namespace
}  // namespace bq::ai
