/*
 * Turns a change into a sync intent with scopes, a due time and an account, and ranks intents for
 * the runs that take them. schedule_cloud_sync_intent filters out local-only entity keys and hands
 * the rest to build_and_upsert_cloud_sync_intent, which derives the due time from the reason and
 * the account's budget level before storing the request. Republishing enters either through the
 * local change recorder or directly at the build step. The reason text steers nearly all of it, so
 * a new reason has to be considered in the lists, the default scopes, the coalesce keys and the
 * priorities.
 */
#include "core/sync/local_state/intent_scheduling.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// intent_due_at gives these reasons no delay at any budget level. The array size must match the
// number of entries: a size too large would leave empty entries at the end, and an empty reason
// would then count as immediate.
constexpr std::array<std::string_view, 22> kImmediateReasons = {
    "auth",
    "retry",
    "manual",
    "startup",
    "enabled",
    "bootstrap",
    "tombstone",
    "retention",
    "orphan_gc",
    "foreground",
    "checkpoint",
    "content_gc",
    "reader_open",
    "reader_progress",
    "targeted_repair",
    "network_recovery",
    "submitted_settle",
    "device-management",
    "device_management",
    "translation_preflight",
    "full_inventory_repair",
    "unknown_write_reconcile",
};

// These reasons share priority 0 and get a "maintenance:" coalesce key. Being listed here says
// nothing about timing: "retention" is also immediate, while "maintenance" waits the short delay.
constexpr std::array<std::string_view, 7> kMaintenanceReasons = {
    "retention",   "orphan_gc",      "checkpoint",        "content_gc",
    "maintenance", "maintenance_gc", "cloudkit_reconcile"};

// Compares whole texts exactly, so callers trim the reason first.
bool is_one_of(std::string_view value, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The reasons whose entity keys are plain book uuids.
bool keys_are_books(std::string_view reason) {
  return reason == "reader_open" || reason == "targeted_repair" ||
         reason == "translation_preflight";
}

// The enum value is the index, so delays are listed from the low level to the unlimited one, and
// the enum must keep its four values in that order starting at zero.
int64_t by_level(CloudSyncBudgetLevel level, std::array<int64_t, 4> delays) {
  return delays[static_cast<size_t>(level)];
}

// The coalesce key holds the scope, so repeated requests for one scope merge while different
// scopes stay apart. No scan is needed because the keys name the records. The reason is in none of
// the special lists and therefore gets the short delay and priority 1.
LocalChangeIntent republish_intent(std::string_view scope, std::span<const std::string> keys,
                                   int64_t now) {
  LocalChangeIntent intent;
  intent.reason = "remote_republish";
  intent.scopes = {std::string(scope)};
  intent.entity_keys.assign(keys.begin(), keys.end());
  intent.coalesce_key = "remote-republish:" + std::string(scope);
  intent.requires_scan = false;
  intent.evidence_json = R"({"source":"remote_apply_local_wins"})";
  intent.now = now;
  return intent;
}

// These names are part of stored account keys and are read back from them by provider_from_name,
// so changing one would cut an account off from its existing rows. They differ from the settings
// texts, for example "icloud" here and "i_cloud" there.
constexpr std::array<std::pair<domain::CloudSyncProviderPresetId, std::string_view>, 5>
    kProviderNames = {{
        {domain::CloudSyncProviderPresetId::S3, "s3"},
        {domain::CloudSyncProviderPresetId::ICloud, "icloud"},
        {domain::CloudSyncProviderPresetId::OneDrive, "onedrive"},
        {domain::CloudSyncProviderPresetId::Webdav, "webdav"},
        {domain::CloudSyncProviderPresetId::GoogleDrive, "google_drive"},
    }};

std::optional<domain::CloudSyncProviderPresetId> provider_from_name(std::string_view name) {
  for (const auto& [preset, text] : kProviderNames) {
    if (text == name) return preset;
  }
  return std::nullopt;
}

}  // namespace

// A preset missing from the table gives an empty name, which would make an account key that starts
// with ":".
std::string_view cloud_provider_name(domain::CloudSyncProviderPresetId preset) {
  for (const auto& [value, text] : kProviderNames) {
    if (value == preset) return text;
  }
  return "";
}

