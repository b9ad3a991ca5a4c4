// Merging a pulled page of account-scope records into the library database:
// for each record the newer side wins (a deletion wins a tie), the winner is
// written, a tie with different content is kept as a conflict, rows the
// local side won go back for upload, and records that cannot be applied yet
// are parked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/sync/local_state/account_records.h"
#include "core/sync/local_state/conflicts.h"

namespace bq::sync::local_state {

// Set, to the time of the removal, when a pulled record says that this
// device was removed from the device list on another device; the run that
// reports it takes it (take_device_removed_elsewhere).
inline constexpr std::string_view kDeviceRemovedElsewhereKey =
    "cloud.sync.device_removed_elsewhere_at";
// The removal last told, so that one met again is not told twice.
inline constexpr std::string_view kDeviceRemovalToldKey = "cloud.sync.device_removal_told_at";
// Whether a removal was recorded since the last run that reported one;
// taking it clears it.
Result<bool> take_device_removed_elsewhere(db::Connection& conn);

struct AccountApplyOutcome {
  // "{entity_type}:{entity_id}" of every row the local side won.
  std::set<std::string> local_wins;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  int64_t applied = 0;
};

// Runs inside the caller's transaction and begins none; on an error the
// caller rolls back, so a page is applied completely or not at all.
Result<AccountApplyOutcome> apply_remote_account_records(db::Connection& conn,
                                                         const AccountRecordSet& records,
                                                         int64_t now);

// A pulled record kept until it can be applied. A record already parked
// under the same scope, type and id keeps the higher version (and takes the
// payload unless the new version is lower); its retry bookkeeping starts
// again only when the version rose.
struct DeferredRemoteRecordInput {
  std::string_view scope;
  std::string_view entity_type;
  std::string_view entity_uuid;
  std::optional<std::string_view> book_uuid;
  int64_t remote_version = 0;
  std::string_view payload_json;
};
Status park_deferred_remote_record(db::Connection& conn, const DeferredRemoteRecordInput& record,
                                   int64_t now);
Status delete_deferred_account_record(db::Connection& conn, std::string_view entity_type,
                                      std::string_view entity_uuid);

// The policy of the open conflicts the account records keep.
inline constexpr std::string_view kSameVersionConflict = "same_version_content_mismatch";

// The newer record wins; at the same version a deletion wins; otherwise
// equal records agree and different ones conflict.
enum class AccountRuleVerdict { kEqual, kLocalWins, kApplyRemote, kConflict };

template <class Entry>
int64_t account_record_version(const Entry& entry) {
  return std::max(entry.updated_at, entry.deleted_at.value_or(0));
}

namespace detail {
template <class Entry>
Result<nlohmann::json> entry_value(const Entry& entry, std::string_view label) {
  auto value = json::parse(json::write(entry));
  if (!value) return fail(std::move(value).error().context(std::string(label)));
  return std::move(*value);
}
}  // namespace detail

// Compares the two sides' JSON values as conflicts do; fails with
// "serialize left snapshot" or "serialize right snapshot".
template <class Entry>
Result<bool> account_entries_equal(const Entry& left, const Entry& right) {
  const auto l = BQ_TRY(detail::entry_value(left, "serialize left snapshot"));
  const auto r = BQ_TRY(detail::entry_value(right, "serialize right snapshot"));
  return json_values_equal(l, r);
}

// No local record: the remote one is applied.
template <class Entry>
Result<AccountRuleVerdict> decide_account_rule(const std::optional<Entry>& local,
                                               const Entry& remote) {
  if (!local) return AccountRuleVerdict::kApplyRemote;
  if (BQ_TRY(account_entries_equal(*local, remote))) return AccountRuleVerdict::kEqual;
  const int64_t l = account_record_version(*local);
  const int64_t r = account_record_version(remote);
  if (r < l) return AccountRuleVerdict::kLocalWins;
  if (r > l) return AccountRuleVerdict::kApplyRemote;
  if (local->deleted_at.has_value() != remote.deleted_at.has_value()) {
    return local->deleted_at ? AccountRuleVerdict::kLocalWins : AccountRuleVerdict::kApplyRemote;
  }
  return AccountRuleVerdict::kConflict;
}

// Keeps both sides of a same-version mismatch as an open conflict.
template <class Entry>
Status record_account_conflict(db::Connection& conn, std::string_view entity_type,
                               std::string_view entity_id, std::optional<std::string> book_uuid,
                               const Entry& local, const Entry& remote, int64_t now) {
  return record_open_conflict(conn, entity_type, entity_id, std::move(book_uuid),
                              json::write(local), json::write(remote), kSameVersionConflict, now);
}

}  // namespace bq::sync::local_state
