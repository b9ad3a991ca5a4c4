// The maintenance debts of the state store: a writer's garbage-collection
// paths, the account's content garbage-collection candidates and the
// checkpoint debts, each announced to the scheduler as a sync intent.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/json/text_format.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/maintenance_debt.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::sync::engine {
namespace {

using local_state::run_bound;
using local_state::saturating_add;
using ContentCandidates = std::map<std::string, CloudFileBackedV3ContentGcCandidate>;

constexpr std::string_view kV3Root = "Brindlequay/v3/";
// The trimmed writer id follows the colon, which gives each writer a debt row of its own within
// the account.
constexpr std::string_view kGcDebtPrefix = "file_backed_v3_gc:";
// Holds no writer id, so all writers of the account share this one row.
constexpr std::string_view kContentGcDebt = "file_backed_v3_content_gc";
constexpr int64_t kGcTargetSeconds = 3600;
constexpr int64_t kGcDeadlineSeconds = 86400;
// Counts from the moment the intent is recorded, independently of the target and deadline stored
// in the debt row.
constexpr int64_t kGcIntentDelaySeconds = 60;
// Seven days, added to the latest eligible time among the candidates to give the row's deadline.
constexpr int64_t kContentGcGraceSeconds = 604800;

// Builds the row key that recording, listing, removing and scheduling share. Because of the
// trimming, " w1 " and "w1" both address "file_backed_v3_gc:w1". A blank id fails here, before it
// could create a row that belongs to no writer.
Result<std::string> gc_debt_kind(std::string_view writer_id) {
  const std::string_view writer = trim_unicode_whitespace(writer_id);
  if (writer.empty()) return fail("writer_id is required for v3 gc debt");
  return std::string(kGcDebtPrefix) + std::string(writer);
}

// Takes the scope's JSON form and cuts off the first and last characters, the quotes. This relies
// on a scope being written as a plain JSON string: a quoted x is three characters long, and
// substr(1, 1) leaves x.
std::string scope_text(CloudSyncScope scope) {
  const std::string quoted = json::write(scope);
  return quoted.substr(1, quoted.size() - 2);
}

// The cursor column holds the entire set of outstanding items for the debt kind, not a position in
// a list.
Result<std::optional<std::string>> debt_cursor(db::Connection& conn, std::string_view account_key,
                                               std::string_view kind) {
  return db::query_optional<std::string>(
      conn,
      "SELECT cursor_json FROM cloud_sync_maintenance_debt WHERE account_key = ?1 AND "
      "debt_kind = ?2",
      &db::Statement::text, account_key, kind);
}

// A missing row means no debt and gives an empty list. Text that does not decode is an error
// rather than an empty list; otherwise record_gc_paths would overwrite the stored paths with just
// the new ones.
Result<std::vector<std::string>> load_gc_cursor(db::Connection& conn, std::string_view account_key,
                                                std::string_view kind) {
  const auto cursor = BQ_TRY(debt_cursor(conn, account_key, kind));
  if (!cursor) return std::vector<std::string>();
  auto paths = json::read_text<std::vector<std::string>>(*cursor);
  if (!paths) return fail(std::move(paths).error().context("decode v3 gc maintenance cursor"));
  return std::move(*paths);
}

Result<ContentCandidates> load_content_gc_candidates(db::Connection& conn,
                                                     std::string_view account_key) {
  const auto cursor = BQ_TRY(debt_cursor(conn, account_key, kContentGcDebt));
  ContentCandidates out;
  if (!cursor) return out;
  // Gives the three ways of failing below the same context, so that a caller sees which cursor was
  // unreadable.
  const auto decode_error = [](Error e) {
    return fail(std::move(e).context("decode v3 content gc maintenance cursor"));
  };
  auto parsed = json::parse(*cursor);
  if (!parsed) return decode_error(std::move(parsed).error());
  // Iterating over a JSON array with items() would yield its indexes as keys, so "0" and "1" would
  // pass for paths. Anything but an object is refused first.
  if (!parsed->is_object()) {
    return decode_error(
        Error("invalid type: expected a map of CloudFileBackedV3ContentGcCandidate"));
  }
  // The object's key becomes the map key, and the map orders the candidates by path. The listing
  // and the rewritten cursor both depend on that order.
  for (const auto& [path, value] : parsed->items()) {
    auto candidate = json::read_value<CloudFileBackedV3ContentGcCandidate>(value);
    if (!candidate) return decode_error(std::move(candidate).error());
    out.emplace(path, std::move(*candidate));
  }
  return out;
}

// Writes the object that load_content_gc_candidates reads back, with the path as key. The map's
// order makes the text the same for the same candidates, however they were added.
std::string content_gc_cursor_json(const ContentCandidates& candidates) {
  std::string out = "{";
  bool first = true;
  for (const auto& [path, candidate] : candidates) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, path);
    out += ':';
    out += json::write(candidate);
  }
  out += '}';
  return out;
}