std::optional<domain::CloudSyncProviderPresetId> cloud_provider_preset_from_setting(
    std::string_view text) {
  using domain::CloudSyncProviderPresetId;
  text = trim_unicode_whitespace(text);
  // Compares with the text the JSON codec produces for the preset, so the settings spelling is
  // defined in one place. The presets are listed by hand; one left out here is never recognised.
  for (const CloudSyncProviderPresetId preset :
       {CloudSyncProviderPresetId::S3, CloudSyncProviderPresetId::ICloud,
        CloudSyncProviderPresetId::OneDrive, CloudSyncProviderPresetId::Webdav,
        CloudSyncProviderPresetId::GoogleDrive}) {
    if (json::Codec<CloudSyncProviderPresetId>::text(preset, true) == text) return preset;
  }
  return std::nullopt;
}

std::string cloud_account_key(domain::CloudSyncProviderPresetId preset,
                              std::optional<std::string_view> account_id) {
  // A missing id and a blank one are treated alike. With S3, " u1 " gives "s3:u1" and a blank id
  // gives "s3:device-account"; iCloud with a blank id gives "icloud:device_apple", but with an id
  // "x" it gives "icloud:x".
  const std::string_view id = account_id ? trim_unicode_whitespace(*account_id) : "";
  if (id.empty() && preset == domain::CloudSyncProviderPresetId::ICloud) {
    return "icloud:device_apple";
  }
  return fmt::format("{}:{}", cloud_provider_name(preset), id.empty() ? "device-account" : id);
}

// Derived from the reason and entity keys alone; the coalesce key stored in the intent is not
// consulted.
std::string canonical_intent_coalesce_key(const CloudSyncIntent& intent) {
  const std::string_view reason = trim_unicode_whitespace(intent.reason);
  // Picks the first key that is not blank: {" ", "b1"} gives "b1". Without one the intent's own id
  // is used, so intents that name no book are not grouped with each other by accident.
  const auto focus = [&]() -> std::string {
    for (const std::string& key : intent.entity_keys) {
      if (!trim_unicode_whitespace(key).empty()) return key;
    }
    return intent.id;
  };
  // Both reasons share one prefix, so opening a book and preparing its translation fall into the
  // same group when they name the same book.
  if (reason == "reader_open" || reason == "translation_preflight") {
    return "targeted_book:" + focus();
  }
  if (reason == "targeted_repair") return "targeted_repair:" + focus();
  if (reason == "structured_push") return "structured_push";
  if (reason == "reader_progress" || reason == "device-management" ||
      reason == "device_management") {
    return "account_scope";
  }
  if (reason == "cover_transfer") return "cover_transfer";
  if (reason == "submitted_settle") return "submitted_settle";
  if (reason == "full_inventory_repair") return "full_inventory_repair";
  if (is_one_of(reason, kMaintenanceReasons)) return "maintenance:" + intent.reason;
  // Any reason not handled above, such as "manual" or "local_mutation", is answered by a full run.
  return "full";
}

std::vector<std::string> default_intent_scopes(std::string_view reason) {
  reason = trim_unicode_whitespace(reason);
  if (reason == "local_mutation") return {"catalog", "structured"};
  if (reason == "structured_push") return {"structured", "notes", "ask_book"};
  if (reason == "reader_progress") return {"account"};
  if (reason == "targeted_repair") return {"repair"};
  if (reason == "retention" || reason == "orphan_gc" || reason == "checkpoint" ||
      reason == "content_gc") {
    return {"maintenance"};
  }
  // An unlisted reason gets the widest scope, so a forgotten entry costs extra work rather than
  // skipped data.
  return {"all"};
}

Result<CloudSyncBudgetLevel> load_request_budget_level(db::Connection& conn,
                                                       domain::CloudSyncProviderPresetId preset,
                                                       std::optional<std::string_view> account_id) {
  using domain::CloudSyncProviderPresetId;
  // iCloud returns before the query, so a level stored for such an account has no effect.
  if (preset == CloudSyncProviderPresetId::ICloud) return CloudSyncBudgetLevel::Unlimited;
  const std::string key = cloud_account_key(preset, account_id);
  // A row counts only when its level was explicitly configured; runtime state stored without that
  // flag falls through to the provider default below.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT budget_level FROM cloud_sync_provider_runtime_state WHERE account_key = ?1 AND "
      "budget_level_configured = 1"));
  stmt.bind(1, trim_unicode_whitespace(key));
  if (BQ_TRY(stmt.step())) {
    // A NULL level in a configured row is passed on as empty text, leaving the choice to
    // parse_budget_level.
    auto level = BQ_TRY(stmt.optional_text(0));
    return parse_budget_level(level ? *level : "");
  }
  switch (preset) {
    case CloudSyncProviderPresetId::S3:
    case CloudSyncProviderPresetId::Webdav:
      return CloudSyncBudgetLevel::Medium;
    case CloudSyncProviderPresetId::OneDrive:
    case CloudSyncProviderPresetId::GoogleDrive:
      return CloudSyncBudgetLevel::High;
    case CloudSyncProviderPresetId::ICloud:
      break;
  }
  return CloudSyncBudgetLevel::Unlimited;
}

