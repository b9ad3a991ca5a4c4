#include "core/sync/local_state/settlement/run_settlement.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/db/row_record.h"
#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/intent_claims.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/parked_records.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/settlement/coverage_probes.h"
#include "core/sync/local_state/settlement/follow_up_intents.h"
#include "core/sync/local_state/settlement/provider_failure_recording.h"
#include "core/sync/local_state/settlement/reference_reconcile.h"
#include "core/sync/local_state/upload_records.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

constexpr int64_t kListedSetAsideRecords = 1000;

using records::CloudSyncRecoveryFailure;
using records::CloudSyncRecoveryFailureKind;
using Intent = db::CloudSyncIntentRow;

bool is_maintenance_reason(std::string_view reason) {
  for (std::string_view r : {"retention", "orphan_gc", "checkpoint", "content_gc", "maintenance",
                             "maintenance_gc", "cloudkit_reconcile"}) {
    if (reason == r) return true;
  }
  return false;
}

bool is_always_covered_reason(std::string_view reason) {
  for (std::string_view r :
       {"startup", "enabled", "foreground", "reader_open", "background_scan", "network_recovery",
        "translation_preflight", "background_head_check", "foreground_idle_head_check"}) {
    if (reason == r) return true;
  }
  return false;
}

template <class... Args>
Result<bool> query_flag(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto value = BQ_TRY(db::query_optional<bool>(conn, sql, &db::Statement::boolean, args...));
  return value.value_or(false);
}

// What settlement works with, built once from the claimed intents.
struct WorkingSets {
  std::vector<Intent> claimed;
  std::vector<std::string> candidates;
  IntentIdSet candidate_set;
  bool all_maintenance = false;
  bool all_cover_transfer = false;
  std::vector<std::string> confirmed;
  IntentIdSet confirmed_set;
  std::vector<std::string> unconfirmed;
};

Result<std::vector<Intent>> load_claimed_intents(db::Connection& conn, std::string_view run_id) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM cloud_sync_intents WHERE run_id = ?1 AND status = 'running' "
                  "ORDER BY created_at ASC, id ASC",
                  db::row_columns<Intent>())));
  stmt.bind_all(std::string(trim_unicode_whitespace(run_id)));
  std::vector<Intent> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::read_row<Intent>(stmt)));
  return out;
}

WorkingSets build_working_sets(std::vector<Intent> claimed, const CloudSyncRunResult& result) {
  WorkingSets sets;
  sets.claimed = std::move(claimed);
  IntentIdSet claimed_ids;
  for (const Intent& intent : sets.claimed) claimed_ids.insert(intent.id);
  const auto& source = result.coverage_candidate_intent_ids.empty()
                           ? result.covered_intent_ids
                           : result.coverage_candidate_intent_ids;
  for (const std::string& id : source) {
    if (claimed_ids.contains(id) && sets.candidate_set.insert(id).second) {
      sets.candidates.push_back(id);
    }
  }
  if (!sets.candidate_set.empty()) {
    sets.all_maintenance = true;
    sets.all_cover_transfer = true;
    for (const Intent& intent : sets.claimed) {
      if (!sets.candidate_set.contains(intent.id)) continue;
      sets.all_maintenance = sets.all_maintenance && is_maintenance_reason(intent.reason);
      sets.all_cover_transfer = sets.all_cover_transfer && intent.reason == "cover_transfer";
    }
  }
  return sets;
}

Result<bool> has_pending_successor(db::Connection& conn, const Intent& intent) {
  return query_flag(conn,
                    "SELECT EXISTS(SELECT 1 FROM cloud_sync_intents WHERE account_key = ?1 AND "
                    "coalesce_key = ?2 AND status = 'pending' AND id != ?3)",
                    intent.account_key, intent.coalesce_key, intent.id);
}

std::string maintenance_debt_kind(std::string_view coalesce_key) {
  constexpr std::string_view kPrefix = "maintenance-gc:";
  if (coalesce_key.size() > 14 && coalesce_key.starts_with(kPrefix)) {
    return fmt::format("file_backed_v3_gc:{}", coalesce_key.substr(kPrefix.size()));
  }
  return std::string(coalesce_key);
}

// The uuid of a "book:" entity key; any other key as it is.
std::string_view book_uuid_of_key(std::string_view key) {
  constexpr std::string_view kBook = "book:";
  return key.starts_with(kBook) ? key.substr(kBook.size()) : key;
}

