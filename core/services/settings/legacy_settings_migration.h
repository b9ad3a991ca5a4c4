// Values an older front end kept in its own storage, stored under four keys
// the user has not set on this device yet, followed by the projection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/services/settings/settings_service.h"

namespace bq::settings {

struct LegacySettingCandidate {
  std::string key;
  std::string source;
  std::optional<std::string> raw_value;
};
BQ_JSON_RECORD(LegacySettingCandidate, "LegacySettingCandidate",
               field("key", &LegacySettingCandidate::key),
               field("source", &LegacySettingCandidate::source),
               field("raw_value", &LegacySettingCandidate::raw_value))

// The `home.cards.v1` text for a legacy value in the form of its source
// ("desktop", "ios…" or "android…"); the registry default when it cannot be
// read in that form.
std::string legacy_home_cards_value(std::string_view source, std::string_view raw);

// Runs in one transaction; the batch names every key that was written.
Result<std::pair<SettingsProjection, domain::CoreDomainChangeBatch>> migrate_legacy_settings(
    const SettingsStore& store, const std::vector<LegacySettingCandidate>& candidates, int64_t now);

}  // namespace bq::settings
