#include "core/sync/log/record_check.h"

#include "core/sync/records/entity_projection.h"
#include "core/utils/text.h"

namespace bq::sync::log {

namespace {
bool bounded(std::string_view text, size_t max) {
  return !trim_unicode_whitespace(text).empty() && text.size() <= max;
}
}  // namespace

Result<std::optional<records::CloudBookCover>> book_payload_cover(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("cover");
  if (it == payload.end()) return std::nullopt;
  return json::read_value<std::optional<records::CloudBookCover>>(*it);
}

bool change_record_is_valid(const records::CloudFileBackedChangeRecord& record) {
  if (!records::record_key_fits_scope(record)) return false;
  // A deleted book's payload has been scrubbed, its cover with it: the cover
  // of a tombstone is never read, so only a live book's cover must read.
  if (record.entity_type == "book" && !record.deleted_at &&
      !book_payload_cover(record.payload.value)) {
    return false;
  }
  if (!records::link_changes_are_valid(record)) return false;
  if (!bounded(record.entity_type, 128) || !bounded(record.entity_uuid, 512)) return false;
  if (record.updated_at < 0 || record.deleted_at.value_or(0) < 0) return false;
  return !record.book_uuid || bounded(*record.book_uuid, 512);
}

}  // namespace bq::sync::log