// Whether the claimed intent's work is provably done (or carried on by a
// newer pending intent of the same coalesce key).
Result<bool> is_intent_covered(db::Connection& conn, const Intent& intent,
                               const CloudSyncRunResult& result) {
  const std::string_view reason = intent.reason;
  bool covered = false;
  if (reason == "submitted_settle") {
    covered = BQ_TRY(query_flag(conn,
                                "SELECT NOT EXISTS(SELECT 1 FROM syncable_cloud_book_files WHERE "
                                "status NOT IN ('uploaded', 'blocked'))"));
  } else if (reason == "cover_transfer") {
    return true;
  } else if (is_maintenance_reason(reason)) {
    covered = BQ_TRY(query_flag(
        conn,
        "SELECT NOT EXISTS(SELECT 1 FROM cloud_sync_maintenance_debt WHERE account_key=?1 AND "
        "debt_kind=?2 AND debt_units > 0 AND target_at < ?3)",
        intent.account_key, maintenance_debt_kind(intent.coalesce_key), kNeverDue));
  } else if (is_always_covered_reason(reason)) {
    return true;
  } else if (reason == "targeted_repair" && intent.entity_keys.size() == 1 &&
             BQ_TRY(is_book_excluded(conn, book_uuid_of_key(intent.entity_keys.front())))) {
    return true;
  } else if (reason == "full_inventory_repair" && intent.account_key.starts_with("icloud:")) {
    return result.global_remote_check_completed;
  } else if (reason == "full_inventory_repair" || reason == "targeted_repair") {
    return recovery_receipt_covers_intent(intent, result.recovery_receipt);
  } else if (!intent.entity_keys.empty()) {
    covered = true;
    for (const std::string& key : intent.entity_keys) {
      if (!BQ_TRY(is_entity_key_durable(conn, key))) {
        covered = false;
        break;
      }
    }
  } else if (!intent.scopes.empty()) {
    covered = true;
    for (const std::string& scope : intent.scopes) {
      if (!BQ_TRY(is_sync_scope_settled(conn, scope))) {
        covered = false;
        break;
      }
    }
  }
  if (covered) return true;
  return has_pending_successor(conn, intent);
}

// Whether the work of an intent no run has claimed is done already: every
// entity it names is durable, or every scope it names is settled, or (for a
// cover transfer) no cover of the account waits. Intents whose work is a
// run of their own (checks, repairs, maintenance, settles) are never done
// this way.
Result<bool> is_pending_work_done(db::Connection& conn, const Intent& intent) {
  const std::string_view reason = trim_unicode_whitespace(intent.reason);
  if (reason == "cover_transfer") {
    return query_flag(conn,
                      "SELECT NOT EXISTS(SELECT 1 FROM cloud_book_cover_receipts r JOIN books b ON "
                      "b.uuid = r.book_uuid WHERE r.account_key = ?1 AND r.pending = 1 AND "
                      "r.book_uuid NOT IN (SELECT book_uuid FROM excluded_book_ids))",
                      intent.account_key);
  }
  if (reason == "submitted_settle" || is_maintenance_reason(reason) ||
      is_always_covered_reason(reason) || reason == "targeted_repair" ||
      reason == "full_inventory_repair" || reason == "retry" || reason == "manual") {
    return false;
  }
  if (!intent.entity_keys.empty()) {
    for (const std::string& key : intent.entity_keys) {
      if (!BQ_TRY(is_entity_key_durable(conn, key))) return false;
    }
    return true;
  }
  if (intent.scopes.empty()) return false;
  for (const std::string& scope : intent.scopes) {
    if (!BQ_TRY(is_sync_scope_settled(conn, scope))) return false;
  }
  return true;
}

// After a run that went through its work the pending intents whose work
// that run (or an earlier one) has done are completed: a full run pushes
// every scope, and the intents of the changes it carried would otherwise
// each wait for a run of their own that finds nothing to do. What is done
// is read from the rows themselves, not from the run's outcome.
Status complete_done_pending_intents(db::Connection& conn, std::string_view account_key,
                                     int64_t now) {
  auto complete = BQ_TRY(
      conn.prepare("UPDATE cloud_sync_intents SET status = 'completed', updated_at = ?1 WHERE id "
                   "= ?2 AND status = 'pending'"));
  for (const Intent& pending : BQ_TRY(list_pending_cloud_sync_intents(conn, account_key))) {
    if (!BQ_TRY(is_pending_work_done(conn, pending))) continue;
    BQ_CHECK(complete.reset());
    complete.bind_all(now, pending.id);
    BQ_CHECK(complete.run());
  }
  return {};
}

std::vector<const CloudSyncRecoveryFailure*> recovery_failures_of(const CloudSyncRunResult& r) {
  std::vector<const CloudSyncRecoveryFailure*> out;
  if (r.recovery_failure) out.push_back(&*r.recovery_failure);
  for (const auto& failure : r.additional_recovery_failures) out.push_back(&failure);
  return out;
}

