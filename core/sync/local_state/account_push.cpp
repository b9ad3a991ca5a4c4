/*
 * Chooses the local account rows due for upload, marks them as taken and returns them as one
 * record set, then writes the result of the push back entity by entity. Claiming first puts back
 * claims that ran out, refreshes this device's own row, lists what is due and finally sets the
 * claims. Settling looks the entity type up in a table and acts only while the claim still stands,
 * so a row changed during the push is not marked as sent. All state between the two steps lives in
 * the database, in status columns and claim times. Reading positions differ from the rest: their
 * claim is held by a row in the upload queue.
 */
#include "core/sync/local_state/account_push.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/fonts/user_font_rows.h"
#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/json/record.h"
#include "core/library/reading/reading_positions.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/position_uploads.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Upper bound for one listing. It keeps a large limit from a caller from pulling a whole table
// into memory and claiming it at once.
constexpr int64_t kMaxListed = 500;
constexpr std::string_view kPositionType = "reading_position";

// Closes upload rows whose position is already synced or gone, and keeps one
// active row per position.
Status tidy_reading_position_items(db::Connection& conn, int64_t now) {
  // Finished and orphaned rows are closed first, so that the collapse step chooses among rows that
  // still have something to upload.
  BQ_CHECK(complete_orphaned_reading_position_items(conn, now));
  BQ_CHECK(complete_synced_reading_position_items(conn, now));
  BQ_CHECK(collapse_duplicate_reading_position_items(conn, now));
  return {};
}

// Open device conflicts whose two snapshots read as the same version of the
// device record.
Status resolve_agreeing_device_conflicts(db::Connection& conn, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, local_snapshot_json, remote_snapshot_json FROM cloud_sync_conflicts "
      "WHERE entity_type = 'cloud_device' AND policy = 'same_version_content_mismatch' "
      "AND status = 'open'"));
  // The ids are gathered before any update runs. Changing `status` while the query that filters on
  // it is still stepping could affect which rows it goes on to return.
  std::vector<std::string> agreeing;
  while (BQ_TRY(stmt.step())) {
    const auto conflict = BQ_TRY(db::open_content_conflict_from_row(stmt));
    auto local = json::read_text<domain::CloudDeviceEntry>(conflict.local_snapshot_json);
    auto remote = json::read_text<domain::CloudDeviceEntry>(conflict.remote_snapshot_json);
    // A snapshot that cannot be read leaves its conflict open, as there is then no proof that the
    // two sides agree.
    if (local && remote && domain::same_device_version(*local, *remote)) {
      agreeing.push_back(conflict.uuid);
    }
  }
  for (const std::string& uuid : agreeing) {
    BQ_TRY(run_counting(conn,
                        "UPDATE cloud_sync_conflicts SET status = 'resolved', updated_at = ?2 "
                        "WHERE uuid = ?1 AND status = 'open'",
                        uuid, now));
  }
  return {};
}