Result<CloudSyncBudgetLevel> load_request_budget_level(db::Connection& conn,
                                                       std::string_view account_key) {
  account_key = trim_unicode_whitespace(account_key);
  // Only the first colon separates, so "s3:u:1" means account "u:1". Without a colon the whole
  // text is the provider and the account is empty, which reads the "device-account" row.
  const size_t colon = account_key.find(':');
  const auto provider = provider_from_name(account_key.substr(0, colon));
  // An unknown provider gets the low level, which has the longest delays, and the database is not
  // read.
  if (!provider) return CloudSyncBudgetLevel::Low;
  const std::string_view account =
      colon == std::string_view::npos ? std::string_view() : account_key.substr(colon + 1);
  return load_request_budget_level(conn, *provider, account);
}

int64_t head_check_delay_seconds(CloudSyncBudgetLevel level) {
  return by_level(level, {300, 60, 15, 5});
}

// The reason picks the class of delay and the level its length. At now = 1000 and the low level,
// "manual" is due at 1000, "background_scan" at 1300 and "local_mutation" at 1005. The additions
// saturate, so a time near the maximum does not wrap into the past.
int64_t intent_due_at(std::string_view reason, CloudSyncBudgetLevel level, int64_t now) {
  reason = trim_unicode_whitespace(reason);
  if (is_one_of(reason, kImmediateReasons)) return now;
  if (reason == "background_scan" || reason == "background_head_check" ||
      reason == "foreground_idle_head_check") {
    return saturating_add(now, head_check_delay_seconds(level));
  }
  return saturating_add(now, by_level(level, {5, 3, 1, 0}));
}

Result<CloudSyncIntent> build_and_upsert_cloud_sync_intent(db::Connection& conn,
                                                           std::string_view account_key,
                                                           LocalChangeIntent intent) {
  CloudSyncIntentRequest request;
  request.account_key = std::string(account_key);
  // The scopes are normalized before the test for emptiness, so a list that normalizes to nothing
  // also gets the defaults of its reason.
  request.scopes = normalize_intent_key_set(std::move(intent.scopes));
  if (request.scopes.empty()) request.scopes = default_intent_scopes(intent.reason);
  request.entity_keys = std::move(intent.entity_keys);
  // The level is read on each call, so a changed setting applies to the next intent; times already
  // stored are not recomputed here.
  const CloudSyncBudgetLevel level = BQ_TRY(load_request_budget_level(conn, account_key));
  request.earliest_at = intent_due_at(intent.reason, level, intent.now);
  request.requires_scan = intent.requires_scan;
  if (intent.reason == "retry") {
    // A retry asked for by the user also brings forward the repairs that
    // were waiting for the user to act.
    auto forward = BQ_TRY(conn.prepare_cached(
        "UPDATE cloud_sync_intents SET earliest_at = ?2, updated_at = ?2 WHERE account_key = ?1 "
        "AND status = 'pending' AND earliest_at > ?2 AND coalesce_key IN ( SELECT "
        "'remote-repair:' || object_key_hash FROM cloud_sync_visibility_reconcile WHERE "
        "account_key = ?1 AND requires_user_action = 1 )"));
    // The second value serves as the new due time, the update time and the bound of the filter.
    // Repairs already due keep their earlier time, since only rows later than now are matched.
    forward.bind_all(account_key, intent.now);
    BQ_CHECK(forward.run());
  }
  // These moves come last because the reason is still needed above for the scopes, the due time
  // and the retry test; moving it earlier would leave those reading an emptied string.
  request.coalesce_key = std::move(intent.coalesce_key);
  request.reason = std::move(intent.reason);
  request.evidence_json = std::move(intent.evidence_json);
  return upsert_cloud_sync_intent(conn, request, intent.now);
}