struct ReferenceFlags {
  bool unrecoverable = false;
  bool recovery_pending = false;
};

ReferenceFlags reference_flags(const CloudSyncRunResult& result, const WorkingSets& sets) {
  ReferenceFlags flags;
  const auto failures = recovery_failures_of(result);
  for (const auto* failure : failures) {
    if (failure->kind == CloudSyncRecoveryFailureKind::RepairUnrecoverable) {
      flags.unrecoverable = true;
    }
  }
  if (result.provider_error ||
      (result.user_error_code && is_local_preflight_code(*result.user_error_code))) {
    return flags;
  }
  for (const Intent& intent : sets.claimed) {
    if (sets.candidate_set.contains(intent.id) &&
        intent.coalesce_key.starts_with(kRemoteRepairPrefix)) {
      flags.recovery_pending = true;
      return flags;
    }
  }
  if (!failures.empty()) {
    flags.recovery_pending =
        flags.unrecoverable || is_informational_sync_code(result.user_error_code);
  }
  return flags;
}

// Reconciles every recovery failure, schedules the reconcile wake-up and,
// for a failed run still waiting for a reference, escalates its repairs.
Status handle_remote_references(db::Connection& conn, std::string_view account_key,
                                std::string_view run_id, CloudSyncRunResult& result,
                                const WorkingSets& sets, const ReferenceFlags& flags, int64_t now) {
  const bool partial = result.completion == "partial";
  std::optional<int64_t> wake_up;
  bool first = true;
  for (const CloudSyncRecoveryFailure* failure : recovery_failures_of(result)) {
    const bool waits = first && partial;
    const std::vector<std::string> waiting = waits ? sets.candidates : std::vector<std::string>{};
    const ReferenceReconcile reconciled =
        BQ_TRY(reconcile_remote_reference_visibility(conn, account_key, waiting, *failure, now));
    if (waits) {
      result.next_retry_at = std::max(result.next_retry_at.value_or(reconciled.next_attempt_at),
                                      reconciled.next_attempt_at);
    }
    if (failure->kind == CloudSyncRecoveryFailureKind::RepairUnrecoverable) {
      const std::string hash = BQ_TRY(object_key_hash(failure->target_reference));
      BQ_CHECK(escalate_remote_reference_recovery(conn, account_key, run_id, hash, true,
                                                  std::nullopt, now));
    } else if (reconciled.long_missing) {
      // Still missing long after its writer would have mended it (a device
      // away or gone): the Sync page says so, once, while the slower
      // attempts go on and the rest of the account syncs.
      const std::string hash = BQ_TRY(object_key_hash(failure->target_reference));
      BQ_CHECK(escalate_remote_reference_recovery(conn, account_key, run_id, hash, false,
                                                  std::nullopt, now));
      // The run says the same as the notice, what only the other device
      // can mend, rather than that it keeps retrying beside it.
      if (result.user_error_code == "sync_deferred") {
        result.user_error_code = std::string(error_code::kRemoteRecordMissing);
        result.user_message_en =
            storage::cloud_sync_user_message(error_code::kRemoteRecordMissing);
      }
    } else if (waiting.empty() && !reconciled.expired) {
      wake_up = std::min(wake_up.value_or(reconciled.next_attempt_at), reconciled.next_attempt_at);
    }
    first = false;
  }
  if (wake_up) BQ_CHECK(schedule_reconcile_wake_up(conn, account_key, *wake_up, now));

  if (!partial || !flags.recovery_pending) return {};
  const auto failures = recovery_failures_of(result);
  for (const Intent& intent : sets.claimed) {
    if (!sets.candidate_set.contains(intent.id) ||
        !intent.coalesce_key.starts_with(kRemoteRepairPrefix)) {
      continue;
    }
    const std::string hash = intent.coalesce_key.substr(kRemoteRepairPrefix.size());
    const CloudSyncRecoveryFailure* invalid = nullptr;
    for (const auto* failure : failures) {
      if (failure->kind == CloudSyncRecoveryFailureKind::InvalidRemoteData &&
          std::find(intent.entity_keys.begin(), intent.entity_keys.end(),
                    failure->target_reference) != intent.entity_keys.end()) {
        invalid = failure;
        break;
      }
    }
    if (invalid != nullptr) {
      BQ_CHECK(escalate_remote_reference_recovery(conn, account_key, run_id, hash,
                                                  flags.unrecoverable, invalid->integrity, now));
    } else if (flags.unrecoverable) {
      BQ_CHECK(escalate_remote_reference_recovery(conn, account_key, run_id, hash, true,
                                                  std::nullopt, now));
    }
  }
  if (!result.next_retry_at) result.next_retry_at = saturating_add(now, 60);
  return {};
}

