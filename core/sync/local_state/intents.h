// Sync intents recorded by local edits: a pending row of
// `cloud_sync_intents`, or the change folded into the pending row of the same
// account and coalesce key. Also the two reads every producer of sync work
// asks first: the configured account and whether a book is local-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

namespace bq::sync::local_state {

struct LocalChangeIntent {
  std::string reason;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  std::string coalesce_key;
  bool requires_scan = false;
  std::string evidence_json = "{}";
  int64_t now = 0;
};

using CloudSyncIntent = db::CloudSyncIntentRow;

// A request to run synchronisation, as producers hand it over.
struct CloudSyncIntentRequest {
  std::string account_key;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  int64_t earliest_at = 0;
  bool requires_scan = false;
  std::string coalesce_key;
  std::string reason;
  std::string evidence_json;
};

// Trimmed, blanks dropped, sorted by bytes, each item once.
std::vector<std::string> normalize_intent_key_set(std::vector<std::string> items);
std::vector<std::string> merge_intent_key_sets(std::vector<std::string> left,
                                               const std::vector<std::string>& right);
// The trimmed text when it is valid JSON, else "{}".
std::string normalize_intent_evidence(std::string_view evidence);

// Records the request: merged into the account's pending intent of the same
// coalesce key, or a new pending intent that already holds what the running
// intents of that key asked for. A creation that races another one is
// retried.
Result<CloudSyncIntent> upsert_cloud_sync_intent(db::Connection& conn,
                                                 const CloudSyncIntentRequest& request,
                                                 int64_t now);
Result<std::optional<CloudSyncIntent>> load_cloud_sync_intent(db::Connection& conn,
                                                              std::string_view id);
// How far ahead of the clock a pending intent may have been written and
// still be taken as written by this clock: work is scheduled at most a
// minute ahead (a cover transfer that failed), so one written further
// ahead was written while the clock was ahead of where it is now.
inline constexpr int64_t kIntentWrittenAheadMargin = 600;
// Pending intents of the account written more than that margin ahead of
// `now` (the clock was set back since, or had jumped ahead while they were
// written) keep the wait they were written with, counted from now, so that
// work queued in that time is not held until the clock catches up with it;
// none is made due later than it was. Returns how many moved.
Result<int64_t> rebase_intents_written_ahead(db::Connection& conn, std::string_view account_key,
                                             int64_t now);
// Every pending intent of the account, due or not, oldest due first.
Result<std::vector<CloudSyncIntent>> list_pending_cloud_sync_intents(db::Connection& conn,
                                                                     std::string_view account_key);

// A text setting: a JSON string or bare text, trimmed; none when the row is
// missing or holds another JSON value.
Result<std::optional<std::string>> read_text_setting(db::Connection& conn, std::string_view key);

// A flag setting: the stored value, else the registry default; "1" or "0",
// anything else fails.
Result<bool> read_bool_setting(db::Connection& conn, std::string_view key);

// Whether the book is local-only (kept off the cloud by itself or by a rule).
Result<bool> is_book_excluded(db::Connection& conn, std::string_view book_uuid);

// The configured account id: the stored text (or the JSON string it
// holds), trimmed; none when blank. Any other JSON value is kept as text:
// an S3 account id is the JSON array of endpoint, bucket and prefix. The
// settings store and every sync step read the id through this.
Result<std::optional<std::string>> read_sync_account_id(db::Connection& conn);

// The account key of the configured provider, none when no implemented
// provider preset is chosen. Every step of a run keys its bookkeeping by
// this text, which is the key the run itself is claimed under.
Result<std::optional<std::string>> configured_sync_account_key(db::Connection& conn);

// Runs inside the caller's transaction. None when nothing was recorded: no
// provider configured, or every given entity key names a local-only book.
Result<std::optional<db::CloudSyncIntentRow>> record_local_change_intent(db::Connection& conn,
                                                                         LocalChangeIntent intent);

}  // namespace bq::sync::local_state
