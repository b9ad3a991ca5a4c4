/*
 * Decides from a fixed word list whether a trigger calls for fresh remote state, and reads payload
 * text so that a malformed one yields an empty object instead of an error. Both functions are pure
 * and independent of each other.
 */
#include "core/sync/records/activity/run_triggers.h"

#include <algorithm>
#include <array>

namespace bq::sync::records {

bool trigger_refreshes_remote_index(std::optional<std::string_view> trigger) {
  // Keep the count equal to the number of words: a larger one would pad the array with empty
  // views, and an empty trigger would then match.
  static constexpr std::array<std::string_view, 12> kRefreshing{"retry",
                                                                "manual",
                                                                "startup",
                                                                "enabled",
                                                                "bootstrap",
                                                                "tombstone",
                                                                "foreground",
                                                                "diagnostics",
                                                                "background_scan",
                                                                "network_recovery",
                                                                "background_head_check",
                                                                "translation_preflight"};
  if (!trigger) return false;
  return std::find(kRefreshing.begin(), kRefreshing.end(), *trigger) != kRefreshing.end();
}

nlohmann::json parse_json_object_or_empty(std::string_view text) {
  // With exceptions off, a parse error gives a discarded value, which is no object either, so the
  // check below covers both cases.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return nlohmann::json::object();
  return value;
}

}  // namespace bq::sync::records