bool any_reason(const std::vector<Intent>& intents,
                std::initializer_list<std::string_view> reasons) {
  return std::any_of(intents.begin(), intents.end(), [&](const Intent& intent) {
    return std::find(reasons.begin(), reasons.end(), intent.reason) != reasons.end();
  });
}

// Whether the intent's work is the catalogue's: its scopes take in the
// catalogue, or it names a book.
bool touches_catalog(const Intent& intent) {
  return std::any_of(intent.scopes.begin(), intent.scopes.end(),
                     [](const std::string& s) { return s == "catalog" || s == "all"; }) ||
         std::any_of(intent.entity_keys.begin(), intent.entity_keys.end(),
                     [](const std::string& key) { return key.starts_with("book:"); });
}

bool any_scope(const std::vector<Intent>& intents, std::initializer_list<std::string_view> scopes) {
  return std::any_of(intents.begin(), intents.end(), [&](const Intent& intent) {
    return std::any_of(intent.scopes.begin(), intent.scopes.end(), [&](const std::string& s) {
      return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
    });
  });
}

// The sentence of a run postponed with work of its own still to do.
std::optional<std::string> deferred_run_message(std::string_view reason) {
  if (reason == "upload_confirmation_pending") {
    return "Some changes are sent but the server has not confirmed them yet. Sync checks again "
           "by itself.";
  }
  if (reason == "concurrent_work_pending") {
    return "More changes are waiting to be synced. Sync goes on by itself in a moment.";
  }
  if (reason == "batch_pending") {
    return "Sync sends changes a batch at a time; the rest follows by itself in a moment.";
  }
  return std::nullopt;
}

int64_t code_retry_delay(const std::optional<std::string>& code) {
  return storage::retry_delay_for_error_code(code ? std::string_view(*code) : std::string_view());
}

// A book's upload that failed and waits for its retry is still owed: the
// run says so rather than that it completed, and names what stands in the
// way, a full store for as long as its refusal stands. The retry of the
// upload owns it (a Sync now tries it at once), so the run's intents
// settle as they are.
void report_owed_book_uploads(CloudSyncRunResult& result, const std::vector<OwedBookUpload>& owed,
                              int64_t now) {
  if (owed.empty()) return;
  const bool full = std::any_of(owed.begin(), owed.end(), [](const OwedBookUpload& upload) {
    return upload.error_class == "storage_full";
  });
  // A book whose file is gone is tried again for ever to no avail: the
  // run names it and what the user can do, unless the full store, which
  // holds every upload back, stands.
  std::vector<const OwedBookUpload*> missing;
  for (const OwedBookUpload& upload : owed) {
    if (upload.error_class == "book_file_missing") missing.push_back(&upload);
  }
  result.completion = "partial";
  const auto books = [](const std::string& first, size_t count) {
    return records::CloudSyncFailedBooks{first, static_cast<int64_t>(count)};
  };
  if (!full && !missing.empty()) {
    result.failed_books = books(missing.front()->book, missing.size());
    result.user_error_code = "book_file_missing";
    result.user_message_en = storage::with_failure_detail(
        storage::kMissingBookFileMessage,
        storage::failed_books_detail(missing.front()->book, static_cast<int64_t>(missing.size()),
                                     "uploaded"));
  } else {
    // An upload the server answered with an error is said as such, not
    // only that changes wait.
    const bool refused = std::any_of(owed.begin(), owed.end(), [](const OwedBookUpload& upload) {
      return upload.error_class == error_code::kRemoteWriteRefused;
    });
    const std::string code =
        full ? "storage_full" : (refused ? error_code::kRemoteWriteRefused : "changes_pending");
    result.user_error_code = code;
    result.failed_books = books(owed.front().book, owed.size());
    result.user_message_en = storage::with_failure_detail(
        code == "changes_pending" ? std::string(storage::kSavedForLaterMessage)
                                  : storage::cloud_sync_user_message(code),
        storage::failed_books_detail(owed.front().book, static_cast<int64_t>(owed.size()),
                                     "uploaded"));
  }
  std::optional<int64_t> retry_at;
  for (const OwedBookUpload& upload : owed) {
    if (upload.next_attempt_at && *upload.next_attempt_at > now &&
        (!retry_at || *upload.next_attempt_at < *retry_at)) {
      retry_at = upload.next_attempt_at;
    }
  }
  if (!result.next_retry_at) result.next_retry_at = retry_at;
}

