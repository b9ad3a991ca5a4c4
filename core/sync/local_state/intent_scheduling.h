// How a local change becomes a sync intent: the local-only filter over its
// entity keys, the default scopes and the earliest run time of its reason,
// the republication of records whose local version won an apply, and the
// order in which pending intents are taken.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/storage_presets.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/run_bookkeeping.h"

namespace bq::sync::local_state {

// "s3", "icloud", "onedrive", "webdav" or "google_drive": the provider part
// of an account key.
std::string_view cloud_provider_name(domain::CloudSyncProviderPresetId preset);

// The preset of a stored "cloud.sync.provider_preset" text ("s3", "i_cloud",
// "one_drive", "webdav", "google_drive"), trimmed; none for any other text.
std::optional<domain::CloudSyncProviderPresetId> cloud_provider_preset_from_setting(
    std::string_view text);

// The provider name, ":" and the trimmed account id; a missing or blank id
// gives "device-account" ("icloud:device_apple" for iCloud). Every sync
// table and state key is keyed by this text.
std::string cloud_account_key(domain::CloudSyncProviderPresetId preset,
                              std::optional<std::string_view> account_id);

// The intent's coalesce key as the next-action decision groups intents:
// a full run, one targeted book or repair, or a maintenance kind.
std::string canonical_intent_coalesce_key(const CloudSyncIntent& intent);

// The scopes an intent of `reason` covers when its caller names none.
std::vector<std::string> default_intent_scopes(std::string_view reason);

// The configured level of the account, else its provider's default
// (medium for s3 and webdav, high for the drives); iCloud is unlimited and
// an unknown provider low.
Result<CloudSyncBudgetLevel> load_request_budget_level(db::Connection& conn,
                                                       domain::CloudSyncProviderPresetId preset,
                                                       std::optional<std::string_view> account_id);
// The same for an account key: its provider part (before the first ":")
// and account part; a provider outside the five kinds is low unread.
Result<CloudSyncBudgetLevel> load_request_budget_level(db::Connection& conn,
                                                       std::string_view account_key);

// How long a scan or head check waits at the budget level: 300, 60, 15 or
// 5 seconds from low to unlimited.
int64_t head_check_delay_seconds(CloudSyncBudgetLevel level);

// Immediate reasons run at `now`; scans and head checks wait
// head_check_delay_seconds; every other reason waits 5, 3, 1 or 0 seconds.
int64_t intent_due_at(std::string_view reason, CloudSyncBudgetLevel level, int64_t now);

// Schedules one intent: fills in the default scopes and the due time of the
// reason at the account's budget level, then records or merges it. A reason
// of exactly "retry" first brings forward the account's repairs that wait
// for the user.
Result<CloudSyncIntent> build_and_upsert_cloud_sync_intent(db::Connection& conn,
                                                           std::string_view account_key,
                                                           LocalChangeIntent intent);

// Drops the entity keys of local-only data (book uuids for the reasons
// that take them); none when keys were given and none is left.
Result<std::optional<CloudSyncIntent>> schedule_cloud_sync_intent(db::Connection& conn,
                                                                  std::string_view account_key,
                                                                  LocalChangeIntent intent);

// Asks for the records whose local version won to be published again;
// nothing to do for an empty key list. The first form reads the account
// from the settings and filters local-only records out; the second uses
// the account given and keeps every key.
Status record_remote_republish_intent(db::Connection& conn, std::string_view scope,
                                      std::span<const std::string> entity_keys, int64_t now);
Status schedule_remote_republish_intent(db::Connection& conn, std::string_view account_key,
                                        std::string_view scope,
                                        std::span<const std::string> entity_keys, int64_t now);

// 6 for the repair of the own history, 5 for deletions, down to 0 for
// maintenance; 1 for any reason not listed.
int intent_reason_priority(std::string_view reason);
// True when `left` is taken first: priority, then earliest time, creation
// time and id.
bool compare_cloud_sync_intents(const CloudSyncIntent& left, const CloudSyncIntent& right);

}  // namespace bq::sync::local_state
