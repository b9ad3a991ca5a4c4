// The read-only questions settlement asks the library before it counts a
// claimed intent as done: whether a record or a whole scope has durably
// reached the remote side, whether follow-up work remains, and the short
// retry delays chosen from an intent's retry status. None of them writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

using IntentIdSet = std::unordered_set<std::string>;

// The `sync_status` of the first row of `table` whose `column` equals `id`;
// none without a row. Table and column come from this file's fixed list.
Result<std::optional<std::string>> probe_entity_sync_status(db::Connection& conn,
                                                            std::string_view table,
                                                            std::string_view column,
                                                            std::string_view id);

// Whether the record an entity key ("type:id") names has durably reached the
// remote side, or never leaves this device.
Result<bool> is_entity_key_durable(db::Connection& conn, std::string_view entity_key);

Result<bool> is_book_sync_settled(db::Connection& conn, std::string_view book_uuid);
Result<bool> is_user_font_sync_settled(db::Connection& conn, std::string_view font_uuid);
Result<bool> is_reading_position_sync_settled(db::Connection& conn, std::string_view book_uuid,
                                              std::string_view device_uuid);
// Nothing of the scope (trimmed, exact names) waits for synchronisation.
Result<bool> is_sync_scope_settled(db::Connection& conn, std::string_view scope);

Result<bool> has_pending_note_changes(db::Connection& conn);
// The earliest due buffered download: a queued one now, a failed one at its
// next attempt (or now); none without either.
Result<std::optional<int64_t>> next_buffer_download_due_at(db::Connection& conn, int64_t now);
// Book-file or book uploads that are due by `now`.
Result<bool> has_due_upload_backlog(db::Connection& conn, int64_t now);

// 30 when every looked-at candidate already carries the retry status
// "retry_pending" (or none is looked at), else 5. The unconfirmed variant
// skips confirmed intents.
int64_t unconfirmed_retry_delay(const std::vector<db::CloudSyncIntentRow>& claimed,
                                const IntentIdSet& candidates, const IntentIdSet& confirmed);
int64_t covered_retry_delay(const std::vector<db::CloudSyncIntentRow>& claimed,
                            const IntentIdSet& candidates);

// "coverage_incomplete", "changes_pending" and "sync_deferred" (an absent or
// blank code included) only tell the user that work is still under way.
bool is_informational_sync_code(const std::optional<std::string>& code);
// The codes a failed local preflight reports (trimmed, ASCII case ignored).
bool is_local_preflight_code(std::string_view code);

}  // namespace bq::sync::local_state
