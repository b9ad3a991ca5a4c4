/*
 * Passes setting text unchanged to the shared JSON parser and returns its result.
 */
#include "core/domain/setting_values_json.h"

namespace bq::domain::setting_json {

Result<nlohmann::json> parse_strict(std::string_view text) { return ::bq::json::parse(text); }

}  // namespace bq::domain::setting_json
