/*
 * Compares the written log details with exact texts, covering key order, nesting, empty containers
 * and a string that is not UTF-8.
 */
#include "core/sync/records/activity/log_details.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(LogDetailsTest, WritesPrettyJsonInKeyOrderOrTheFallback) {
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "{}"},
      {nlohmann::json::parse(R"({"b":1,"a":[1]})"), "{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}"},
      {nlohmann::json::parse(R"({"e":[],"o":{}})"), "{\n  \"e\": [],\n  \"o\": {}\n}"},
      {nlohmann::json("\xff\xfe"), std::string(kLogDetailsFallback)},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(serialize_log_details(value), text);
  }
  // Braces 2, quoted name 21, colon 1 and true 4 make 28 bytes.
  EXPECT_EQ(kLogDetailsFallback.size(), 28u);
}

}  // namespace
}  // namespace bq::sync::records
