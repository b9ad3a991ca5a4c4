// The settings folds and keyed one-time data migrations that the schema
// bootstrap runs at every start.
#pragma once

#include <string_view>

#include "core/db/connection.h"

namespace bq::db {

// Derives `app.open_on_launch` (only when the database already had a
// `settings` table before this start), `cloud.local_books.import_sync_mode`,
// `app.title_font` and `app.book_content_font` from their legacy keys.
Status migrate_legacy_settings(Connection& conn, bool had_settings_table);

// Folds `reader.allow_javascript` and then `reader.disable_double_column` into
// the stored global reader theme.
Status fold_legacy_reader_theme_settings(Connection& conn);

// Gives every registry key its default row when missing and normalises every
// stored value.
Status apply_settings_registry(Connection& conn);

// Rebuilds `cloud_sync_intents` while it still has legacy columns.
Status rebuild_legacy_sync_intents(Connection& conn);

// Runs the keyed one-time data migrations in order, each inside its own
// savepoint and recorded in `brindlequay_data_migrations`.
Status run_data_migrations(Connection& conn, std::string_view device_uuid);

}  // namespace bq::db
