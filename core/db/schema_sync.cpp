// The local bookkeeping of synchronisation: devices, book-file and cover
// uploads, state, logs, queues, buffers, intents, leases, provider state,
// remote snapshots and commits, claims, maintenance debt and visibility repair.
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// Indexes must follow their tables here. The partial unique indexes hold only for the status words
// they spell out: a queued or running item blocks another with the same entity, operation and
// direction, whereas one with status 'done' does not, and a single pending intent is allowed per
// account_key and coalesce_key. Renaming such a status in the code that writes it would silently
// take its rows out of the rule. cloud_sync_icloud_outbox declares no key, so it accepts identical
// rows. book_reading_positions refers to cloud_devices without a delete action, so a device that
// is still named there cannot be deleted.
constexpr SchemaObject kObjects[] = {
    {"cloud_devices", R"sql(CREATE TABLE IF NOT EXISTS cloud_devices (
  device_uuid TEXT PRIMARY KEY,
  device_name TEXT NOT NULL,
  platform TEXT,
  model TEXT,
  app_version TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  locked_at INTEGER,
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_cloud_devices_updated",
     "CREATE INDEX IF NOT EXISTS idx_cloud_devices_updated ON cloud_devices(updated_at DESC)"},
    {"idx_cloud_devices_last_seen",
     "CREATE INDEX IF NOT EXISTS idx_cloud_devices_last_seen ON cloud_devices(last_seen_at DESC)"},
    {"idx_cloud_devices_sync",
     "CREATE INDEX IF NOT EXISTS idx_cloud_devices_sync ON cloud_devices(sync_status, updated_at)"},
    {"cloud_book_cover_receipts", R"sql(CREATE TABLE IF NOT EXISTS cloud_book_cover_receipts (
  account_key TEXT NOT NULL,
  book_uuid TEXT NOT NULL REFERENCES books(uuid) ON DELETE CASCADE,
  published_json TEXT,
  submitted_json TEXT,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  pending INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY(account_key, book_uuid)
))sql"},
    {"idx_cloud_cover_pending",
     "CREATE INDEX IF NOT EXISTS idx_cloud_cover_pending ON cloud_book_cover_receipts(account_key, "
     "pending, next_attempt_at)"},
    {"default_cover_asset_uploads", R"sql(CREATE TABLE IF NOT EXISTS default_cover_asset_uploads (
  account_key TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  cloud_path TEXT NOT NULL,
  confirmed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_key, sha256)
))sql"},
    {"cloud_book_files", R"sql(CREATE TABLE IF NOT EXISTS cloud_book_files (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL UNIQUE,
  local_path TEXT NOT NULL,
  file_id TEXT,
  cloud_path TEXT,
  sha256 TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  mime TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  last_error TEXT,
  uploaded_at INTEGER,
  queued_at INTEGER NOT NULL DEFAULT 0,
  queue_position INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  locked_at INTEGER,
  run_id TEXT,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_book_files_status",
     "CREATE INDEX IF NOT EXISTS idx_cloud_book_files_status ON cloud_book_files(status, "
     "next_attempt_at, queued_at, queue_position, updated_at)"},
    {"cloud_sync_state", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))sql"},
    {"cloud_sync_logs", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_logs (
  uuid TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  file_key TEXT,
  stage TEXT NOT NULL,
  level TEXT NOT NULL,
  message TEXT NOT NULL,
  details_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_sync_logs_file",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_logs_file ON cloud_sync_logs(file_key, created_at "
     "DESC)"},
    {"idx_cloud_sync_logs_run",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_logs_run ON cloud_sync_logs(run_id, created_at "
     "DESC)"},
    {"cloud_sync_queue", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_queue (
  uuid TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  book_uuid TEXT,
  operation TEXT NOT NULL,
  direction TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  priority INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  locked_at INTEGER,
  last_error TEXT,
  payload_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_sync_queue_status",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_queue_status ON cloud_sync_queue(status, "
     "next_attempt_at, priority DESC, updated_at)"},
    {"idx_cloud_sync_queue_active_unique",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_queue_active_unique ON "
     "cloud_sync_queue(entity_type, entity_uuid, operation, direction) WHERE status IN ('queued', "
     "'running')"},
    {"cloud_sync_entity_states", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_entity_states (
  uuid TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  book_uuid TEXT,
  direction TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_synced_at INTEGER,
  last_sync_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(entity_type, entity_uuid, direction)
))sql"},
    {"idx_cloud_sync_entity_states_status",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_entity_states_status ON "
     "cloud_sync_entity_states(status, updated_at)"},
    {"cloud_book_buffer", R"sql(CREATE TABLE IF NOT EXISTS cloud_book_buffer (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'queued',
  priority INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  locked_at INTEGER,
  last_error TEXT,
  book_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER
))sql"},
    {"idx_cloud_book_buffer_status",
     "CREATE INDEX IF NOT EXISTS idx_cloud_book_buffer_status ON cloud_book_buffer(status, "
     "next_attempt_at, priority DESC, updated_at)"},
    {"cloud_book_buffer_files", R"sql(CREATE TABLE IF NOT EXISTS cloud_book_buffer_files (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  staging_path TEXT,
  download_json TEXT,
  file_json TEXT NOT NULL,
  last_error TEXT,
  updated_at INTEGER NOT NULL,
  UNIQUE(book_uuid, sha256)
))sql"},
    {"idx_cloud_book_buffer_files_book",
     "CREATE INDEX IF NOT EXISTS idx_cloud_book_buffer_files_book ON "
     "cloud_book_buffer_files(book_uuid, status)"},
    {"cloud_sync_deferred_remote_records",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_deferred_remote_records (
  uuid TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  book_uuid TEXT,
  parent_entity_type TEXT,
  parent_entity_uuid TEXT,
  remote_version INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  last_error TEXT,
  UNIQUE(scope, entity_type, entity_uuid)
))sql"},
    {"idx_cloud_sync_deferred_book",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_deferred_book ON "
     "cloud_sync_deferred_remote_records(book_uuid, scope, remote_version, updated_at)"},
    {"idx_cloud_sync_deferred_parent",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_deferred_parent ON "
     "cloud_sync_deferred_remote_records(parent_entity_type, parent_entity_uuid, scope, "
     "remote_version)"},
    {"cloud_sync_conflicts", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_conflicts (
  uuid TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  book_uuid TEXT,
  local_snapshot_json TEXT NOT NULL,
  remote_snapshot_json TEXT NOT NULL,
  policy TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_sync_conflicts_status",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_conflicts_status ON cloud_sync_conflicts(status, "
     "updated_at DESC)"},
    {"cloud_sync_intents", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_intents (
  id TEXT PRIMARY KEY,
  account_key TEXT NOT NULL,
  scopes_json TEXT NOT NULL DEFAULT '[]',
  entity_keys_json TEXT NOT NULL DEFAULT '[]',
  earliest_at INTEGER NOT NULL,
  requires_scan INTEGER NOT NULL DEFAULT 0,
  coalesce_key TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidence_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  run_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_sync_intents_pending_coalesce",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_intents_pending_coalesce ON "
     "cloud_sync_intents(account_key, coalesce_key) WHERE status = 'pending'"},
    {"idx_cloud_sync_intents_due",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_intents_due ON cloud_sync_intents(account_key, "
     "status, earliest_at, created_at)"},
    {"idx_cloud_sync_intents_terminal_history",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_intents_terminal_history ON "
     "cloud_sync_intents(account_key, updated_at, id) WHERE status IN ('completed', "
     "'superseded')"},
    {"cloud_sync_icloud_outbox", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_icloud_outbox (
  account_key TEXT NOT NULL,
  projection TEXT NOT NULL,
  row_json TEXT NOT NULL
))sql"},
    {"idx_cloud_sync_icloud_outbox_account",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_icloud_outbox_account ON "
     "cloud_sync_icloud_outbox(account_key, projection)"},
    {"cloud_sync_run_leases", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_run_leases (
  account_key TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  acquired_at INTEGER NOT NULL,
  heartbeat_at INTEGER NOT NULL,
  stale_after INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 1
))sql"},
    {"cloud_sync_run_results", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_run_results (
  account_key TEXT NOT NULL,
  run_id TEXT NOT NULL,
  result_json TEXT NOT NULL,
  completed_at INTEGER NOT NULL,
  PRIMARY KEY(account_key, run_id)
))sql"},
    {"idx_cloud_sync_run_results_completed",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_run_results_completed ON "
     "cloud_sync_run_results(account_key, completed_at)"},
    {"cloud_sync_remote_overview_cache",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_remote_overview_cache (
  account_key TEXT PRIMARY KEY,
  overview_json TEXT NOT NULL,
  observed_at INTEGER NOT NULL
))sql"},
    {"cloud_sync_provider_runtime_state",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_provider_runtime_state (
  account_key TEXT PRIMARY KEY,
  budget_level TEXT NOT NULL DEFAULT 'low',
  budget_level_configured INTEGER NOT NULL DEFAULT 0,
  blocked_until INTEGER,
  throttle_streak INTEGER NOT NULL DEFAULT 0,
  last_error_class TEXT,
  last_retry_after INTEGER,
  last_remote_check_at INTEGER,
  last_failure_json TEXT,
  requires_user_action INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
))sql"},
    {"cloud_sync_provider_delta_cursors",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_provider_delta_cursors (
  account_key TEXT NOT NULL,
  prefix TEXT NOT NULL,
  cursor TEXT NOT NULL,
  snapshot_generation INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(account_key, prefix)
))sql"},
    {"cloud_sync_remote_snapshots", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_remote_snapshots (
  account_key TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  snapshot_generation INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
))sql"},
    {"cloud_sync_remote_commits", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_remote_commits (
  commit_id TEXT PRIMARY KEY,
  account_key TEXT NOT NULL,
  writer_id TEXT NOT NULL,
  transaction_ids_json TEXT NOT NULL DEFAULT '[]',
  content_receipts_json TEXT NOT NULL DEFAULT '[]',
  expected_previous_head_json TEXT,
  payload_json TEXT NOT NULL DEFAULT '{}',
  phase TEXT NOT NULL,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_cloud_sync_remote_commits_phase",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_remote_commits_phase ON "
     "cloud_sync_remote_commits(account_key, phase, updated_at)"},
    {"cloud_sync_publication_claims",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_publication_claims (
  account_key TEXT NOT NULL,
  writer_id TEXT NOT NULL,
  publication_id TEXT NOT NULL,
  path TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(account_key, writer_id, publication_id, path)
))sql"},
    {"idx_cloud_sync_publication_claims_writer",
     "CREATE INDEX IF NOT EXISTS idx_cloud_sync_publication_claims_writer ON "
     "cloud_sync_publication_claims(account_key, writer_id, updated_at)"},
    {"cloud_sync_maintenance_debt", R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_maintenance_debt (
  account_key TEXT NOT NULL,
  debt_kind TEXT NOT NULL,
  cursor_json TEXT NOT NULL DEFAULT '{}',
  debt_units INTEGER NOT NULL DEFAULT 0,
  target_at INTEGER NOT NULL,
  deadline_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(account_key, debt_kind)
))sql"},
    {"cloud_sync_visibility_reconcile",
     R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_visibility_reconcile (
  account_key TEXT NOT NULL,
  object_key_hash TEXT NOT NULL,
  first_seen_at INTEGER NOT NULL,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  deadline_at INTEGER NOT NULL,
  last_error TEXT,
  updated_at INTEGER NOT NULL,
  requires_user_action INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_key, object_key_hash)
))sql"},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run. Its CREATE TABLE texts
// are not the full column lists of a finished database: cloud_book_files ends with updated_at
// here, and the tests expect content_receipt_json, content_stored_at, catalog_committed_at,
// remote_outcome and last_error_class after it, added by the column migrations. A column written
// only into the text above would be missing from databases that already have the table, since IF
// NOT EXISTS skips the whole statement.
std::span<const SchemaObject> sync_schema_objects() { return kObjects; }

}  // namespace bq::db