std::string debt_units_evidence(size_t units) {
  // Doubled braces are fmt's escape for literal ones: 3 units give {"debt_units":3}.
  return fmt::format("{{\"debt_units\":{}}}", units);
}

// Works on the caller's connection. Called from record_gc_paths it is part of that open
// transaction, so debt and intent are committed together.
Status record_gc_intent(db::Connection& conn, std::string_view account_key,
                        std::string_view writer_id, size_t units, int64_t now) {
  local_state::CloudSyncIntentRequest intent;
  intent.account_key = std::string(account_key);
  intent.scopes = {"maintenance"};
  intent.earliest_at = saturating_add(now, kGcIntentDelaySeconds);
  // Trimmed like the debt kind, so one writer yields one key regardless of surrounding whitespace,
  // and different writers do not share an intent key.
  intent.coalesce_key = "maintenance-gc:" + std::string(trim_unicode_whitespace(writer_id));
  intent.reason = "maintenance_gc";
  intent.evidence_json = debt_units_evidence(units);
  BQ_CHECK(local_state::upsert_cloud_sync_intent(conn, intent, now));
  return {};
}

// An empty map would give the largest int64 as the time. The callers rule that out by handling an
// empty set before they get here.
int64_t earliest_eligible(const ContentCandidates& candidates) {
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (const auto& [path, candidate] : candidates) {
    earliest = std::min(earliest, candidate.eligible_at);
  }
  return earliest;
}

Status record_content_gc_intent(db::Connection& conn, std::string_view account_key,
                                const ContentCandidates& candidates, int64_t now) {
  local_state::CloudSyncIntentRequest intent;
  intent.account_key = std::string(account_key);
  intent.scopes = {"maintenance"};
  for (const auto& [path, candidate] : candidates) intent.entity_keys.push_back(path);
  // No delay is added, unlike for the path collection: candidates eligible at 500 and 900 give
  // 500, even if that is already past.
  intent.earliest_at = earliest_eligible(candidates);
  intent.coalesce_key = "maintenance-content-gc";
  intent.reason = "content_gc";
  intent.evidence_json = debt_units_evidence(candidates.size());
  BQ_CHECK(local_state::upsert_cloud_sync_intent(conn, intent, now));
  return {};
}

// Compares text only and resolves nothing. "Brindlequay/v3/a/../b" and "Brindlequay/v3/.." are
// refused because they could lead out of the root, while "Brindlequay/v3/a..b" passes, since its
// dots are part of a name.
bool collectable_path(std::string_view path) {
  return path.starts_with(kV3Root) && path.find("/../") == std::string_view::npos &&
         !path.ends_with("/..");
}

}  // namespace

Status FileBackedV3StateStore::record_gc_paths(std::string_view writer_id,
                                               const std::vector<std::string>& paths, int64_t now) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    const std::string_view trimmed = trim_unicode_whitespace(path);
    // A path that does not qualify is skipped without an error, whereas add_publication_claim
    // fails the whole call for one.
    if (collectable_path(trimmed)) kept.emplace_back(trimmed);
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // Comes before the writer id is looked at, so a call with nothing to record succeeds even with a
  // blank id.
  if (kept.empty()) return {};
  const std::string kind = BQ_TRY(gc_debt_kind(writer_id));
  return with_connection([&](db::Connection& conn) -> Status {
    // Covers the read, the merge and the write. If another connection could write in between, the
    // paths it added would be lost when the merged list replaces the column.
    auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    std::vector<std::string> united = BQ_TRY(load_gc_cursor(conn, account_key_, kind));
    united.insert(united.end(), kept.begin(), kept.end());
    // Merging can repeat a path that is already owed. Sorting makes duplicates adjacent for
    // unique, and it also gives list_gc_paths its ascending order, since that method does not
    // sort.
    std::sort(united.begin(), united.end());
    united.erase(std::unique(united.begin(), united.end()), united.end());
    // MIN keeps the earliest times. Paths first recorded at 1000 give target 4600 and deadline
    // 87400; more paths at 2000 would give 5600 and 88400, and the row stays at 4600 and 87400.
    // New paths thus cannot postpone old ones.
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, "
                       "cursor_json, debt_units, target_at, deadline_at, updated_at) VALUES(?1, "
                       "?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_key, debt_kind) DO UPDATE SET "
                       "cursor_json = excluded.cursor_json, debt_units = excluded.debt_units, "
                       "target_at = MIN(target_at, excluded.target_at), deadline_at = "
                       "MIN(deadline_at, excluded.deadline_at), updated_at = excluded.updated_at",
                       account_key_, kind, json::write(united), static_cast<int64_t>(united.size()),
                       saturating_add(now, kGcTargetSeconds),
                       saturating_add(now, kGcDeadlineSeconds), now));
    BQ_CHECK(record_gc_intent(conn, account_key_, writer_id, united.size(), now));
    return txn.commit();
  });
}

