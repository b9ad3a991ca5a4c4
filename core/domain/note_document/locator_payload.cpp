/*
 * Reads a locator's translation position from JSON text, and copies the index keys out of a
 * locator that is already parsed.
 */
#include "core/domain/note_document/locator_payload.h"

namespace bq::domain {

Result<LocatorPayload> parse_locator_payload(std::string_view locator_json) {
  return json::read_text<LocatorPayload>(locator_json);
}

nlohmann::json project_search_index_locator(const nlohmann::json& locator) {
  nlohmann::json out = nlohmann::json::object();
  if (!locator.is_object()) {
    return out;
  }
  for (std::string_view key : kSearchIndexLocatorKeys) {
    auto it = locator.find(key);
    // An absent key and a null one are treated alike, so neither leaves a member behind.
    if (it != locator.end() && !it->is_null()) {
      out[std::string(key)] = *it;
    }
  }
  return out;
}

}  // namespace bq::domain