// The intents a completed run left unconfirmed: due again in a moment
// when the run moved work or more is waiting, else after the retry delay.
Status settle_unconfirmed(db::Connection& conn, std::string_view run_id, CloudSyncRunResult& result,
                          const WorkingSets& sets, bool progress, bool concurrent_work,
                          int64_t now) {
  int64_t delay = 0;
  std::optional<std::string_view> retry_status;
  if (result.submitted_count > 0) {
    delay = 3;
  } else if (progress) {
    delay = 1;
  } else {
    delay = unconfirmed_retry_delay(sets.claimed, sets.candidate_set, sets.confirmed_set);
    retry_status = "retry_pending";
  }
  const int64_t retry_at = saturating_add(now, delay);
  BQ_TRY(
      defer_running_cloud_sync_intent(conn, sets.unconfirmed, run_id, retry_at, retry_status, now));
  const bool deferred = result.submitted_count > 0 || progress || concurrent_work;
  result.completion = deferred ? "deferred" : "partial";
  result.next_retry_at = std::min(result.next_retry_at.value_or(retry_at), retry_at);
  if (deferred && !result.deferred_reason) {
    result.deferred_reason = result.submitted_count > 0 ? "upload_confirmation_pending"
                             : concurrent_work          ? "concurrent_work_pending"
                                                        : "batch_pending";
  }
  // A postponed run says why and that it goes on by itself.
  if (deferred && !result.user_error_code) {
    if (auto sentence = deferred_run_message(*result.deferred_reason)) {
      result.user_error_code = result.deferred_reason;
      result.user_message_en = std::move(sentence);
    }
  }
  if (!deferred) {
    if (!result.user_error_code) result.user_error_code = "coverage_incomplete";
    if (!result.user_message_en) {
      result.user_message_en = "Some changes are still pending durable sync confirmation.";
    }
  }
  return {};
}

Status settle_completed(db::Connection& conn, std::string_view account_key, std::string_view run_id,
                        CloudSyncRunResult& result, const WorkingSets& sets,
                        bool upload_work_remains, int64_t now) {
  const int64_t completed = BQ_TRY(complete_run_intents(conn, run_id, sets.confirmed, now));

  if (result.recovery_receipt) {
    const auto& receipt = *result.recovery_receipt;
    const std::string reference_hash =
        sha256_hex(receipt.target_reference.value_or(receipt.verified_head_path));
    for (const Intent& intent : sets.claimed) {
      if (!sets.confirmed_set.contains(intent.id) ||
          !recovery_receipt_covers_intent(intent, result.recovery_receipt)) {
        continue;
      }
      const std::string hash = intent.coalesce_key.starts_with(kRemoteRepairPrefix)
                                   ? intent.coalesce_key.substr(kRemoteRepairPrefix.size())
                                   : reference_hash;
      BQ_CHECK(resolve_remote_repair(conn, account_key, hash, now));
    }
  }

  if (!sets.unconfirmed.empty()) {
    bool concurrent_work = false;
    if (!any_reason(sets.claimed, {"full_inventory_repair", "targeted_repair"})) {
      IntentIdSet claimed_ids;
      for (const Intent& intent : sets.claimed) claimed_ids.insert(intent.id);
      for (const Intent& pending : BQ_TRY(list_pending_cloud_sync_intents(conn, account_key))) {
        if (!claimed_ids.contains(pending.id)) {
          concurrent_work = true;
          break;
        }
      }
    }
    bool pending_notes = false;
    if ((any_reason(sets.claimed, {"structured_push"}) ||
         any_scope(sets.claimed, {"all", "notes"})) &&
        !any_reason(sets.claimed,
                    {"full_inventory_repair", "submitted_settle", "targeted_repair"})) {
      pending_notes = BQ_TRY(has_pending_note_changes(conn));
    }
    const bool progress = !sets.confirmed.empty() || result.upload.uploaded > 0 || pending_notes ||
                          upload_work_remains;
    // A run that moved nothing, whose book and catalogue work waits on this
    // device's book uploads that wait for their retry time (a full store's
    // refusal among them), is held by those uploads: it says so and when
    // they are tried again, and its intents wait for that time. Followed
    // every few seconds as work going on by itself, such runs answered
    // "deferred" until the uploads' retry, half an hour after a full store.
    std::vector<OwedBookUpload> holding;
    if (!progress && result.submitted_count == 0 &&
        std::all_of(sets.claimed.begin(), sets.claimed.end(), [&](const Intent& intent) {
          return !sets.candidate_set.contains(intent.id) ||
                 sets.confirmed_set.contains(intent.id) || touches_catalog(intent);
        })) {
      holding = BQ_TRY(list_owed_book_uploads(conn));
      std::erase_if(holding, [&](const OwedBookUpload& upload) {
        return !upload.next_attempt_at || *upload.next_attempt_at <= now;
      });
    }
    if (!holding.empty()) {
      report_owed_book_uploads(result, holding, now);
      BQ_TRY(defer_running_cloud_sync_intent(conn, sets.unconfirmed, run_id, *result.next_retry_at,
                                             "retry_pending", now));
    } else {
      BQ_CHECK(settle_unconfirmed(conn, run_id, result, sets, progress, concurrent_work, now));
    }
  }

  BQ_TRY(release_run_intents(conn, run_id, now));
  if (completed == static_cast<int64_t>(sets.confirmed.size())) {
    result.committed_intent_ids = sets.confirmed;
  }
  return {};
}