Result<std::vector<std::string>> FileBackedV3StateStore::list_gc_paths(std::string_view writer_id,
                                                                       uint64_t limit) {
  return with_connection([&](db::Connection& conn) -> Result<std::vector<std::string>> {
    const std::string kind = BQ_TRY(gc_debt_kind(writer_id));
    std::vector<std::string> paths = BQ_TRY(load_gc_cursor(conn, account_key_, kind));
    // A limit of 0 is treated as 1, so outstanding debt always yields at least one path. Listing
    // removes nothing: the same paths come back until remove_gc_path takes them out.
    const uint64_t count = std::max<uint64_t>(limit, 1);
    if (paths.size() > count) paths.resize(count);
    return paths;
  });
}

Status FileBackedV3StateStore::remove_gc_path(std::string_view writer_id, std::string_view path,
                                              int64_t now) {
  const std::string kind = BQ_TRY(gc_debt_kind(writer_id));
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    std::vector<std::string> paths = BQ_TRY(load_gc_cursor(conn, account_key_, kind));
    // Matches the exact text without trimming. A path that is not in the list leaves it as it was,
    // and the call still succeeds.
    std::erase(paths, path);
    // The row goes with its last path, so the next recorded path starts with fresh target and
    // deadline times instead of inheriting old ones.
    if (paths.empty()) {
      BQ_CHECK(run_bound(
          conn, "DELETE FROM cloud_sync_maintenance_debt WHERE account_key = ?1 AND debt_kind = ?2",
          account_key_, kind));
    } else {
      // target_at and deadline_at are left out on purpose of this update: the remaining paths stay
      // due when they were before.
      BQ_CHECK(run_bound(conn,
                         "UPDATE cloud_sync_maintenance_debt SET cursor_json = ?3, debt_units = "
                         "?4, updated_at = ?5 WHERE account_key = ?1 AND debt_kind = ?2",
                         account_key_, kind, json::write(paths), static_cast<int64_t>(paths.size()),
                         now));
    }
    return txn.commit();
  });
}

// Only reads the debt row and records the intent again, with its earliest time counted from the
// new now. Without debt it succeeds and announces nothing.
Status FileBackedV3StateStore::schedule_gc_maintenance(std::string_view writer_id, int64_t now) {
  const std::string kind = BQ_TRY(gc_debt_kind(writer_id));
  return with_connection([&](db::Connection& conn) -> Status {
    const std::vector<std::string> paths = BQ_TRY(load_gc_cursor(conn, account_key_, kind));
    if (paths.empty()) return {};
    return record_gc_intent(conn, account_key_, writer_id, paths.size(), now);
  });
}

Status FileBackedV3StateStore::record_checkpoint_debt(std::string_view writer_id,
                                                      CloudSyncScope scope,
                                                      std::string_view fingerprint, int64_t now) {
  return with_connection([&](db::Connection& conn) {
    return local_state::schedule_checkpoint_debt(conn, account_key_, writer_id, scope_text(scope),
                                                 fingerprint, now);
  });
}

Status FileBackedV3StateStore::resolve_checkpoint_debt(
    std::string_view writer_id, std::optional<CloudSyncScope> scope,
    std::optional<std::string_view> blocked_reason, int64_t now) {
  // An absent scope stays absent instead of becoming an empty name, so the callee can tell "no
  // scope given" from a named one.
  std::optional<std::string> scope_name;
  if (scope) scope_name = scope_text(*scope);
  return with_connection([&](db::Connection& conn) {
    return local_state::settle_checkpoint_debt(conn, account_key_, writer_id, scope_name,
                                               blocked_reason, now);
  });
}

Result<bool> FileBackedV3StateStore::checkpoint_debt_blocked(std::string_view writer_id,
                                                             CloudSyncScope scope,
                                                             std::string_view fingerprint) {
  return with_connection([&](db::Connection& conn) {
    return local_state::is_checkpoint_debt_blocked(conn, account_key_, writer_id, scope_text(scope),
                                                   fingerprint);
  });
}

