// Reading progress and statistics, the import and index job queues, settings,
// completed data migrations, user fonts, online catalogues, the account and
// the reading profile.
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// An index must come after its table, because CREATE INDEX fails on a table that does not exist;
// foreign keys to books and cloud_devices need no such order, since SQLite looks the parent up
// when rows are written. UNIQUE(session_uuid, local_date) gives a session that runs past midnight
// one slice per date. The index on sha256 covers live fonts only, so a tombstone frees its hash
// for a new import. book_reading_daily_stats and the job tables have no reference to books, so
// their rows outlive a deleted book, while tables with ON DELETE CASCADE lose theirs.
constexpr SchemaObject kObjects[] = {
    {"book_reading_positions", R"sql(CREATE TABLE IF NOT EXISTS book_reading_positions (
  book_uuid TEXT NOT NULL REFERENCES books(uuid) ON DELETE CASCADE,
  device_uuid TEXT NOT NULL REFERENCES cloud_devices(device_uuid),
  last_read_at INTEGER NOT NULL,
  last_cfi TEXT,
  last_href TEXT,
  last_chapter_label TEXT,
  last_percentage REAL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  source TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  PRIMARY KEY(book_uuid, device_uuid)
))sql"},
    {"idx_book_reading_positions_book_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_reading_positions_book_updated ON "
     "book_reading_positions(book_uuid, updated_at DESC)"},
    {"idx_book_reading_positions_device_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_reading_positions_device_updated ON "
     "book_reading_positions(device_uuid, updated_at DESC)"},
    {"book_reading_session_slices", R"sql(CREATE TABLE IF NOT EXISTS book_reading_session_slices (
  uuid TEXT PRIMARY KEY,
  session_uuid TEXT NOT NULL,
  book_uuid TEXT NOT NULL REFERENCES books(uuid) ON DELETE CASCADE,
  device_uuid TEXT NOT NULL,
  local_date TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  read_seconds INTEGER NOT NULL DEFAULT 0 CHECK(read_seconds >= 0),
  estimated_chars INTEGER NOT NULL DEFAULT 0 CHECK(estimated_chars >= 0),
  counts_as_session INTEGER NOT NULL DEFAULT 0 CHECK(counts_as_session >= 0),
  baseline_percentage REAL,
  max_percentage REAL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  locked_at INTEGER,
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER,
  UNIQUE(session_uuid, local_date)
))sql"},
    {"idx_book_reading_session_slices_book_date",
     "CREATE INDEX IF NOT EXISTS idx_book_reading_session_slices_book_date ON "
     "book_reading_session_slices(book_uuid, local_date, updated_at)"},
    {"idx_book_reading_session_slices_sync",
     "CREATE INDEX IF NOT EXISTS idx_book_reading_session_slices_sync ON "
     "book_reading_session_slices(sync_status, updated_at)"},
    {"book_reading_daily_stats", R"sql(CREATE TABLE IF NOT EXISTS book_reading_daily_stats (
  book_uuid TEXT NOT NULL,
  local_date TEXT NOT NULL,
  read_seconds INTEGER NOT NULL DEFAULT 0,
  estimated_chars INTEGER NOT NULL DEFAULT 0,
  session_count INTEGER NOT NULL DEFAULT 0,
  last_read_at INTEGER,
  max_percentage REAL,
  PRIMARY KEY(book_uuid, local_date)
))sql"},
    {"idx_book_reading_daily_date",
     "CREATE INDEX IF NOT EXISTS idx_book_reading_daily_date ON "
     "book_reading_daily_stats(local_date)"},
    {"book_tts_progress", R"sql(CREATE TABLE IF NOT EXISTS book_tts_progress (
  book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE,
  section_index INTEGER,
  locator TEXT,
  sentence_mark TEXT,
  sentence_text_hash TEXT,
  cleared INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT
))sql"},
    {"idx_book_tts_progress_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_tts_progress_updated ON book_tts_progress(updated_at "
     "DESC)"},
    {"book_import_jobs", R"sql(CREATE TABLE IF NOT EXISTS book_import_jobs (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL UNIQUE,
  source_kind TEXT NOT NULL,
  input_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  last_error TEXT,
  failure_code TEXT,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  queued_at INTEGER NOT NULL,
  queue_position INTEGER NOT NULL DEFAULT 0,
  claimed_at INTEGER,
  ingest_started_at INTEGER,
  indexing_started_at INTEGER,
  completed_at INTEGER,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_book_import_jobs_status_order",
     "CREATE INDEX IF NOT EXISTS idx_book_import_jobs_status_order ON book_import_jobs(status, "
     "queued_at, queue_position, updated_at)"},
    {"book_index_jobs", R"sql(CREATE TABLE IF NOT EXISTS book_index_jobs (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL UNIQUE,
  app_directory TEXT NOT NULL,
  work_kind TEXT NOT NULL DEFAULT 'book_index',
  status TEXT NOT NULL DEFAULT 'queued',
  last_error TEXT,
  failure_code TEXT,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 3,
  next_attempt_at INTEGER,
  queued_at INTEGER NOT NULL,
  queue_position INTEGER NOT NULL DEFAULT 0,
  claimed_at INTEGER,
  completed_at INTEGER,
  dismissed_at INTEGER,
  generation INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_book_index_jobs_position",
     "CREATE INDEX IF NOT EXISTS idx_book_index_jobs_position ON book_index_jobs(queue_position)"},
    {"idx_book_index_jobs_status_due_order",
     "CREATE INDEX IF NOT EXISTS idx_book_index_jobs_status_due_order ON book_index_jobs(status, "
     "next_attempt_at, queued_at, queue_position, updated_at)"},
    {"settings", R"sql(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
))sql"},
    {"synced_settings", R"sql(CREATE TABLE IF NOT EXISTS synced_settings (
  key TEXT PRIMARY KEY,
  updated_at INTEGER NOT NULL,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_synced_settings_sync",
     "CREATE INDEX IF NOT EXISTS idx_synced_settings_sync ON synced_settings(sync_status, "
     "updated_at)"},
    {"brindlequay_data_migrations", R"sql(CREATE TABLE IF NOT EXISTS brindlequay_data_migrations (
  migration_key TEXT PRIMARY KEY,
  completed_at INTEGER NOT NULL
))sql"},
    {"user_fonts", R"sql(CREATE TABLE IF NOT EXISTS user_fonts (
  uuid TEXT PRIMARY KEY,
  original_filename TEXT NOT NULL,
  stored_filename TEXT NOT NULL,
  display_name TEXT NOT NULL,
  file_extension TEXT NOT NULL,
  file_size INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL,
  post_script_names_json TEXT NOT NULL DEFAULT '[]',
  sha256 TEXT NOT NULL,
  file_id TEXT,
  cloud_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  file_sync_status TEXT NOT NULL DEFAULT 'pending',
  file_last_error TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"user_font_metadata", R"sql(CREATE TABLE IF NOT EXISTS user_font_metadata (
  font_uuid TEXT PRIMARY KEY REFERENCES user_fonts(uuid) ON DELETE CASCADE,
  sha256 TEXT NOT NULL,
  parser_version INTEGER NOT NULL,
  metadata_json TEXT NOT NULL
))sql"},
    {"idx_user_fonts_sha_active",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_user_fonts_sha_active ON user_fonts(sha256) WHERE "
     "deleted_at IS NULL"},
    {"idx_user_fonts_sync",
     "CREATE INDEX IF NOT EXISTS idx_user_fonts_sync ON user_fonts(sync_status, updated_at)"},
    {"idx_user_fonts_file_sync",
     "CREATE INDEX IF NOT EXISTS idx_user_fonts_file_sync ON user_fonts(file_sync_status, "
     "updated_at)"},
    {"online_library_sources", R"sql(CREATE TABLE IF NOT EXISTS online_library_sources (
  id TEXT PRIMARY KEY NOT NULL CHECK(length(trim(id)) > 0),
  name TEXT NOT NULL CHECK(length(trim(name)) > 0),
  provider TEXT NOT NULL CHECK(length(trim(provider)) > 0),
  catalog_url TEXT NOT NULL CHECK(length(trim(catalog_url)) > 0),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  sort_order INTEGER NOT NULL CHECK(sort_order >= 0)
))sql"},
    {"idx_online_library_sources_order",
     "CREATE INDEX IF NOT EXISTS idx_online_library_sources_order ON "
     "online_library_sources(sort_order, created_at, id)"},
    {"online_library_imports", R"sql(CREATE TABLE IF NOT EXISTS online_library_imports (
  source_id TEXT NOT NULL REFERENCES online_library_sources(id) ON DELETE CASCADE,
  entry_key TEXT NOT NULL,
  book_uuid TEXT NOT NULL,
  PRIMARY KEY(source_id, entry_key)
))sql"},
    {"user_accounts", R"sql(CREATE TABLE IF NOT EXISTS user_accounts (
  account_uuid TEXT PRIMARY KEY,
  username TEXT,
  avatar TEXT,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  locked_at INTEGER,
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_user_accounts_sync",
     "CREATE INDEX IF NOT EXISTS idx_user_accounts_sync ON user_accounts(sync_status, updated_at)"},
    {"user_ai_profile_snapshots", R"sql(CREATE TABLE IF NOT EXISTS user_ai_profile_snapshots (
  profile_key TEXT PRIMARY KEY,
  summary_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  model TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_user_ai_profile_snapshots_input",
     "CREATE INDEX IF NOT EXISTS idx_user_ai_profile_snapshots_input ON "
     "user_ai_profile_snapshots(input_hash)"},
    {"idx_user_ai_profile_snapshots_sync",
     "CREATE INDEX IF NOT EXISTS idx_user_ai_profile_snapshots_sync ON "
     "user_ai_profile_snapshots(sync_status, updated_at)"},
    {"user_profile_snapshots", R"sql(CREATE TABLE IF NOT EXISTS user_profile_snapshots (
  profile_key TEXT PRIMARY KEY,
  summary_json TEXT NOT NULL,
  index_score INTEGER NOT NULL,
  status TEXT NOT NULL,
  effective_weight REAL NOT NULL,
  evidence_count INTEGER NOT NULL,
  book_count INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  model TEXT
))sql"},
    {"user_profile_evidence", R"sql(CREATE TABLE IF NOT EXISTS user_profile_evidence (
  uuid TEXT PRIMARY KEY,
  source_type TEXT NOT NULL,
  source_id TEXT NOT NULL UNIQUE,
  book_uuid TEXT,
  occurred_at INTEGER NOT NULL,
  captured_at INTEGER NOT NULL,
  text_snapshot TEXT NOT NULL DEFAULT '',
  metadata_json TEXT NOT NULL DEFAULT '{}',
  base_weight REAL NOT NULL,
  half_life_days REAL NOT NULL,
  active BOOLEAN NOT NULL DEFAULT 1
))sql"},
    {"idx_user_profile_evidence_active",
     "CREATE INDEX IF NOT EXISTS idx_user_profile_evidence_active ON user_profile_evidence(active, "
     "source_type, occurred_at)"},
    {"idx_user_profile_evidence_book",
     "CREATE INDEX IF NOT EXISTS idx_user_profile_evidence_book ON "
     "user_profile_evidence(book_uuid, "
     "active)"},
    {"user_profile_analysis_state", R"sql(CREATE TABLE IF NOT EXISTS user_profile_analysis_state (
  analysis_key TEXT PRIMARY KEY,
  last_success_at INTEGER,
  last_attempt_at INTEGER,
  last_input_hash TEXT,
  last_model TEXT,
  failure_count INTEGER NOT NULL DEFAULT 0,
  next_retry_at INTEGER,
  last_error TEXT
))sql"},
};

}  // namespace

// The span points into an array with static storage, so a caller may hold it for the life of the
// program without copying. Array order is not the whole order of creation: the bootstrap test that
// stops at book_bookmarks finds online_library_sources present and settings absent, although
// settings stands first here. Because the statements say IF NOT EXISTS, an edited definition does
// not reach a database that already has the object; a new column also needs an entry in
// column_migrations(). The name in an entry repeats the one in its SQL, so change both together.
std::span<const SchemaObject> reading_schema_objects() { return kObjects; }

}  // namespace bq::db