// Puts back the claims taken at or before `stale` (those kept in
// `locked_at` or `updated_at`) and those held until `deadline` or earlier
// (those kept as a next attempt time).
Status recover_claims(db::Connection& conn, int64_t stale, int64_t deadline, int64_t now) {
  // Queue claims carry the time they were taken. A running row without that time cannot be dated,
  // so it counts as interrupted and is queued again with no wait.
  BQ_TRY(run_counting(conn,
                      "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, "
                      "next_attempt_at = NULL, last_error = 'Recovered interrupted account reading "
                      "position upload.', updated_at = ?2 WHERE entity_type = 'reading_position' "
                      "AND operation = 'upsert' AND direction = 'upload' AND status = 'running' "
                      "AND (locked_at IS NULL OR locked_at <= ?1)",
                      stale, now));
  // A missing lock time is read as 0, which makes such a slice older than any bound of zero or
  // more.
  BQ_TRY(run_counting(
      conn,
      "UPDATE book_reading_session_slices SET sync_status = 'pending', locked_at = NULL "
      "WHERE sync_status = 'running' AND COALESCE(locked_at, 0) <= ?1",
      stale));
  // These two tables have no lock time; a running row keeps the end of its claim in
  // `next_sync_attempt_at`. The value is therefore compared with the deadline, not with the
  // earlier stale bound, and a running row without one is left alone.
  for (std::string_view table : {"user_accounts", "user_ai_profile_snapshots"}) {
    BQ_TRY(run_counting(
        conn,
        fmt::format("UPDATE {} SET sync_status = 'pending', next_sync_attempt_at = NULL "
                    "WHERE sync_status = 'running' AND next_sync_attempt_at IS NOT NULL "
                    "AND next_sync_attempt_at <= ?1",
                    table),
        deadline));
  }
  // Fonts have two separate states, one for the record and one for the file. This puts back the
  // record, whose claim end is again in the next attempt time.
  BQ_TRY(run_counting(conn,
                      "UPDATE user_fonts SET sync_status = 'pending', "
                      "last_sync_error = 'Recovered interrupted user font upload.', "
                      "next_sync_attempt_at = NULL WHERE sync_status = 'running' "
                      "AND next_sync_attempt_at IS NOT NULL AND next_sync_attempt_at <= ?1",
                      deadline));
  // A file upload has no claim time of its own, so the font's last update serves as its age.
  BQ_TRY(run_counting(conn,
                      "UPDATE user_fonts SET file_sync_status = 'pending', "
                      "file_last_error = 'Recovered interrupted user font file upload.' "
                      "WHERE file_sync_status = 'uploading' AND updated_at <= ?1",
                      stale));
  // Settings keep the time the claim was taken, so they use the stale bound and treat a missing
  // time as expired, like the queue rows above.
  BQ_TRY(run_counting(conn,
                      "UPDATE synced_settings SET sync_status = 'pending', locked_at = NULL, "
                      "last_sync_error = 'Recovered interrupted setting upload.', "
                      "next_sync_attempt_at = NULL WHERE sync_status = 'running' "
                      "AND (locked_at IS NULL OR locked_at <= ?1)",
                      stale));
  return db::release_expired_cloud_device_claims(conn, deadline);
}

// The two bounds differ because claims are stored in two ways. A claim dated by its start has
// expired if it was taken at least kAccountPushClaimSeconds ago; one that stores its end has
// expired once that end is now or earlier.
Status recover_interrupted_claims(db::Connection& conn, int64_t now) {
  return recover_claims(conn, saturating_sub(now, kAccountPushClaimSeconds), now, now);
}

// A pending row, or a failed one whose retry has come.
constexpr std::string_view kDue =
    "(sync_status = 'pending' OR (sync_status = 'failed' AND "
    "(next_sync_attempt_at IS NULL OR next_sync_attempt_at <= ?2)))";

