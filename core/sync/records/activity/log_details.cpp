#include "core/sync/records/activity/log_details.h"

#include "core/json/text_format.h"

namespace bq::sync::records {

std::string serialize_log_details(const nlohmann::json& details) {
  // nlohmann::json keeps its members sorted by key; the ordered copy keeps
  // that order for the pretty writer.
  const nlohmann::ordered_json ordered = details;
  std::string out;
  try {
    // Validates the text the way the canonical writer would refuse it.
    (void)ordered.dump();
    json::append_pretty_json(out, ordered);
  } catch (const nlohmann::json::exception&) {
    return std::string(kLogDetailsFallback);
  }
  return out;
}

}  // namespace bq::sync::records
