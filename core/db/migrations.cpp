#include "core/db/migrations.h"

namespace bq::db {

// The settings and data migrations arrive with the settings registry; until
// then a new database needs none of them.
Status migrate_legacy_settings(Connection&, bool) { return {}; }
Status fold_legacy_reader_theme_settings(Connection&) { return {}; }
Status apply_settings_registry(Connection&) { return {}; }
Status rebuild_legacy_sync_intents(Connection&) { return {}; }
Status run_data_migrations(Connection&, std::string_view) { return {}; }

}  // namespace bq::db
