/*
 * Keeps two kinds of resume point in the sync database: numeric watermarks stored as text under
 * `cloud.pull.` keys, and cursors stored per account key and prefix. Saving or loading a cursor
 * first runs the one-time migration, then turns the scope into a prefix, then touches the row. The
 * account prefix carries a hash of what the account projection contains, so a changed projection
 * leads to another row and the earlier cursor is no longer found. Watermark calls do not run the
 * migration themselves, although it deletes five of the watermarks.
 */
#include "core/sync/local_state/pull_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/domain/settings_registry.h"
#include "core/sync/local_state/state_store.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Names the migration in its marker row. Under a different value the migration would run again and
// delete the cursors saved since.
constexpr std::string_view kMigrationKey = "provider-publication-cursors-v1";

std::string pull_key(std::string_view scope_name) {
  return fmt::format("cloud.pull.{}", trim_unicode_whitespace(scope_name));
}

// `from_chars` accepts no leading plus sign, so one is removed first. It stops at the first
// character it cannot use, so the check of `end` is what rejects "12a", which would otherwise read
// as 12. A number too large for 64 bits is rejected through `ec`.
std::optional<int64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.front() == '-' && text.size() == 1) return std::nullopt;
  return value;
}

// The marker is written last, inside the caller's savepoint, so it is only kept together with the
// deletions. Cursors whose prefix lies outside `pull/` stay.
Status run_migration_steps(db::Connection& conn) {
  BQ_CHECK(
      conn.exec("DELETE FROM cloud_sync_state WHERE key IN ('cloud.pull.account.updated_at', "
                "'cloud.pull.structured.updated_at', 'cloud.pull.notes.updated_at', "
                "'cloud.pull.ask_book.updated_at', 'cloud.pull.catalog.updated_at')"));
  BQ_CHECK(conn.exec("DELETE FROM cloud_sync_provider_delta_cursors WHERE prefix LIKE 'pull/%'"));
  auto marker =
      BQ_TRY(conn.prepare("INSERT INTO brindlequay_data_migrations (migration_key, completed_at) "
                          "VALUES (?1, CAST(strftime('%s', 'now') AS INTEGER))"));
  marker.bind(1, kMigrationKey);
  return marker.run();
}

}  // namespace

Result<int64_t> get_pull_state(db::Connection& conn, std::string_view scope_name) {
  auto value = BQ_TRY(get_cloud_sync_state_value(conn, pull_key(scope_name)));
  if (!value) return int64_t{0};
  return parse_decimal(*value).value_or(0);
}

Status set_pull_state(db::Connection& conn, std::string_view scope_name, int64_t value) {
  // An unreadable stored value reads as 0 and is then replaced: with "12a" stored, setting 5
  // writes 5 and setting -5 writes 0.
  const int64_t current = BQ_TRY(get_pull_state(conn, scope_name));
  return put_cloud_sync_state_value(conn, pull_key(scope_name),
                                    std::to_string(std::max(current, value)));
}

std::string account_projection_fingerprint() {
  // These version strings are hashed along with the setting keys, so changing one of them, or
  // adding a setting, gives the account scope a new prefix.
  std::vector<std::string> members{"account-projection/v2",
                                   "dynamic-setting/cloud.device_kind.*/v1"};
  for (std::string_view key : domain::list_structured_setting_keys()) {
    members.push_back(fmt::format("setting/{}", key));
  }
  // Sorting keeps the digest independent of the order in which the registry lists its keys.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  Sha256 digest;
  for (const std::string& member : members) {
    uint8_t length[8];
    uint64_t n = member.size();
    // Filled from the last byte backwards: a length of 300 ends in 0x01 0x2C. Without the lengths,
    // the members "ab", "c" and "a", "bc" would feed the digest the same bytes.
    for (int i = 7; i >= 0; --i, n >>= 8) length[i] = static_cast<uint8_t>(n & 0xFF);
    digest.update(std::span<const uint8_t>(length, 8));
    digest.update(member);
  }
  return digest.finish_hex();
}

