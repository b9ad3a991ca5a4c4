// The one-time move of the two old model tiers (`llm.fast.`, `llm.professional.`)
// to the one model configuration (`llm.model.`) and the per-feature overrides.
// Its marker is the `llm.feature_overrides.v1` row having `updated_at` > 0.
#pragma once

#include "core/services/settings/settings_store.h"

namespace bq::settings {

// Runs in its own write transaction, or in a savepoint inside a transaction
// the caller opened.
// Rows are read and written directly (never through `read_setting`), and
// the copied rows keep the `updated_at` of their sources.
Status migrate_llm_settings(const SettingsStore& store);

}  // namespace bq::settings
