// Maintenance debts of the remote store, one row per account and kind in
// `cloud_sync_maintenance_debt`: content references that must not be deleted
// remotely until fenced (always blocked), and checkpoints of a log scope
// that are due soon, paid or blocked; and the step that blocks the remote
// files of deleted fonts behind such debts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kContentReferenceUnfenced = "content_reference_unfenced";

// "deferred_content:" and the SHA-256 of the reference's bytes.
std::string deferred_content_debt_kind(std::string_view content_reference);
// "checkpoint:" and the subject, then ":" and the scope when one is given.
std::string checkpoint_debt_kind(std::string_view subject, std::optional<std::string_view> scope);

// A blocked debt per reference for the configured account; a reference
// already owed keeps its debt. Fails with "provider_not_selected" when no
// provider is chosen.
Status record_maintenance_debt(db::Connection& conn, const std::vector<std::string>& references,
                               int64_t now);
// Runs in a transaction of its own: each deleted font whose remote file is
// still referenced gets a debt for it and its file is blocked.
Status block_deleted_font_files(db::Connection& conn, int64_t limit, int64_t now);
// Runs in a transaction of its own: the checkpoint becomes due now (never
// later than it already was) and an intent announces it, unless it is
// blocked for exactly this fingerprint.
Status schedule_checkpoint_debt(db::Connection& conn, std::string_view account_key,
                                std::string_view subject, std::string_view scope,
                                std::string_view fingerprint, int64_t now);
// Without a reason the debt is paid (deleted); with one it is blocked.
Status settle_checkpoint_debt(db::Connection& conn, std::string_view account_key,
                              std::string_view subject, std::optional<std::string_view> scope,
                              std::optional<std::string_view> reason, int64_t now);
Result<bool> is_checkpoint_debt_blocked(db::Connection& conn, std::string_view account_key,
                                        std::string_view subject, std::string_view scope,
                                        std::string_view fingerprint);

}  // namespace bq::sync::local_state