Result<ProviderPullScope> provider_pull_scope(std::string_view account_key,
                                              std::string_view scope) {
  const std::string_view account = trim_unicode_whitespace(account_key);
  if (account.empty()) return fail(Error(error_code::kAccountKeyRequired, "account_key_required"));
  const std::string_view name = trim_unicode_whitespace(scope);
  // A slash cannot pass, so a scope name cannot add a segment to the prefix: "ask_book" is
  // accepted, "ask-book" is not.
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!valid)
    return fail(Error(error_code::kProviderPullScopeInvalid, "provider_pull_scope_invalid"));
  if (name == "account") {
    return ProviderPullScope{std::string(account),
                             fmt::format("pull/v2/account/{}", account_projection_fingerprint())};
  }
  return ProviderPullScope{std::string(account), fmt::format("pull/v1/{}", name)};
}

Status migrate_provider_publication_cursors(db::Connection& conn) {
  const auto done = BQ_TRY(db::query_optional(
      conn, "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key = ?1)",
      &db::Statement::boolean, kMigrationKey));
  if (done.value_or(false)) return {};
  auto savepoint = BQ_TRY(db::Savepoint::begin(conn, "migrate_provider_publication_cursors"));
  // Undoes the deletions as well; with no marker stored, the next call tries the whole migration
  // again. The caller gets the error of the failed step, not that of the rollback.
  if (auto status = run_migration_steps(conn); !status) {
    (void)savepoint.rollback();
    return status;
  }
  return savepoint.release();
}

Status save_provider_delta_cursor(db::Connection& conn, std::string_view account_key,
                                  std::string_view scope, std::optional<std::string_view> cursor,
                                  int64_t now) {
  // Must come before the write: run afterwards, the migration would delete the new cursor too,
  // because its prefix begins with `pull/`.
  BQ_CHECK(migrate_provider_publication_cursors(conn));
  const ProviderPullScope pull = BQ_TRY(provider_pull_scope(account_key, scope));
  if (trim_unicode_whitespace(scope) == "account") {
    // The two patterns match a version's account prefix with or without a fingerprint, but not
    // `pull/v1/accounting`. The row under the current prefix is spared here and is updated or
    // removed below.
    auto older = BQ_TRY(conn.prepare(
        "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 AND prefix != ?2 "
        "AND (prefix GLOB 'pull/v[0-9]*/account' OR prefix GLOB 'pull/v[0-9]*/account/*')"));
    older.bind_all(pull.account_key, pull.prefix);
    BQ_CHECK(older.run());
  }
  const std::string_view kept = cursor ? trim_unicode_whitespace(*cursor) : std::string_view();
  if (!kept.empty()) {
    auto upsert = BQ_TRY(
        conn.prepare("INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, "
                     "snapshot_generation, updated_at) VALUES(?1, ?2, ?3, -1, ?4) "
                     "ON CONFLICT(account_key, prefix) DO UPDATE SET cursor = excluded.cursor, "
                     "snapshot_generation = -1, updated_at = excluded.updated_at"));
    upsert.bind_all(pull.account_key, pull.prefix, kept, now);
    return upsert.run();
  }
  auto remove = BQ_TRY(conn.prepare(
      "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 AND prefix = ?2"));
  remove.bind_all(pull.account_key, pull.prefix);
  return remove.run();
}

Result<std::optional<std::string>> load_provider_delta_cursor(db::Connection& conn,
                                                              std::string_view account_key,
                                                              std::string_view scope) {
  // Run first here as well, so that a cursor from before the migration is not handed out as a
  // place to resume.
  BQ_CHECK(migrate_provider_publication_cursors(conn));
  const ProviderPullScope pull = BQ_TRY(provider_pull_scope(account_key, scope));
  return db::query_optional<std::string>(
      conn,
      "SELECT cursor FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 AND prefix = ?2",
      &db::Statement::text, pull.account_key, pull.prefix);
}

}  // namespace bq::sync::local_state
