/*
 * Makes the next-action decision and takes the intents it chose for a new run, inside one
 * immediate transaction. The decision's ids are matched against the pending list, the matched
 * intents supply the run's reason, focus and scan flag, and then they are claimed together. Any
 * error leaves before the commit; a decision not to run is still committed, with the repairs made
 * on the way to it.
 */
#include "core/sync/local_state/due_intents/intent_claim.h"

#include <set>

#include "core/sync/local_state/intent_claims.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/pull_state.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

bool is_focus_reason(std::string_view reason) {
  reason = trim_unicode_whitespace(reason);
  return reason == "translation_preflight" || reason == "targeted_repair" ||
         reason == "reader_open";
}

Result<CloudSyncIntentClaim> claim_in_transaction(db::Connection& conn,
                                                  const CloudSyncNextActionInput& input) {
  CloudSyncIntentClaim claim;
  claim.next_action = BQ_TRY(repair_legacy_sync_obligations(conn, input));
  const CloudSyncNextAction& next = claim.next_action;
  if (next.kind != "run_now" || next.intent_ids.empty()) return claim;

  // The claim needs whole intents where the decision gives ids. Filtering the pending list also
  // fixes the order in which the ties and the focus below are settled.
  const std::set<std::string> chosen(next.intent_ids.begin(), next.intent_ids.end());
  std::vector<CloudSyncIntent> kept;
  for (CloudSyncIntent& intent : BQ_TRY(list_pending_cloud_sync_intents(conn, input.account_key))) {
    if (chosen.count(intent.id)) kept.push_back(std::move(intent));
  }
  // A shorter list means a chosen intent is no longer pending, and running the rest would not be
  // what was decided.
  if (kept.size() != next.intent_ids.size()) {
    return fail(Error(std::string(kIntentSelectionStale), std::string(kIntentSelectionStale)));
  }

  // The primary intent names the run's reason: highest priority, then the
  // oldest, then the one loaded last.
  const CloudSyncIntent* primary = &kept.front();
  for (const CloudSyncIntent& intent : kept) {
    const int priority = intent_reason_priority(intent.reason);
    const int best = intent_reason_priority(primary->reason);
    // The <= lets a later entry win a tie: with equal priority and created_at 5 and 5, the second
    // becomes primary.
    if (priority > best || (priority == best && intent.created_at <= primary->created_at)) {
      primary = &intent;
    }
  }
  claim.reason = primary->reason;

  for (const CloudSyncIntent& intent : kept) {
    if (!is_focus_reason(intent.reason)) continue;
    for (const std::string& key : intent.entity_keys) {
      // Trimming serves the blank test alone; the key is stored with its own spaces.
      if (!trim_unicode_whitespace(key).empty()) {
        claim.focus_entity_key = key;
        break;
      }
    }
    // Only the first focus intent is looked at, even when its keys are all blank.
    break;
  }
  for (const CloudSyncIntent& intent : kept) claim.requires_scan |= intent.requires_scan;

  const std::string run_id = new_uuid_string();
  // All or none: a conflict fails the whole claim, and the caller's
  // transaction takes back the decision's writes with it.
  BQ_TRY(claim_cloud_sync_intents(conn, run_id, next.intent_ids, input.now));

  const std::string_view account_key = trim_unicode_whitespace(input.account_key);
  // Saving no cursor drops the stored one, so the inventory repair's pulls start from the
  // beginning in each of these scopes.
  if (account_key.starts_with("icloud:") && primary->reason == "full_inventory_repair") {
    for (std::string_view scope : {"catalog", "account", "structured", "notes", "ask_book"}) {
      BQ_CHECK(save_provider_delta_cursor(conn, account_key, scope, std::nullopt, input.now));
    }
  }
  claim.intent_ids = next.intent_ids;
  claim.run_id = run_id;
  return claim;
}

}  // namespace

Result<CloudSyncIntentClaim> claim_due_cloud_sync_intents(db::Connection& conn,
                                                          const CloudSyncNextActionInput& input) {
  // Immediate mode takes the write lock before the decision reads, so two connections cannot
  // decide on the same pending rows.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto claim = claim_in_transaction(conn, input);
  if (!claim) return claim;
  BQ_CHECK(tx.commit());
  return claim;
}

}  // namespace bq::sync::local_state