Status settle_partial(db::Connection& conn, std::string_view run_id, CloudSyncRunResult& result,
                      const WorkingSets& sets, bool retry_soon, bool recovery_pending,
                      int64_t now) {
  std::optional<std::string_view> retry_status;
  const bool needs_user =
      result.user_error_code && storage::requires_user_action_error(*result.user_error_code);
  if (sets.all_maintenance || needs_user) {
    retry_status = std::nullopt;
  } else if (!result.provider_error) {
    retry_status = "retry_pending";
  } else if (retry_soon || result.provider_error->retryable) {
    retry_status = retry_soon && result.provider_error->kind ==
                                     domain::CloudRemoteErrorKind::TimeoutUnknownOutcome
                       ? "upload_unconfirmed"
                       : "retry_pending";
  }
  const int64_t code_derived = saturating_add(now, code_retry_delay(result.user_error_code));
  int64_t candidate_time = 0;
  if (retry_status && !result.next_retry_at && is_informational_sync_code(result.user_error_code)) {
    candidate_time =
        *retry_status == "retry_pending"
            ? saturating_add(now, covered_retry_delay(sets.claimed, sets.candidate_set))
            : code_derived;
  } else {
    candidate_time = result.next_retry_at.value_or(code_derived);
  }
  std::optional<int64_t> retry_at;
  if (!sets.candidates.empty()) {
    retry_at = std::max(candidate_time, saturating_add(now, 1));
    BQ_TRY(defer_running_cloud_sync_intent(conn, sets.candidates, run_id, *retry_at, retry_status,
                                           now));
  }
  if (retry_at || !recovery_pending) result.next_retry_at = retry_at;
  BQ_TRY(release_run_intents(conn, run_id, now));
  return {};
}

// A failed run: its retry time from the provider state, one log entry, and
// a deferral instead of a failure when the cause will clear by itself.
Status retain_for_retry(db::Connection& conn, std::string_view account_key, std::string_view run_id,
                        CloudSyncRunResult& result, const WorkingSets& sets, bool retry_soon,
                        bool recovery_pending, int64_t now) {
  // A full store refuses uploads only: the account is not held back for it,
  // so the runs that bring the other devices' changes go on.
  const bool uploads_only = result.user_error_code == "storage_full";
  if (!sets.all_maintenance && !retry_soon && !recovery_pending && !uploads_only &&
      !is_informational_sync_code(result.user_error_code)) {
    result.next_retry_at = BQ_TRY(retry_at_from_provider_state(
        conn, account_key, result.user_error_code, result.next_retry_at, now));
  }
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  const bool blocked = state.blocked_until && *state.blocked_until > now;
  nlohmann::json details = {
      {"attempted_count", sets.candidates.size()},
      {"error_class", storage::failure_class_or_deferred(result.user_error_code)},
      {"next_retry_at",
       result.next_retry_at ? nlohmann::json(*result.next_retry_at) : nlohmann::json(nullptr)},
      {"provider_error", provider_error_to_json(result.provider_error)},
      {"reason", sets.claimed.empty() ? nlohmann::json(nullptr)
                                      : nlohmann::json(sets.claimed.front().reason)},
      {"retry_scope", state.requires_user_action || blocked ? "account"
                      : recovery_pending                    ? "remote_reference"
                                                            : "claimed_intents"},
      {"user_error_code",
       result.user_error_code ? nlohmann::json(*result.user_error_code) : nlohmann::json(nullptr)},
  };
  CloudSyncLogEntry entry;
  entry.run_id = std::string(run_id);
  entry.stage = "run_failure";
  entry.level = "info";
  entry.message = "Cloud sync run retained for retry.";
  entry.details_json = details.dump();
  entry.created_at = now;
  BQ_TRY(append_cloud_sync_log(conn, std::move(entry)));

  std::optional<std::string> deferral;
  if (blocked && state.last_error_class &&
      storage::is_transient_cloud_error(*state.last_error_class)) {
    deferral = "transient_retry_pending";
  } else if (recovery_pending) {
    deferral = "remote_reference_recovery_pending";
  } else if (sets.all_maintenance && !state.requires_user_action) {
    deferral = "maintenance_pending";
  }
  // A deferral keeps the class and the sentence of what held the run back:
  // a postponed run says why and what comes next as a failed one does.
  if (deferral) {
    result.completion = "deferred";
    result.deferred_reason = std::move(deferral);
  }
  return {};
}

