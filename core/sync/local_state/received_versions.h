// The change time of the version of each entity last known to be on the
// account: taken from it, or sent to it by this device. An outgoing change
// names it as the version it was made on; a local row holding a change not
// yet sent was made on it. A record equal to the row (a change made here
// coming back) writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::local_state {

// The kind the version of a book's catalogue record is kept under: the
// version of the record this device last sent or took.
inline constexpr std::string_view kAccountBookVersion = "catalog_book";

// Where a local row's version came from, as this device knows it.
struct LocalVersionOrigin {
  // The row holds a change made here and not yet sent.
  bool unsent = false;
  // The change time of the version last known to be on the account; none
  // when none was recorded (a row made here and never sent, or known before
  // this was kept).
  std::optional<int64_t> received;
};

Status record_received_version(db::Connection& conn, std::string_view entity_type,
                               std::string_view entity_uuid, int64_t change_time);
// None when no version of the entity was recorded.
Result<std::optional<int64_t>> received_version(db::Connection& conn, std::string_view entity_type,
                                                std::string_view entity_uuid);

// Sets each outgoing entry's `base_change_time` to the version of its
// entity last known to be on the account.
template <records::SyncEntity Entry>
Status set_base_change_times(db::Connection& conn, std::vector<Entry>& entries) {
  for (Entry& entry : entries) {
    entry.base_change_time = BQ_TRY(received_version(conn, records::kEntityKind<Entry>.entity_type,
                                                     domain::entity_identity(entry)));
  }
  return {};
}

// The row `key` of `table`, just sent: its version is on the account now.
Status record_sent_version(db::Connection& conn, std::string_view entity_type,
                           std::string_view table, std::string_view key_column,
                           std::string_view key);

// The origin of the row `key` of `table`, kept under `entity_type`.
Result<LocalVersionOrigin> load_local_version_origin(db::Connection& conn,
                                                     StructuredSyncTable table,
                                                     std::string_view entity_type,
                                                     std::string_view key);
Result<LocalVersionOrigin> load_local_version_origin(db::Connection& conn, RetriedSyncTable table,
                                                     std::string_view entity_type,
                                                     std::string_view key);

}  // namespace bq::sync::local_state