// Prepares the tables, lists the due rows and claims them. It opens no transaction of its own, so
// the caller must hold one; otherwise another run could list the same rows between the reading and
// the claiming.
Result<AccountRecordSet> claim_records(db::Connection& conn, int64_t limit, int64_t now,
                                       const db::DefaultCoverReadiness& cover_ready) {
  AccountRecordSet set;
  // Comes first because the identity is both part of the returned set and the key of the device
  // row written below.
  set.device_uuid = BQ_TRY(ensure_device_identity(conn));
  BQ_CHECK(resolve_agreeing_device_conflicts(conn, now));
  // Runs before the listings, so a row whose claim has just expired is pending again and can go
  // out in this same set.
  BQ_CHECK(recover_interrupted_claims(conn, now));
  BQ_TRY(db::prune_synced_settings(conn));
  BQ_CHECK(tidy_reading_position_items(conn, now));

  const DeviceProfile profile = BQ_TRY(get_device_profile(conn));
  // This device's row is refreshed before the due devices are listed, which lets a change of name
  // or app version travel with this push.
  BQ_TRY(db::upsert_cloud_device(conn, set.device_uuid, BQ_TRY(get_device_display_name(conn)),
                                 profile.platform, profile.model, profile.app_version, now));
  BQ_TRY(db::backfill_cloud_device_kinds(conn));

  // A limit of 0 or less becomes 1 and one of 9000 becomes 500, so a listing bound this way is
  // neither empty by request nor unbounded. In SQLite a negative LIMIT would mean no limit at all.
  const int64_t clamped = std::clamp<int64_t>(limit, 1, kMaxListed);
  {
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "SELECT {} FROM user_accounts WHERE {} ORDER BY updated_at ASC, account_uuid ASC LIMIT ?1",
        db::row_columns<domain::CloudUserAccountEntry>(), kDue)));
    // The order matters: ?1 is the LIMIT, while ?2 is the current time used inside kDue.
    stmt.bind_all(clamped, now);
    while (BQ_TRY(stmt.step())) {
      set.user_accounts.push_back(BQ_TRY(db::user_account_entry_from_row(stmt)));
    }
  }
  {
    auto stmt =
        BQ_TRY(conn.prepare(fmt::format("SELECT {} FROM user_ai_profile_snapshots WHERE {} "
                                        "ORDER BY updated_at ASC, profile_key ASC LIMIT ?1",
                                        db::row_columns<domain::CloudUserAiProfileEntry>(), kDue)));
    stmt.bind_all(clamped, now);
    while (BQ_TRY(stmt.step())) {
      set.ai_profiles.push_back(BQ_TRY(db::user_ai_profile_entry_from_row(stmt)));
    }
  }
  set.fonts = BQ_TRY(db::list_user_fonts_due_for_sync(conn, clamped, now));
  const auto settings = BQ_TRY(db::list_due_synced_settings(conn, limit, now, cover_ready));
  for (const auto& row : settings) {
    // The deletion time is left empty, so settings gathered here go out as live values.
    set.settings.push_back({row.key, row.value, row.updated_at, std::nullopt});
  }
  for (auto& device : BQ_TRY(db::list_due_cloud_devices(conn, clamped, now))) {
    // Keeps just the entry part of the listed row, dropping whatever local fields the row type
    // adds to it.
    set.devices.push_back(static_cast<domain::CloudDeviceEntry>(device));
  }
  set.reading_positions =
      BQ_TRY(library::reading::list_syncable_reading_positions(conn, clamped, now));
  // Fills in which account version each place was made on. The receiving side uses it to tell a
  // change that follows its own place from one made without knowing it.
  BQ_CHECK(set_base_change_times(conn, set.reading_positions));
  // Slices are listed and claimed by one call, which is why they are missing from the claims that
  // follow.
  set.reading_session_slices =
      BQ_TRY(db::claim_reading_session_slices_for_sync(conn, clamped, now));

  // From here on the listed rows are marked as taken. A failure in any of these steps returns an
  // error in place of the set, so the caller does not push rows it failed to claim.
  BQ_CHECK(claim_reading_position_queue_items(conn, set.reading_positions, now));
  BQ_CHECK(db::claim_user_accounts_for_sync(conn, set.user_accounts, now));
  BQ_CHECK(db::claim_user_ai_profiles_for_sync(conn, set.ai_profiles, now));
  BQ_CHECK(db::mark_user_fonts_sync_running(conn, set.fonts, now));
  BQ_CHECK(db::claim_synced_settings(conn, settings, now));
  // Devices store the end of the claim, so the expiry is worked out here. The addition saturates,
  // so a time near the integer limit cannot wrap round into the past.
  for (const auto& device : set.devices) {
    BQ_CHECK(db::claim_cloud_device(conn, device.device_uuid, now,
                                    saturating_add(now, kAccountPushClaimSeconds)));
  }
  return set;
}

// How each entity type is stored and settled.
struct AccountTable {
  std::string_view entity_type;
  std::string_view table;
  // Column that holds the entity key. It is empty for reading positions, whose key is made of two
  // columns and which therefore take their own path.
  std::string_view key;
  // Text stored for a failed push when the caller gives no error message.
  std::string_view default_error;
  // Settings and slices hold their claim in `locked_at`.
  bool locks = false;
  // Accounts, AI profiles and devices start counting afresh when requeued.
  bool requeue_resets_count = false;
};

