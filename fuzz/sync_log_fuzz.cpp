// libFuzzer entry: the readers of the remote sync log, the catalog records
// pulled through it, and the sign-in callback query, over any bytes. A
// document that decodes must re-encode to canonical bytes that decode to an
// equal document and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/records/callback_query.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/sync/records/status.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto value = bq::json::read_text<T>(text);
  if (!value) return;
  const std::string canonical = bq::json::write(*value);
  auto again = bq::json::read_text<T>(canonical);
  if (!again || !bq::json::equal(*again, *value) || bq::json::write(*again) != canonical) {
    __builtin_trap();
  }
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
  round_trip<r::CloudBookCatalogEntry>(text);
  round_trip<r::CloudBookFileCatalogEntry>(text);
  if (auto head = r::writer_head_from_json(text)) (void)r::writer_head_content_sha256(*head);
  (void)r::read_callback_query_pairs(text);
  return 0;
}