Status FileBackedV3StateStore::record_content_gc_candidates(
    const std::vector<CloudFileBackedV3ContentGcCandidate>& candidates, int64_t now) {
  // The filter runs before the lock is taken, and when it leaves nothing the stored row is not
  // touched.
  const std::vector<CloudFileBackedV3ContentGcCandidate> kept =
      log::objects::v3_content_gc_candidates(candidates);
  if (kept.empty()) return {};
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    // Loaded inside the transaction so that the merge below starts from the current set. emplace
    // does nothing for a path already present: one stored as eligible at 500 and offered again
    // with 900 keeps 500.
    ContentCandidates stored = BQ_TRY(load_content_gc_candidates(conn, account_key_));
    // The first marking of an object stays.
    for (const auto& candidate : kept) stored.emplace(candidate.path, candidate);
    int64_t latest = std::numeric_limits<int64_t>::min();
    for (const auto& [path, candidate] : stored) latest = std::max(latest, candidate.eligible_at);
    // Both times are computed anew from the merged set, so no MIN is needed as for the path debt.
    // Candidates eligible at 500 and 900 give target 500 and deadline 900 + 604800 = 605700.
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, "
                       "cursor_json, debt_units, target_at, deadline_at, updated_at) VALUES(?1, "
                       "?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_key, debt_kind) DO UPDATE SET "
                       "cursor_json = excluded.cursor_json, debt_units = excluded.debt_units, "
                       "target_at = excluded.target_at, deadline_at = excluded.deadline_at, "
                       "updated_at = excluded.updated_at",
                       account_key_, kContentGcDebt, content_gc_cursor_json(stored),
                       static_cast<int64_t>(stored.size()), earliest_eligible(stored),
                       saturating_add(latest, kContentGcGraceSeconds), now));
    BQ_CHECK(record_content_gc_intent(conn, account_key_, stored, now));
    return txn.commit();
  });
}

Result<std::vector<CloudFileBackedV3ContentGcCandidate>>
FileBackedV3StateStore::list_due_content_gc_candidates(uint64_t limit, int64_t now) {
  return with_connection(
      [&](db::Connection& conn) -> Result<std::vector<CloudFileBackedV3ContentGcCandidate>> {
        const ContentCandidates stored = BQ_TRY(load_content_gc_candidates(conn, account_key_));
        const uint64_t count = std::max<uint64_t>(limit, 1);
        std::vector<CloudFileBackedV3ContentGcCandidate> due;
        for (const auto& [path, candidate] : stored) {
          // Only candidates that are due count towards the limit. With now 600, limit 2 and
          // eligible times 500, 900 and 550 in path order, the first and third are returned. A
          // time equal to now is due.
          if (due.size() >= count) break;
          if (candidate.eligible_at <= now) due.push_back(candidate);
        }
        return due;
      });
}

Status FileBackedV3StateStore::remove_content_gc_candidate(std::string_view path, int64_t now) {
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    ContentCandidates stored = BQ_TRY(load_content_gc_candidates(conn, account_key_));
    stored.erase(std::string(path));
    if (stored.empty()) {
      BQ_CHECK(run_bound(
          conn, "DELETE FROM cloud_sync_maintenance_debt WHERE account_key = ?1 AND debt_kind = ?2",
          account_key_, kContentGcDebt));
    } else {
      // The removed candidate may have been the earliest, so the target is computed again:
      // removing the one at 500 from 500 and 900 moves it to 900. The deadline keeps its stored
      // value.
      BQ_CHECK(run_bound(conn,
                         "UPDATE cloud_sync_maintenance_debt SET cursor_json = ?3, debt_units = "
                         "?4, target_at = ?5, updated_at = ?6 WHERE account_key = ?1 AND "
                         "debt_kind = ?2",
                         account_key_, kContentGcDebt, content_gc_cursor_json(stored),
                         static_cast<int64_t>(stored.size()), earliest_eligible(stored), now));
    }
    return txn.commit();
  });
}

Status FileBackedV3StateStore::schedule_content_gc_maintenance(int64_t now) {
  return with_connection([&](db::Connection& conn) -> Status {
    const ContentCandidates stored = BQ_TRY(load_content_gc_candidates(conn, account_key_));
    // Returning here also keeps earliest_eligible from being asked about an empty set, which would
    // put the intent at the largest int64.
    if (stored.empty()) return {};
    return record_content_gc_intent(conn, account_key_, stored, now);
  });
}

}  // namespace bq::sync::engine
