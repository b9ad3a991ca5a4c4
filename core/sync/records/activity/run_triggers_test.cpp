/*
 * Tables for the two helpers: which triggers ask for a refresh, and which payload texts survive as
 * an object.
 */
#include "core/sync/records/activity/run_triggers.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(RunTriggersTest, OnlyTheListedTriggersRefreshTheRemoteIndex) {
  // Near misses matter here: a leading space, a capital letter or a trailing underscore is enough
  // to give false, as are an absent and an empty trigger.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false},
      {"manual", true},
      {"background_head_check", true},
      {"translation_preflight", true},
      {"retry", true},
      {" manual", false},
      {"Manual", false},
      {"background_scan_", false},
      {"background_scan", true},
      {"cover_transfer", false},
      {"", false},
  };
  for (const auto& [trigger, refreshes] : cases) {
    SCOPED_TRACE(trigger.value_or("<none>"));
    EXPECT_EQ(trigger_refreshes_remote_index(trigger), refreshes);
  }
}

TEST(RunTriggersTest, PayloadsThatAreNoObjectReadAsEmpty) {
  // "[1,2]" and "null" parse but are no objects; "{not json" and the empty text fail to parse. All
  // four end as {}.
  const std::pair<std::string_view, nlohmann::json> cases[] = {
      {"[1,2]", nlohmann::json::object()},
      {"null", nlohmann::json::object()},
      {"{not json", nlohmann::json::object()},
      {"", nlohmann::json::object()},
      {R"({"book_uuid":"b"})", nlohmann::json{{"book_uuid", "b"}}},
  };
  for (const auto& [text, object] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_json_object_or_empty(text), object);
  }
}

}  // namespace
}  // namespace bq::sync::records
