/*
 * Folds two old tiers of model settings into one set of rows and a map of per-feature overrides.
 * `migrate_llm_settings` checks the marker, opens a write transaction, checks it again and lets
 * `migrate_inside` do the copying. A non-empty fast value wins over the professional one field by
 * field, while a configured professional tier is also kept whole as the override of two features.
 * The overrides row doubles as the marker, so it is written after the target rows and needs a
 * stamp above 0. The old rows are read and left in place.
 */
#include "core/services/settings/llm_settings_migration.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/llm_config.h"

namespace bq::settings {

namespace {

constexpr std::string_view kOverridesKey = "llm.feature_overrides.v1";

// A missing row reads as an empty value with stamp 0, the same as one that was not set.
struct Row {
  std::string value;
  int64_t updated_at = 0;
};

struct Tier {
  Row base_url, api_key, model, anthropic_compatible;

  // The compatibility flag alone does not make a tier configured, though `latest` does count its
  // stamp.
  bool configured() const {
    return !base_url.value.empty() || !api_key.value.empty() || !model.value.empty();
  }
  int64_t latest() const {
    return std::max({base_url.updated_at, api_key.updated_at, model.updated_at,
                     anthropic_compatible.updated_at});
  }
};

Result<Row> read_row(db::Connection& conn, std::string_view key) {
  const auto row = BQ_TRY(db::read_setting_row(conn, key));
  if (!row) return Row{};
  return Row{row->value, row->updated_at};
}

Result<bool> migrated(db::Connection& conn) {
  const auto marker = BQ_TRY(db::read_setting_row(conn, kOverridesKey));
  return marker && marker->updated_at > 0;
}

Result<Tier> read_tier(const SettingsStore& store, std::string_view prefix) {
  const std::string p(prefix);
  Tier tier;
  tier.base_url = BQ_TRY(read_row(store.db, p + "base_url"));
  tier.api_key = BQ_TRY(read_row(store.db, p + "api_key"));
  // The row read above supplies the stamp; its value is replaced by the one the secret store
  // gives.
  tier.api_key.value = BQ_TRY(load_secret_setting_value(store, p + "api_key"));
  tier.model = BQ_TRY(read_row(store.db, p + "model"));
  tier.anthropic_compatible = BQ_TRY(read_row(store.db, p + "anthropic_compatible"));
  return tier;
}

// A target row the user has set keeps its value.
Result<bool> user_set(db::Connection& conn, std::string_view key) {
  const auto row = BQ_TRY(db::read_setting_row(conn, key));
  return row && row->updated_at > 0;
}

Status migrate_inside(const SettingsStore& store) {
  const Tier fast = BQ_TRY(read_tier(store, "llm.fast."));
  const Tier professional = BQ_TRY(read_tier(store, "llm.professional."));

  // Member pointers let one loop pick the same field from either tier.
  const std::array<std::pair<std::string_view, Row Tier::*>, 3> texts = {{
      {"llm.model.base_url", &Tier::base_url},
      {"llm.model.api_key", &Tier::api_key},
      {"llm.model.model", &Tier::model},
  }};
  for (const auto& [key, member] : texts) {
    if (BQ_TRY(user_set(store.db, key))) continue;
    // The choice is made for one field at a time: a fast tier with a base URL but no model gives
    // its URL, and the model comes from the professional tier, even if that is empty too.
    const Row& source =
        fast.configured() && !(fast.*member).value.empty() ? fast.*member : professional.*member;
    if (key == "llm.model.api_key") {
      BQ_CHECK(store_secret_setting_value(store, key, source.value, source.updated_at));
    } else {
      BQ_CHECK(db::upsert_setting_row(store.db, key, source.value, source.updated_at));
    }
  }

  if (!BQ_TRY(user_set(store.db, "llm.model.anthropic_compatible"))) {
    // The flag is taken from the fast tier only if that tier also has a base URL, so that it
    // follows the endpoint it belongs to.
    const bool from_fast = !fast.anthropic_compatible.value.empty() && !fast.base_url.value.empty();
    std::string value =
        from_fast ? fast.anthropic_compatible.value : professional.anthropic_compatible.value;
    if (value.empty()) value = "0";
    const bool stamp_from_fast = fast.configured() && !fast.anthropic_compatible.value.empty();
    const int64_t stamp = stamp_from_fast ? fast.anthropic_compatible.updated_at
                                          : professional.anthropic_compatible.updated_at;
    BQ_CHECK(db::upsert_setting_row(store.db, "llm.model.anthropic_compatible", value, stamp));
  }

  // Without a configured professional tier the map stays empty, but it is still stored below,
  // because the row is the marker.
  std::map<std::string, domain::LlmConfig> overrides;
  if (professional.configured()) {
    domain::LlmConfig config;
    config.base_url = professional.base_url.value;
    config.api_key = professional.api_key.value;
    config.model = professional.model.value;
    config.anthropic_compatible = professional.anthropic_compatible.value == "1";
    overrides["ask_book_answer"] = config;
    overrides["user_profile"] = config;
  }
  int64_t stamp = std::max(fast.latest(), professional.latest());
  // Keeps the marker above 0. If neither tier was ever set the latest stamp is 0 and becomes 1;
  // with stamps 7 and 12 it is 12. A marker of 0 would make the move run again on the next call.
  if (stamp < 2) stamp = 1;
  // The overrides text can contain an API key, so it goes through the secret store like the key
  // row.
  return store_secret_setting_value(store, kOverridesKey,
                                    domain::write_llm_feature_overrides(overrides), stamp);
}

}  // namespace

Status migrate_llm_settings(const SettingsStore& store) {
  if (BQ_TRY(migrated(store.db))) return {};
  // Takes the write lock before its first read: a transaction that reads
  // first and then writes cannot wait for another connection's write (SQLite
  // answers "database is locked" at once), so a user's saved setting would be
  // refused while an import holds the database.
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(store.db, db::TransactionKind::kImmediate));
  // Another writer may have finished it since the first look.
  if (BQ_TRY(migrated(store.db))) return tx.commit();
  BQ_CHECK(migrate_inside(store));
  return tx.commit();
}

}  // namespace bq::settings
