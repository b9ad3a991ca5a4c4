/*
 * Keeps maintenance work in one table, a row per account and debt kind. Content debts are parked
 * as never due when a reference is recorded, which is also how deleted fonts get blocked.
 * Checkpoint debts move through a cycle: scheduling makes them due and records an intent, and
 * settling deletes them or blocks them with a reason. A blocked checkpoint ignores further
 * scheduling until its fingerprint changes.
 */
#include "core/sync/local_state/maintenance_debt.h"

#include <nlohmann/json.hpp>

#include "core/json/text_format.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {

namespace {

// Scheduled at 1000, a new debt has its target at 1000 and its deadline at 87400, and the intent
// may start from 1060.
constexpr int64_t kCheckpointDeadlineSeconds = 86400;
constexpr int64_t kCheckpointIntentDelaySeconds = 60;

// The kind holds only a hash, so the cursor's path is where the reference can be read back. On a
// repeat DO NOTHING keeps the first row, including its original marked_at.
Status insert_content_debt(db::Connection& conn, std::string_view account_key,
                           std::string_view reference, int64_t now) {
  nlohmann::ordered_json cursor;
  cursor["blocked_reason"] = kContentReferenceUnfenced;
  cursor["marked_at"] = now;
  cursor["path"] = reference;
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, cursor_json, debt_units, "
      "target_at, deadline_at, updated_at) VALUES(?1, ?2, ?3, 1, ?4, ?4, ?5) "
      "ON CONFLICT(account_key, debt_kind) DO NOTHING"));
  stmt.bind_all(account_key, deferred_content_debt_kind(reference), json::write_json(cursor),
                kNeverDue, now);
  return stmt.run();
}

// Needs the caller's transaction: it reads the row, decides, then writes the debt and its intent,
// which must appear together.
Status schedule_in_transaction(db::Connection& conn, std::string_view account_key,
                               const std::string& kind, std::string_view fingerprint, int64_t now) {
  const auto cursor = BQ_TRY(query_optional<std::string>(
      conn,
      "SELECT cursor_json FROM cloud_sync_maintenance_debt WHERE account_key=?1 AND "
      "debt_kind=?2",
      &db::Statement::text, account_key, kind));
  if (cursor) {
    // Parsing with exceptions off turns a damaged cursor into a value that is not an object, so it
    // counts as not blocked and is overwritten below.
    const auto parsed = nlohmann::json::parse(*cursor, nullptr, false);
    if (parsed.is_object()) {
      const auto fp = parsed.find("fingerprint");
      const auto reason = parsed.find("blocked_reason");
      if (fp != parsed.end() && fp->is_string() && *fp == fingerprint && reason != parsed.end() &&
          reason->is_string()) {
        // The same work is already blocked, so neither the row nor an intent is written. A new
        // fingerprint, or a cursor with no reason, goes on.
        return {};
      }
    }
  }
  // Holds the fingerprint alone, so replacing the cursor also removes an earlier blocked_reason.
  nlohmann::ordered_json fresh;
  fresh["fingerprint"] = fingerprint;
  // MIN means rescheduling can bring the dates forward but not push them back. Scheduled at 1000
  // and again at 1500, the debt keeps target 1000 and deadline 87400 while its fingerprint is
  // replaced.
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, cursor_json, debt_units, "
      "target_at, deadline_at, updated_at) VALUES(?1, ?2, ?3, 1, ?4, ?5, ?4) "
      "ON CONFLICT(account_key, debt_kind) DO UPDATE SET cursor_json = excluded.cursor_json, "
      "debt_units = 1, target_at = MIN(target_at, excluded.target_at), "
      "deadline_at = MIN(deadline_at, excluded.deadline_at), updated_at = excluded.updated_at"));
  upsert.bind_all(account_key, kind, json::write_json(fresh), now,
                  saturating_add(now, kCheckpointDeadlineSeconds));
  BQ_CHECK(upsert.run());
  CloudSyncIntentRequest intent;
  intent.account_key = std::string(account_key);
  intent.scopes = {"maintenance"};
  intent.earliest_at = saturating_add(now, kCheckpointIntentDelaySeconds);
  // Using the debt kind as the key ties repeated intents to the same checkpoint.
  intent.coalesce_key = kind;
  intent.reason = "checkpoint";
  intent.evidence_json = "{}";
  BQ_CHECK(upsert_cloud_sync_intent(conn, intent, now));
  return {};
}

// The updated_at read with the font is matched again when the font is blocked.
struct DeletedFont {
  std::string uuid;
  std::string reference;
  int64_t updated_at = 0;
};

