// Notes and their blocks, highlights, bookmarks, ask-book conversations, the
// receipts of moved ideas, section translation and prompt overrides.
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// Holds the creation statements for notes, highlights, bookmarks, conversations and translations
// as name and SQL pairs, and hands them out as one span without running anything. Content rows are
// deleted by setting deleted_at, so several indexes cover live rows only. Blocks point to notes
// and messages to threads by plain uuid columns without foreign keys, so SQLite neither checks
// those links nor removes children with their parent. Because each statement says IF NOT EXISTS,
// editing a column here changes new databases only; an existing table needs a separate migration
// step.
constexpr SchemaObject kObjects[] = {
    {"notes", R"sql(CREATE TABLE IF NOT EXISTS notes (
  uuid TEXT PRIMARY KEY,
  title TEXT,
  content TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'note',
  related_book_uuid TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_notes_book_updated",
     "CREATE INDEX IF NOT EXISTS idx_notes_book_updated ON notes(related_book_uuid, updated_at "
     "DESC, created_at DESC)"},
    {"idx_notes_global_created_uuid",
     "CREATE INDEX IF NOT EXISTS idx_notes_global_created_uuid ON notes(created_at DESC, uuid "
     "DESC)"},
    {"idx_notes_live_book_created",
     "CREATE INDEX IF NOT EXISTS idx_notes_live_book_created ON notes(related_book_uuid, "
     "created_at DESC, uuid DESC) WHERE deleted_at IS NULL"},
    {"note_blocks", R"sql(CREATE TABLE IF NOT EXISTS note_blocks (
  block_uuid TEXT PRIMARY KEY,
  note_uuid TEXT NOT NULL,
  block_type TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_note_blocks_note_order",
     "CREATE INDEX IF NOT EXISTS idx_note_blocks_note_order ON note_blocks(note_uuid, sort_order, "
     "created_at)"},
    // Queries reach these two only by repeating the same expressions and the
    // same condition.
    {"idx_excerpt_live_highlight",
     "CREATE INDEX IF NOT EXISTS idx_excerpt_live_highlight ON "
     "note_blocks(json_extract(payload_json, '$.highlight_uuid'), note_uuid) WHERE deleted_at IS "
     "NULL AND block_type = 'book_excerpt' AND json_valid(payload_json)"},
    {"idx_excerpt_live_book_cfi",
     "CREATE INDEX IF NOT EXISTS idx_excerpt_live_book_cfi ON "
     "note_blocks(json_extract(payload_json, '$.book_ref.book_uuid'), json_extract(payload_json, "
     "'$.cfi_range')) WHERE deleted_at IS NULL AND block_type = 'book_excerpt' AND "
     "json_valid(payload_json)"},
    {"book_highlights", R"sql(CREATE TABLE IF NOT EXISTS book_highlights (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  source_type TEXT NOT NULL DEFAULT 'reader',
  source_id TEXT,
  locator_json TEXT,
  cfi_range TEXT,
  text TEXT NOT NULL,
  color TEXT NOT NULL,
  style TEXT NOT NULL DEFAULT 'highlight',
  href TEXT,
  chapter_label TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  UNIQUE(book_uuid, source_type, source_id),
  UNIQUE(book_uuid, cfi_range)
))sql"},
    {"idx_book_highlights_book_created",
     "CREATE INDEX IF NOT EXISTS idx_book_highlights_book_created ON book_highlights(book_uuid, "
     "created_at, uuid)"},
    {"idx_book_highlights_global_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_highlights_global_updated ON book_highlights(updated_at "
     "DESC, created_at DESC, uuid DESC)"},
    {"idx_highlights_live_created",
     "CREATE INDEX IF NOT EXISTS idx_highlights_live_created ON book_highlights(created_at DESC, "
     "uuid DESC) WHERE deleted_at IS NULL"},
    {"book_bookmarks", R"sql(CREATE TABLE IF NOT EXISTS book_bookmarks (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  cfi TEXT NOT NULL,
  href TEXT,
  chapter_label TEXT,
  text_snapshot TEXT,
  percentage REAL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  UNIQUE(book_uuid, cfi)
))sql"},
    {"ask_book_threads", R"sql(CREATE TABLE IF NOT EXISTS ask_book_threads (
  uuid TEXT PRIMARY KEY,
  title TEXT,
  summary TEXT NOT NULL DEFAULT '',
  related_book_uuid TEXT,
  anchor_payload_json TEXT,
  context_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_ask_book_threads_book_updated",
     "CREATE INDEX IF NOT EXISTS idx_ask_book_threads_book_updated ON "
     "ask_book_threads(related_book_uuid, updated_at)"},
    {"idx_ask_book_threads_updated",
     "CREATE INDEX IF NOT EXISTS idx_ask_book_threads_updated ON ask_book_threads(updated_at)"},
    {"idx_threads_live_updated_uuid",
     "CREATE INDEX IF NOT EXISTS idx_threads_live_updated_uuid ON ask_book_threads(updated_at "
     "DESC, created_at DESC, uuid DESC) WHERE deleted_at IS NULL"},
    {"idx_threads_live_book_updated_uuid",
     "CREATE INDEX IF NOT EXISTS idx_threads_live_book_updated_uuid ON "
     "ask_book_threads(related_book_uuid, updated_at DESC, created_at DESC, uuid DESC) WHERE "
     "deleted_at IS NULL"},
    {"ask_book_messages", R"sql(CREATE TABLE IF NOT EXISTS ask_book_messages (
  message_uuid TEXT PRIMARY KEY,
  thread_uuid TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  generation_uuid TEXT,
  generation_status TEXT,
  generation_request_json TEXT,
  generation_started_at INTEGER,
  generation_finished_at INTEGER,
  generation_error TEXT,
  generation_retry_of_message_uuid TEXT,
  generation_output_revision INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER
))sql"},
    {"idx_ask_book_messages_thread_order",
     "CREATE INDEX IF NOT EXISTS idx_ask_book_messages_thread_order ON "
     "ask_book_messages(thread_uuid, sort_order, created_at)"},
    {"idx_messages_live_thread_order_uuid",
     "CREATE INDEX IF NOT EXISTS idx_messages_live_thread_order_uuid ON "
     "ask_book_messages(thread_uuid, sort_order DESC, created_at DESC, message_uuid DESC) WHERE "
     "deleted_at IS NULL"},
    {"idea_migration_receipts", R"sql(CREATE TABLE IF NOT EXISTS idea_migration_receipts (
  source_book_uuid TEXT NOT NULL REFERENCES books(uuid) ON DELETE CASCADE,
  target_book_uuid TEXT NOT NULL REFERENCES books(uuid) ON DELETE CASCADE,
  entity_kind TEXT NOT NULL,
  source_entity_uuid TEXT NOT NULL,
  target_entity_uuid TEXT NOT NULL,
  PRIMARY KEY(source_book_uuid, target_book_uuid, entity_kind, source_entity_uuid)
))sql"},
    {"book_translation_jobs", R"sql(CREATE TABLE IF NOT EXISTS book_translation_jobs (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  source_revision TEXT NOT NULL,
  target_locale TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  requested_scope_json TEXT NOT NULL DEFAULT '{}',
  priority INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  queued_at INTEGER NOT NULL,
  claimed_at INTEGER,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER
))sql"},
    {"idx_book_translation_jobs_status",
     "CREATE INDEX IF NOT EXISTS idx_book_translation_jobs_status ON book_translation_jobs(status, "
     "priority DESC, queued_at, updated_at)"},
    {"book_translation_blocks", R"sql(CREATE TABLE IF NOT EXISTS book_translation_blocks (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  source_revision TEXT NOT NULL,
  target_locale TEXT NOT NULL,
  section_index INTEGER NOT NULL,
  chunk_index INTEGER NOT NULL DEFAULT 0,
  block_index INTEGER NOT NULL,
  href TEXT,
  locator_json TEXT,
  source_text_hash TEXT NOT NULL,
  source_prefix_hash TEXT,
  source_suffix_hash TEXT,
  source_text TEXT NOT NULL,
  translated_text TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  model TEXT,
  prompt_version INTEGER NOT NULL DEFAULT 1,
  error TEXT,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER,
  UNIQUE(book_uuid, source_revision, target_locale, section_index, chunk_index, block_index)
))sql"},
    {"idx_book_translation_blocks_section",
     "CREATE INDEX IF NOT EXISTS idx_book_translation_blocks_section ON "
     "book_translation_blocks(book_uuid, source_revision, target_locale, section_index, status)"},
    {"idx_book_translation_blocks_sync",
     "CREATE INDEX IF NOT EXISTS idx_book_translation_blocks_sync ON "
     "book_translation_blocks(sync_status, updated_at)"},
    {"ai_prompt_overrides", R"sql(CREATE TABLE IF NOT EXISTS ai_prompt_overrides (
  prompt_key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL DEFAULT 0
))sql"},
};

}  // namespace

// The span does not own its elements; it points at the static array above, so callers may keep it.
// Its order matters to anyone running the statements in sequence: each table stands before its
// indexes, and CREATE INDEX fails if the table is absent. The books table that
// idea_migration_receipts refers to is not in this group, yet the statement can run before books
// exists, since SQLite looks up a foreign key's parent when rows are written, not when the table
// is created. The cascade on those receipts works only on connections with foreign keys enabled.
std::span<const SchemaObject> notes_schema_objects() { return kObjects; }

}  // namespace bq::db
