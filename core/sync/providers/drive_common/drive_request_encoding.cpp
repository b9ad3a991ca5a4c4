/*
 * Builds query text in two steps: encode_drive_query_pairs encodes the values, and
 * encode_drive_query joins its output, so both forms share one encoding.
 */
#include "core/sync/providers/drive_common/drive_request_encoding.h"

#include "core/domain/storage_paths.h"

namespace bq::sync::drive_common {

std::vector<std::string> encode_drive_query_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    // With no exempt characters given, a slash in the value is encoded too.
    out.push_back(key + "=" + domain::percent_encode_unreserved(value));
  }
  return out;
}

std::string encode_drive_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const std::string& pair : encode_drive_query_pairs(pairs)) {
    // A pair holds at least "=", so out is empty only before the first one.
    if (!out.empty()) out += '&';
    out += pair;
  }
  return out;
}

}  // namespace bq::sync::drive_common