records::CloudSyncBudgetLevelName budget_level_name(CloudSyncBudgetLevel level) {
  switch (level) {
    case CloudSyncBudgetLevel::Low:
      return records::CloudSyncBudgetLevelName::Low;
    case CloudSyncBudgetLevel::Medium:
      return records::CloudSyncBudgetLevelName::Medium;
    case CloudSyncBudgetLevel::High:
      return records::CloudSyncBudgetLevelName::High;
    case CloudSyncBudgetLevel::Unlimited:
      return records::CloudSyncBudgetLevelName::Unlimited;
  }
  return records::CloudSyncBudgetLevelName::Low;
}

}  // namespace

Result<CloudSyncRunResult> settle_cloud_sync_run(db::Connection& conn, std::string_view account_key,
                                                 std::string_view run_id, CloudSyncRunResult result,
                                                 RunFailureCause failure, int64_t now,
                                                 bool network_available, bool host_available) {
  // 1. The change notice and the remote check flag.
  result.content_changes.change_id =
      std::string(trim_unicode_whitespace(result.content_changes.change_id));
  if (result.content_changes.change_id.empty())
    result.content_changes.change_id = new_uuid_string();
  if (result.recovery_failure || !result.additional_recovery_failures.empty()) {
    result.global_remote_check_completed = false;
  }
  // The server's counts the Sync page shows: those of the last run that
  // read them.
  if (result.remote_overview) {
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO cloud_sync_remote_overview_cache (account_key, "
                       "overview_json, observed_at) VALUES (?1, ?2, ?3) ON CONFLICT(account_key) "
                       "DO UPDATE SET overview_json = excluded.overview_json, "
                       "observed_at = excluded.observed_at",
                       std::string(trim_unicode_whitespace(account_key)),
                       json::write(*result.remote_overview), now));
  }

  // 2-4. Claimed intents and which of them are covered.
  WorkingSets sets = build_working_sets(BQ_TRY(load_claimed_intents(conn, run_id)), result);
  if (result.completion == "completed" && !sets.claimed.empty()) {
    for (const Intent& intent : sets.claimed) {
      if (!sets.candidate_set.contains(intent.id)) continue;
      if (BQ_TRY(is_intent_covered(conn, intent, result))) {
        sets.confirmed.push_back(intent.id);
        sets.confirmed_set.insert(intent.id);
      }
    }
  }
  result.coverage_candidate_intent_ids.clear();
  result.covered_intent_ids = sets.confirmed;
  for (const std::string& id : sets.candidates) {
    if (!sets.confirmed_set.contains(id)) sets.unconfirmed.push_back(id);
  }

  // 5. Provider failures.
  const bool retry_soon =
      BQ_TRY(record_settlement_provider_failure(conn, account_key, run_id, result, failure, now));

  // 6. Remote references.
  const ReferenceFlags flags = reference_flags(result, sets);
  BQ_CHECK(handle_remote_references(conn, account_key, run_id, result, sets, flags, now));

  // 7. Book uploads that stopped at the end of their slice.
  const bool yielded = result.book_upload_slice_yielded;
  result.book_upload_slice_yielded = false;
  const bool upload_work_remains = yielded && BQ_TRY(has_due_upload_backlog(conn, now));

  // 8. The claimed intents' outcome. A run that went through all its work
  // first completes the other pending intents whose work is done, also
  // when some of its own are left for later: otherwise they stay pending,
  // and each later run counts them as work that came in meanwhile and is
  // postponed for them.
  if (result.completion == "completed" && !sets.all_maintenance) {
    BQ_CHECK(complete_done_pending_intents(conn, account_key, now));
  }
  if (result.completion == "completed") {
    BQ_CHECK(settle_completed(conn, account_key, run_id, result, sets, upload_work_remains, now));
  } else if (result.completion == "partial") {
    BQ_CHECK(settle_partial(conn, run_id, result, sets, retry_soon, flags.recovery_pending, now));
  } else {
    BQ_TRY(release_run_intents(conn, run_id, now));
  }

  // 9. A failed run is retained for retry; a completed one lifts the block.
  if (result.completion == "partial") {
    BQ_CHECK(retain_for_retry(conn, account_key, run_id, result, sets, retry_soon,
                              flags.recovery_pending, now));
  } else if (result.completion == "completed" && !sets.all_cover_transfer &&
             !sets.all_maintenance) {
    BQ_CHECK(clear_provider_runtime_failure(conn, account_key, now));
  }

  // 10-11. Submitted uploads and a completed remote check.
  BQ_CHECK(schedule_submitted_settle_intent(conn, account_key, result, now));
  bool head_check_due = false;
  if (result.completion == "completed" && result.global_remote_check_completed) {
    // A repair's own run settles the repairs by its receipt. Any other run
    // that read the whole remote state without a reference missing (one
    // missing is not counted as a completed check) finds every reference
    // that was waited for there again, whoever stored it: its repair and
    // the attention shown for it end here.
    const auto& receipt = result.recovery_receipt;
    const bool repair_run = any_reason(sets.claimed, {"full_inventory_repair", "targeted_repair"});
    if (!repair_run || (receipt && receipt->kind == records::CloudSyncRecoveryKind::FullInventory &&
                        is_valid_recovery_receipt(*receipt))) {
      BQ_CHECK(settle_remote_repair_intents(conn, account_key, now));
    }
    BQ_CHECK(record_provider_remote_check(conn, account_key, now));
    head_check_due = true;
  }

  // Records set aside wait with their reasons: the run does not say it
  // completed while one does, and names them. The retry of parked records
  // owns them, so the intents settled as completed above.
  if (result.completion == "completed") {
    const auto set_aside = BQ_TRY(list_set_aside_records(conn, kListedSetAsideRecords));
    if (!set_aside.empty()) {
      result.completion = "partial";
      result.user_error_code = "sync_deferred";
      result.user_message_en = sync::storage::with_failure_detail(
          sync::storage::cloud_sync_user_message("sync_deferred"),
          describe_set_aside_records(set_aside));
    }
  }
  if (result.completion == "completed") {
    report_owed_book_uploads(result, BQ_TRY(list_owed_book_uploads(conn)), now);
  }

  // 12-13. The local overview; without a provider nothing more is known.
  result.local_overview = BQ_TRY(get_cloud_sync_overview_counts(conn));
  const auto preset = BQ_TRY(read_text_setting(conn, "cloud.sync.provider_preset"));
  if (!preset || preset->empty()) return result;
  const auto account_id = BQ_TRY(read_sync_account_id(conn));
  const CloudSyncBudgetLevel level = BQ_TRY(load_request_budget_level(conn, account_key));

  // 14-15. Follow-up checks and transfers.
  if (head_check_due) BQ_CHECK(schedule_background_head_check(conn, account_key, level, now));
  if (!sets.all_maintenance) {
    if (upload_work_remains) {
      BQ_CHECK(schedule_upload_continuation(conn, account_key, now));
    } else if (auto due = BQ_TRY(next_buffer_download_due_at(conn, now))) {
      BQ_CHECK(schedule_download_continuation(conn, account_key, *due, now));
    }
  }

  // 16-20. What comes next.
  const records::CloudSyncNextAction next_action = BQ_TRY(repair_legacy_sync_obligations(
      conn,
      CloudSyncNextActionInput{std::string(account_key), now, network_available, host_available}));
  result.pending_intent_ids.clear();
  for (const Intent& pending : BQ_TRY(list_pending_cloud_sync_intents(conn, account_key))) {
    result.pending_intent_ids.push_back(pending.id);
  }
  records::CloudSyncProviderIdentity identity;
  identity.provider = *preset;
  identity.account_key = std::string(account_key);
  if (account_id && !account_id->empty()) identity.account_id = *account_id;
  identity.budget_level = budget_level_name(level);
  result.provider_identity = std::move(identity);
  if (!result.deferred_reason && result.completion != "completed") {
    result.deferred_reason = result.user_error_code ? result.user_error_code : next_action.reason;
  }
  result.next_action = next_action;
  return result;
}

Result<CloudSyncRunResult> settle_cloud_sync_run_in_transaction(
    db::Connection& conn, std::string_view account_key, std::string_view run_id,
    const CloudSyncRunResult& result, RunFailureCause failure, int64_t now, bool network_available,
    bool host_available) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  auto settled = BQ_TRY(settle_cloud_sync_run(conn, account_key, run_id, result, failure, now,
                                              network_available, host_available));
  BQ_CHECK(tx.commit());
  return settled;
}

}  // namespace bq::sync::local_state
