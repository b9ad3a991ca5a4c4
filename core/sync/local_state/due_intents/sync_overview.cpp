/*
 * Answers the front end's questions about the state of cloud sync from the local database alone:
 * file counts by status, the last scan, a pending retry, and the cached overview of the remote
 * side. Both overviews first work out the selected provider from the settings and turn it into the
 * account key for their lookups. With no provider selected, the local overview leaves out the
 * retry status, while the remote one returns an error.
 */
#include "core/sync/local_state/due_intents/sync_overview.h"

#include <charconv>
#include <optional>
#include <string>

#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/state_store.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// For queries that give exactly one row, as COUNT without grouping does; the result of the step is
// not looked at beyond errors.
Result<int64_t> count(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  BQ_CHECK(stmt.step());
  return stmt.integer(0);
}

// A decimal integer with an optional sign and nothing else; none otherwise.
std::optional<int64_t> parse_whole_seconds(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so a plus is removed first. A second sign is
  // refused here, because "+-5" would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "12x" gives none, as does a number too large for 64
  // bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The selected provider and its account, as the settings hold them; none
// without a preset, an error for a preset text that names none.
struct SelectedProvider {
  domain::CloudSyncProviderPresetId preset;
  std::optional<std::string> account_id;
};

Result<std::optional<SelectedProvider>> selected_provider(db::Connection& conn) {
  const auto text = BQ_TRY(read_text_setting(conn, "cloud.sync.provider_preset"));
  // An empty setting counts as unset, not as an invalid preset.
  if (!text || text->empty()) return std::optional<SelectedProvider>();
  const auto preset = cloud_provider_preset_from_setting(*text);
  if (!preset) return fail("invalid cloud sync provider preset");
  // A preset this build cannot run counts as none selected.
  if (!domain::is_cloud_sync_provider_implemented(*text)) {
    return std::optional<SelectedProvider>();
  }
  auto account = BQ_TRY(read_sync_account_id(conn));
  return std::optional<SelectedProvider>(SelectedProvider{*preset, std::move(account)});
}

std::string account_key_of(const SelectedProvider& provider) {
  return cloud_account_key(
      provider.preset,
      provider.account_id ? std::optional<std::string_view>(*provider.account_id) : std::nullopt);
}

}  // namespace

Result<int64_t> count_cloud_book_files_with_status(db::Connection& conn, std::string_view status) {
  auto stmt = BQ_TRY(
      conn.prepare_cached("SELECT COUNT(*) FROM syncable_cloud_book_files WHERE status = ?1"));
  stmt.bind(1, status);
  BQ_CHECK(stmt.step());
  return stmt.integer(0);
}

Result<records::CloudSyncOverview> get_cloud_sync_overview_counts(db::Connection& conn) {
  records::CloudSyncOverview overview;
  overview.enabled = BQ_TRY(read_bool_setting(conn, "cloud.sync.enabled"));
  // Read even when sync is off, so an invalid preset fails the whole overview in that case too.
  const auto provider = BQ_TRY(selected_provider(conn));
  if (auto scan = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.last_scan_at"))) {
    // A stored value that is no whole number leaves the time unset instead of failing the
    // overview.
    overview.last_scan_at = parse_whole_seconds(*scan);
  }
  overview.pending_count = BQ_TRY(count_cloud_book_files_with_status(conn, "pending"));
  overview.uploading_count = BQ_TRY(count(
      conn,
      "SELECT COUNT(*) FROM syncable_cloud_book_files WHERE status IN ('uploading', 'submitted')"));
  overview.failed_count = BQ_TRY(count(
      conn,
      "SELECT COUNT(*) FROM syncable_cloud_book_files WHERE status IN ('failed', 'blocked')"));
  overview.uploaded_count = BQ_TRY(count_cloud_book_files_with_status(conn, "uploaded"));
  if (overview.enabled && provider) {
    // Several open intents may carry a retry status. The most recently updated one is shown, and
    // the id settles ties so that the answer stays the same between calls.
    auto stmt = BQ_TRY(conn.prepare_cached(
        "SELECT json_extract(evidence_json, '$.retry_status') FROM cloud_sync_intents WHERE "
        "account_key=?1 AND status IN ('pending', 'running') AND json_extract(evidence_json, "
        "'$.retry_status') IN ('upload_unconfirmed', 'retry_pending') ORDER BY updated_at DESC, "
        "id LIMIT 1"));
    stmt.bind(1, account_key_of(*provider));
    // With no such intent the status stays unset.
    if (BQ_TRY(stmt.step())) overview.retry_status = BQ_TRY(stmt.optional_text(0));
  }
  return overview;
}

Result<records::CloudSyncRemoteOverview> get_cloud_sync_remote_overview_core(db::Connection& conn) {
  const auto provider = BQ_TRY(selected_provider(conn));
  if (!provider) {
    return fail(
        Error(error_code::kCloudProviderNotSelected, "no storage is chosen for cloud sync"));
  }
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT overview_json FROM cloud_sync_remote_overview_cache WHERE account_key = ?1"));
  stmt.bind(1, trim_unicode_whitespace(account_key_of(*provider)));
  // No cached row, or a row with a null text, gives an empty overview rather than an error. Text
  // that is there goes through the parser, whose result is returned as it is.
  if (!BQ_TRY(stmt.step())) return records::CloudSyncRemoteOverview{};
  const auto stored = BQ_TRY(stmt.optional_text(0));
  if (!stored) return records::CloudSyncRemoteOverview{};
  return records::remote_overview_from_json(*stored);
}

}  // namespace bq::sync::local_state
