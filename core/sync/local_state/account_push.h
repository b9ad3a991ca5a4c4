// The two halves of the account-scope push around the remote commit: the
// claim of every row due for upload (recovering claims an interrupted run
// left behind first), and the settlement of each entity afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/sync/local_state/account_records.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::sync::local_state {

// A claim holds a row this long before the next claim takes it back.
inline constexpr int64_t kAccountPushClaimSeconds = 300;

// Claims the due rows of every kind, at most `limit` (held to 1..500) of
// each; settings take the limit as it is (0 none, negative all). The claim
// is one immediate transaction, so two runs never both hold a row; inside a
// transaction of the caller it joins that one.
Result<AccountRecordSet> claim_account_push_records(db::Connection& conn, int64_t limit,
                                                    int64_t now,
                                                    const db::DefaultCoverReadiness& cover_ready);

// Settles one pushed entity in its own immediate transaction: synced, queued
// again without counting the attempt (a deferred commit), failed with
// back-off, or blocked (payload too large). An entity no longer claimed is
// left alone.
Status mark_account_entities_pushed(db::Connection& conn, std::string_view entity_type,
                                    std::string_view entity_key, PushOutcome outcome,
                                    std::optional<std::string_view> error_text, int64_t now);

// Called only while no run of this device can be live (its run lock held, no
// push begun): every row a run that died still held for its account push (a
// synced setting, a device, a place, a font) is due again at once, as its
// lease is taken over at once, instead of waiting out the claim's time.
Status release_dead_run_account_claims(db::Connection& conn, int64_t now);

}  // namespace bq::sync::local_state