Result<std::optional<CloudSyncIntent>> schedule_cloud_sync_intent(db::Connection& conn,
                                                                  std::string_view account_key,
                                                                  LocalChangeIntent intent) {
  // The filter runs only when keys were given and some book is excluded, which spares a lookup per
  // key in the common case. An intent without keys passes unfiltered.
  if (!intent.entity_keys.empty() && BQ_TRY(has_excluded_books(conn))) {
    std::vector<std::string> kept;
    const bool books = keys_are_books(intent.reason);
    for (std::string& key : intent.entity_keys) {
      // For the book reasons a key is looked up directly as a book uuid; other keys go through the
      // general entity check. With "reader_open", keys {u1, u2} and u1 excluded, only u2 is
      // scheduled.
      const bool local_only =
          books ? BQ_TRY(is_book_excluded(conn, key)) : BQ_TRY(is_entity_local_only(conn, key));
      if (!local_only) kept.push_back(std::move(key));
    }
    // Stops here because an intent stored with an emptied list would look like one that never
    // named any records. The empty optional tells the caller that nothing was scheduled, which is
    // not an error.
    if (kept.empty()) return std::optional<CloudSyncIntent>();
    intent.entity_keys = std::move(kept);
  }
  return std::optional<CloudSyncIntent>(
      BQ_TRY(build_and_upsert_cloud_sync_intent(conn, account_key, std::move(intent))));
}

Status record_remote_republish_intent(db::Connection& conn, std::string_view scope,
                                      std::span<const std::string> entity_keys, int64_t now) {
  // Without this an empty list would still record an intent for the scope, although no record
  // needs publishing.
  if (entity_keys.empty()) return {};
  BQ_TRY(record_local_change_intent(conn, republish_intent(scope, entity_keys, now)));
  return {};
}

Status schedule_remote_republish_intent(db::Connection& conn, std::string_view account_key,
                                        std::string_view scope,
                                        std::span<const std::string> entity_keys, int64_t now) {
  if (entity_keys.empty()) return {};
  // Goes straight to the build step, past the local-only filter, so the caller answers for the
  // keys it passes.
  BQ_TRY(build_and_upsert_cloud_sync_intent(conn, account_key,
                                            republish_intent(scope, entity_keys, now)));
  return {};
}

int intent_reason_priority(std::string_view reason) {
  reason = trim_unicode_whitespace(reason);
  // The repair of this device's own history on the server comes first: no
  // other run of the device can complete while it is damaged, and a repair
  // run goes on with a full pass, so the work waiting behind it is done too.
  if (reason == "full_inventory_repair") return 6;
  // Tested before the other reasons, so a maintenance reason ends at 0 even though some of them
  // are due immediately: being due soon and being taken first are separate matters.
  if (is_one_of(reason, kMaintenanceReasons)) return 0;
  if (reason == "tombstone") return 5;
  if (reason == "manual" || reason == "reader_open" || reason == "translation_preflight") return 4;
  if (reason == "targeted_repair" || reason == "structured_push" ||
      reason == "unknown_write_reconcile") {
    return 3;
  }
  if (reason == "retry" || reason == "startup" || reason == "enabled" || reason == "foreground" ||
      reason == "network_recovery") {
    return 2;
  }
  if (reason == "retention" || reason == "orphan_gc" || reason == "checkpoint" ||
      reason == "content_gc" || reason == "maintenance" || reason == "maintenance_gc" ||
      reason == "cloudkit_reconcile") {
    return 0;
  }
  // Ordinary work such as "local_mutation", "reader_progress" or "remote_republish" ranks here,
  // behind what the user asked for but ahead of maintenance.
  return 1;
}

// Priority outweighs time: a "tombstone" due at 900 sorts before a "manual" due at 100, since 5
// beats 4. Whether an intent is due yet is not checked here. The final comparison by id keeps the
// order the same for any input order, and equal intents compare false both ways, as std::sort
// requires.
bool compare_cloud_sync_intents(const CloudSyncIntent& left, const CloudSyncIntent& right) {
  const int lp = intent_reason_priority(left.reason);
  const int rp = intent_reason_priority(right.reason);
  if (lp != rp) return lp > rp;
  if (left.earliest_at != right.earliest_at) return left.earliest_at < right.earliest_at;
  if (left.created_at != right.created_at) return left.created_at < right.created_at;
  return left.id < right.id;
}

}  // namespace bq::sync::local_state