// Takes the longest-unchanged fonts first, up to the limit. The select lives in its own scope, so
// it is finished before the loop updates the table it reads.
Status block_fonts_in_transaction(db::Connection& conn, int64_t limit, int64_t now) {
  std::vector<DeletedFont> fonts;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid, coalesce(cloud_path, file_id, ''), updated_at FROM user_fonts "
        "WHERE deleted_at IS NOT NULL AND sync_status = 'synced' "
        "AND file_sync_status IN ('uploaded', 'pending', 'failed') "
        "AND (cloud_path IS NOT NULL OR file_id IS NOT NULL) ORDER BY updated_at, uuid LIMIT ?1"));
    stmt.bind(1, limit);
    while (BQ_TRY(stmt.step())) {
      fonts.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.integer(2))});
    }
  }
  auto block = BQ_TRY(
      conn.prepare("UPDATE user_fonts SET file_sync_status = 'blocked', file_last_error = ?2 "
                   "WHERE uuid = ?1 AND deleted_at IS NOT NULL AND updated_at = ?3"));
  for (const DeletedFont& font : fonts) {
    // Without a reference there is no content to record, so the font keeps its status.
    if (font.reference.empty()) continue;
    // The debt goes in before the font is marked. If no account is configured this fails, and the
    // surrounding transaction is left uncommitted, so no font is blocked without its debt.
    BQ_CHECK(record_maintenance_debt(conn, {font.reference}, now));
    // The statement is reused for every font and must be reset before new values can be bound.
    BQ_CHECK(block.reset());
    block.bind_all(font.uuid, kContentReferenceUnfenced, font.updated_at);
    BQ_CHECK(block.run());
  }
  return {};
}

// Runs `body` in an immediate transaction that commits only when it succeeds.
template <class Body>
Status in_own_transaction(db::Connection& conn, Body body) {
  // Immediate takes the write lock at the start, so no other connection can write between the
  // reads and the writes of the body.
  auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(body());
  return txn.commit();
}

}  // namespace

// Equal references give equal kinds, which lets the conflict clause recognise a repeat.
std::string deferred_content_debt_kind(std::string_view content_reference) {
  return "deferred_content:" + sha256_hex(content_reference);
}

// No scope and an empty scope are different kinds: subject "s" gives "checkpoint:s" without one
// and "checkpoint:s:" with an empty one.
std::string checkpoint_debt_kind(std::string_view subject, std::optional<std::string_view> scope) {
  std::string kind = "checkpoint:" + std::string(subject);
  if (scope) kind += ":" + std::string(*scope);
  return kind;
}

// The account is looked up first, so even an empty list fails when none is configured. It opens no
// transaction, so references stored before a failure stay unless the caller rolls back.
Status record_maintenance_debt(db::Connection& conn, const std::vector<std::string>& references,
                               int64_t now) {
  const auto account = BQ_TRY(configured_sync_account_key(conn));
  if (!account) return fail(Error(error_code::kProviderNotSelected, "provider_not_selected"));
  for (const std::string& reference : references) {
    BQ_CHECK(insert_content_debt(conn, *account, reference, now));
  }
  return {};
}

Status block_deleted_font_files(db::Connection& conn, int64_t limit, int64_t now) {
  return in_own_transaction(conn, [&] { return block_fonts_in_transaction(conn, limit, now); });
}

Status schedule_checkpoint_debt(db::Connection& conn, std::string_view account_key,
                                std::string_view subject, std::string_view scope,
                                std::string_view fingerprint, int64_t now) {
  const std::string kind = checkpoint_debt_kind(subject, scope);
  return in_own_transaction(
      conn, [&] { return schedule_in_transaction(conn, account_key, kind, fingerprint, now); });
}

// With a reason the row is kept and moved out of reach of the due dates; json_set leaves the
// fingerprint in place, which later scheduling compares. Without a reason the debt is done and
// deleted. The scope must be the one used for scheduling, or the kind will not match.
Status settle_checkpoint_debt(db::Connection& conn, std::string_view account_key,
                              std::string_view subject, std::optional<std::string_view> scope,
                              std::optional<std::string_view> reason, int64_t now) {
  const std::string kind = checkpoint_debt_kind(subject, scope);
  if (reason) {
    return run_bound(conn,
                     "UPDATE cloud_sync_maintenance_debt SET target_at = ?3, deadline_at = ?3, "
                     "cursor_json = json_set(cursor_json, '$.blocked_reason', ?4), "
                     "updated_at = ?5 WHERE account_key = ?1 AND debt_kind = ?2",
                     account_key, kind, kNeverDue, *reason, now);
  }
  return run_bound(conn,
                   "DELETE FROM cloud_sync_maintenance_debt WHERE account_key=?1 AND debt_kind=?2",
                   account_key, kind);
}

// True only while the row is parked, carries a text reason and has this very fingerprint. Changed
// work therefore reads as not blocked even before it is scheduled again, and so does a missing
// row.
Result<bool> is_checkpoint_debt_blocked(db::Connection& conn, std::string_view account_key,
                                        std::string_view subject, std::string_view scope,
                                        std::string_view fingerprint) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT EXISTS(SELECT 1 FROM cloud_sync_maintenance_debt WHERE account_key = ?1 "
                   "AND debt_kind = ?2 AND target_at = ?3 AND json_valid(cursor_json) "
                   "AND json_extract(cursor_json, '$.fingerprint') = ?4 "
                   "AND json_type(cursor_json, '$.blocked_reason') = 'text')"));
  stmt.bind_all(account_key, checkpoint_debt_kind(subject, scope), kNeverDue, fingerprint);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

}  // namespace bq::sync::local_state
