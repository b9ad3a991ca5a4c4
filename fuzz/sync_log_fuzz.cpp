// libFuzzer entry: the readers of the remote sync log, the entity records it
// carries, and the sign-in callback query, over any bytes. A document that
// decodes must re-encode to canonical bytes that decode to an equal document
// and encode to the same bytes again; an entity record read from a JSON
// value must give that value back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/sync/records/callback_query.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/references.h"
#include "core/sync/records/status.h"
#include "fuzz/json_round_trip.h"

namespace {

using bq::fuzz::round_trip;

// An entity record read from text, and from the same text as a JSON value
// (directly and as the payload of a change record).
template <class T>
void entity_round_trip(std::string_view text, const bq::Result<nlohmann::json>& value) {
  namespace r = bq::sync::records;
  if (auto entry = r::entry_from_json<T>(text)) {
    const std::string canonical = r::entry_to_json(*entry);
    auto again = r::entry_from_json<T>(canonical);
    if (!again || !bq::json::equal(*again, *entry) || r::entry_to_json(*again) != canonical) {
      __builtin_trap();
    }
  }
  if (!value) return;
  auto entry = r::entry_from_value<T>(*value);
  r::CloudFileBackedChangeRecord record;
  record.entity_type = r::kEntityKind<T>.entity_type;
  record.payload.value = *value;
  auto selected = r::decode_entity_payloads<T>(std::span(&record, 1));
  if (entry.has_value() != selected.has_value()) __builtin_trap();
  if (!entry) return;
  if (selected->size() != 1 || !bq::json::equal(selected->front(), *entry)) __builtin_trap();
  const nlohmann::json encoded = r::entry_to_value(*entry);
  auto again = r::entry_from_value<T>(encoded);
  if (!again || !bq::json::equal(*again, *entry) || r::entry_to_value(*again) != encoded ||
      bq::json::write_json(encoded) != bq::json::write_json(r::entry_to_value(*again))) {
    __builtin_trap();
  }
}

template <class... T>
void entity_round_trips(std::string_view text) {
  const auto value = bq::json::parse(text);
  (entity_round_trip<T>(text, value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace r = bq::sync::records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<r::CloudFileBackedV3Transaction>(text);
  round_trip<r::CloudFileBackedV3Checkpoint>(text);
  round_trip<r::CloudFileBackedV3FrozenTransaction>(text);
  round_trip<std::vector<r::CloudFileBackedChangeRecord>>(text);
  round_trip<r::CloudFileBackedV3WriterHead>(text);
  round_trip<r::CloudFileBackedV3HeadAnchor>(text);
  round_trip<r::CloudFileBackedV3KnownHead>(text);
  round_trip<r::CloudSyncRemoteOverview>(text);
  round_trip<r::CloudSyncRecoveryFailure>(text);
  round_trip<r::CloudSyncRecoveryReceipt>(text);
  namespace d = bq::domain;
  entity_round_trips<
      d::CloudNoteEntry, d::CloudNoteBlockEntry, d::CloudAskBookThreadEntry,
      d::CloudAskBookMessageEntry, d::CloudUserAccountEntry, d::CloudUserAiProfileEntry,
      d::CloudSettingEntry, d::CloudDeviceEntry, d::CloudUserFontEntry,
      d::CloudReadingPositionEntry, d::CloudReadingSessionSliceEntry, d::CloudBookmarkEntry,
      d::CloudHighlightEntry, d::CloudBookTagEntry, d::CloudBookFolderEntry,
      d::CloudBookFolderMembershipEntry, d::CloudBookTtsProgressEntry,
      d::CloudTranslationBlockEntry, r::CloudBookCatalogEntry, r::CloudBookFileCatalogEntry>(text);
  if (auto head = r::writer_head_from_json(text)) (void)r::writer_head_content_sha256(*head);
  (void)r::read_callback_query_pairs(text);
  return 0;
}