// A type missing here cannot be settled. An entry that leaves out the two flags gets false for
// both, as fonts and reading positions do. A new type needs a single key column, or its own branch
// like positions.
constexpr AccountTable kAccountTables[] = {
    {"user_account", "user_accounts", "account_uuid", "user_account_sync_failed", false, true},
    {"user_ai_profile", "user_ai_profile_snapshots", "profile_key", "user_ai_profile_sync_failed",
     false, true},
    {"user_font", "user_fonts", "uuid", "user_font_sync_failed"},
    {"setting", "synced_settings", "key", "setting_sync_failed", true},
    {"cloud_device", "cloud_devices", "device_uuid", "cloud_device_sync_failed", false, true},
    {"reading_position", "book_reading_positions", "", "reading_position_sync_failed"},
    {"reading_session_slice", "book_reading_session_slices", "uuid",
     "reading_session_slice_sync_failed", true},
};

struct PositionKey {
  std::string book_uuid;
  std::string device_uuid;
};

// Splits at the first colon: "b1:d2" gives book "b1" and device "d2". Any further colon stays in
// the device part, and a key without one is an error. Empty parts are not rejected.
Result<PositionKey> split_position_key(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return fail("invalid reading position entity uuid");
  return PositionKey{std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
}

// Keeps two records in step: the position row with its sync status, and the queue row that carries
// the claim, the attempt count and the retry time. The caller's transaction makes both change
// together.
Status settle_position(db::Connection& conn, std::string_view key, bool succeeded,
                       std::optional<std::string_view> error_text, bool deferred,
                       const AccountTable& table, int64_t now) {
  const PositionKey position = BQ_TRY(split_position_key(key));
  // Shared ending of the queue updates. It matches every active row of the position and not just
  // the running one, so no queued or failed twin is left behind to send the same place again.
  const std::string rows = fmt::format(
      "WHERE entity_type = 'reading_position' AND entity_uuid = ?1 AND operation = 'upsert' "
      "AND direction = 'upload' AND status IN ('queued', 'running', 'failed')");
  if (deferred) {
    BQ_TRY(run_counting(
        conn,
        "UPDATE book_reading_positions SET sync_status = 'pending', last_sync_error = NULL "
        "WHERE book_uuid = ?1 AND device_uuid = ?2",
        position.book_uuid, position.device_uuid));
    // A deferred push is not held against the entity: one attempt is taken off, 3 becoming 2 and 0
    // staying 0, and with the retry time cleared the row is due again at once.
    BQ_TRY(run_counting(
        conn,
        "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, last_error = NULL, "
        "next_attempt_at = NULL, attempt_count = MAX(attempt_count - 1, 0), "
        "updated_at = ?2 " +
            rows,
        key, now));
    return {};
  }
  if (succeeded) {
    BQ_TRY(run_counting(
        conn,
        "UPDATE book_reading_positions SET sync_status = 'synced', last_synced_at = ?3, "
        "last_sync_error = NULL WHERE book_uuid = ?1 AND device_uuid = ?2",
        position.book_uuid, position.device_uuid, now));
    // A change made during the push requeued the claim, so the row holds
    // the version sent.
    BQ_CHECK(record_sent_version(conn, kPositionType, "book_reading_positions",
                                 "book_uuid || ':' || device_uuid", key));
    BQ_TRY(run_counting(
        conn,
        "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, last_error = NULL, "
        "next_attempt_at = NULL, updated_at = ?2 " +
            rows,
        key, now));
    return {};
  }
  const std::string error(error_text.value_or(table.default_error));
  BQ_CHECK(library::reading::mark_reading_position_sync_failed(conn, position.book_uuid,
                                                               position.device_uuid, error));
  // The count decides the length of the wait and is read but not raised here.
  const int64_t attempts = BQ_TRY(reading_position_queue_attempt_count(conn, key));
  BQ_TRY(run_counting(
      conn,
      "UPDATE cloud_sync_queue SET status = 'failed', locked_at = NULL, last_error = ?2, "
      "next_attempt_at = ?3, updated_at = ?4 " +
          rows,
      key, error, saturating_add(now, queue_retry_delay_seconds(attempts)), now));
  return {};
}

// Settles entity types stored as one row under one key column. The three outcomes are requeue,
// success and failure with a retry time. Each statement is put together from the table entry, and
// ?1 is the entity key throughout.
Status settle_row(db::Connection& conn, const AccountTable& t, std::string_view key, bool succeeded,
                  std::optional<std::string_view> error_text, bool deferred, int64_t now) {
  // For a table without a `locked_at` column this stays empty, since naming the column would make
  // the statement fail. Where it exists, releasing the claim has to clear it.
  const std::string lock = t.locks ? ", locked_at = NULL" : "";
  const std::string where = fmt::format(" WHERE {} = ?1", t.key);
  if (deferred) {
    // A stored count of 3 becomes 0 for accounts, AI profiles and devices, and 2 for the other
    // types. MAX keeps a count of 0 from going negative.
    const std::string_view count = t.requeue_resets_count
                                       ? "sync_attempt_count = 0"
                                       : "sync_attempt_count = MAX(sync_attempt_count - 1, 0)";
    BQ_TRY(run_counting(
        conn,
        fmt::format("UPDATE {} SET sync_status = 'pending', last_sync_error = NULL, {}, "
                    "next_sync_attempt_at = NULL{}{}",
                    t.table, count, lock, where),
        key));
    return {};
  }
  if (succeeded) {
    // A slice keeps its attempt count.
    const std::string_view count =
        t.entity_type == "reading_session_slice" ? "" : ", sync_attempt_count = 0";
    // Success also clears the old error and the retry time. For types that store the end of their
    // claim in the retry column, this is what removes the claim.
    BQ_TRY(run_counting(conn,
                        fmt::format("UPDATE {} SET sync_status = 'synced', last_synced_at = ?2, "
                                    "last_sync_error = NULL{}, next_sync_attempt_at = NULL{}{}",
                                    t.table, count, lock, where),
                        key, now));
    return {};
  }
  const std::string error(error_text.value_or(t.default_error));
  // Fonts count the attempt at this point and wait a fixed 60 seconds, however often they have
  // failed. The other types leave the count as it is and let the wait depend on it.
  if (t.entity_type == "user_font") {
    BQ_TRY(run_counting(conn,
                        fmt::format("UPDATE {} SET sync_status = 'failed', last_sync_error = ?2, "
                                    "sync_attempt_count = sync_attempt_count + 1, "
                                    "next_sync_attempt_at = ?3{}",
                                    t.table, where),
                        key, error, saturating_add(now, 60)));
    return {};
  }
  // If the row has gone in the meantime the count reads as 0 below, and the update then matches
  // nothing.
  const auto attempts = BQ_TRY(db::query_optional<int64_t>(
      conn, fmt::format("SELECT sync_attempt_count FROM {}{}", t.table, where),
      &db::Statement::integer, key));
  BQ_TRY(run_counting(conn,
                      fmt::format("UPDATE {} SET sync_status = 'failed', last_sync_error = ?2, "
                                  "next_sync_attempt_at = ?3{}{}",
                                  t.table, lock, where),
                      key, error,
                      saturating_add(now, queue_retry_delay_seconds(attempts.value_or(0)))));
  return {};
}

// Takes an entity out of the retry cycle. It matches only rows in status 'failed', so the failure
// must have been settled first. A blocked row satisfies neither half of kDue, whatever the time,
// so it waits until something else changes its status.
Status block_entity(db::Connection& conn, const AccountTable& t, std::string_view key,
                    std::string_view error, int64_t now) {
  if (t.entity_type == kPositionType) {
    const PositionKey position = BQ_TRY(split_position_key(key));
    BQ_TRY(run_counting(
        conn,
        "UPDATE book_reading_positions SET sync_status = 'blocked', last_sync_error = ?3 "
        "WHERE book_uuid = ?1 AND device_uuid = ?2 AND sync_status = 'failed'",
        position.book_uuid, position.device_uuid, error));
  } else {
    BQ_TRY(run_counting(
        conn,
        fmt::format("UPDATE {} SET sync_status = 'blocked', last_sync_error = ?2, "
                    "next_sync_attempt_at = NULL WHERE {} = ?1 AND sync_status = 'failed'",
                    t.table, t.key),
        key, error));
  }
  // Covers a queue row for any entity type. Where there is none in status 'failed', the update
  // changes nothing and is no error.
  BQ_TRY(run_counting(conn,
                      "UPDATE cloud_sync_queue SET status = 'blocked', locked_at = NULL, "
                      "next_attempt_at = NULL, last_error = ?3, updated_at = ?4 "
                      "WHERE entity_type = ?1 AND entity_uuid = ?2 AND status = 'failed'",
                      t.entity_type, key, error, now));
  return {};
}

// Tells whether the push being settled still owns the entity. For positions the answer is in the
// queue row, for all others in the row's own status. An entity that no longer exists counts as not
// claimed.
Result<bool> is_claimed(db::Connection& conn, const AccountTable& t, std::string_view key) {
  const std::string sql =
      t.entity_type == kPositionType
          ? std::string(
                "SELECT 1 FROM cloud_sync_queue WHERE entity_type = 'reading_position' "
                "AND entity_uuid = ?1 AND operation = 'upsert' AND direction = 'upload' "
                "AND status = 'running'")
          : fmt::format("SELECT 1 FROM {} WHERE {} = ?1 AND sync_status = 'running'", t.table,
                        t.key);
  return BQ_TRY(db::query_optional<int64_t>(conn, sql, &db::Statement::integer, key)).has_value();
}

}  // namespace

Result<AccountRecordSet> claim_account_push_records(db::Connection& conn, int64_t limit,
                                                    int64_t now,
                                                    const db::DefaultCoverReadiness& cover_ready) {
  // Inside a caller's transaction the claims become part of it, and committing is left to that
  // caller. Until then other connections do not see the rows as running.
  if (conn.in_transaction()) return claim_records(conn, limit, now, cover_ready);
  // Listing and claiming under one write lock: a second run waits and then
  // finds the rows running instead of listing them again.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto set = BQ_TRY(claim_records(conn, limit, now, cover_ready));
  BQ_CHECK(tx.commit());
  return set;
}

Status mark_account_entities_pushed(db::Connection& conn, std::string_view entity_type,
                                    std::string_view entity_key, PushOutcome outcome,
                                    std::optional<std::string_view> error_text, int64_t now) {
  // The claim check and the updates share one write lock, so the row cannot be edited and requeued
  // between the two.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const auto* table =
      std::find_if(std::begin(kAccountTables), std::end(kAccountTables),
                   [&](const AccountTable& t) { return t.entity_type == entity_type; });
  // An unknown type is refused before any row has been touched.
  if (table == std::end(kAccountTables)) return fail("unsupported account sync entity type");
  // The claim may have been lost to a local edit or to recovery while the push was under way. The
  // result then belongs to an older state of the row, so it is dropped and the call still
  // succeeds; the row keeps its present status and can be sent again.
  if (!BQ_TRY(is_claimed(conn, *table, entity_key))) return tx.commit();

  // Any outcome that is neither synced nor deferred is settled as a failure, including a record
  // that is too large.
  const bool succeeded = outcome == PushOutcome::kSynced;
  const bool deferred = outcome == PushOutcome::kDeferred;
  if (table->entity_type == kPositionType) {
    BQ_CHECK(settle_position(conn, entity_key, succeeded, error_text, deferred, *table, now));
  } else {
    BQ_CHECK(settle_row(conn, *table, entity_key, succeeded, error_text, deferred, now));
  }
  // Must follow the settling above, which has just set the 'failed' status that blocking looks
  // for. Both steps are in one transaction, so no other run can pick the row up for a retry in
  // between.
  if (outcome == PushOutcome::kTooLarge) {
    BQ_CHECK(block_entity(conn, *table, entity_key, error_text.value_or(""), now));
  }
  return tx.commit();
}

// Puts claims back without waiting for them to expire: with the largest integer as both bounds,
// every stored claim time lies within them. It must not run while a push is still active, because
// that push's rows would be offered again and its own results dropped for want of a claim.
Status release_dead_run_account_claims(db::Connection& conn, int64_t now) {
  constexpr int64_t kEvery = std::numeric_limits<int64_t>::max();
  return db::under_write_lock(conn, [&] { return recover_claims(conn, kEvery, kEvery, now); });
}

}  // namespace bq::sync::local_state
