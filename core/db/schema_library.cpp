// Books, their per-book side tables, folders, tags and the pin bookkeeping.
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// The order of entries does not matter, since the bootstrap asks for them by name in its own
// order. IF NOT EXISTS leaves an existing table untouched, so a column added to a CREATE TABLE
// here also needs a row in kColumnMigrations to reach older databases. books does not declare
// is_pinned: that column comes from row 30 of the list, and the indexes on it must wait for it.
// The pin triggers update the row with singleton = 1, which has to be inserted first. Changing
// is_pinned from 0 to 1 raises the revision by one; writing 1 over 1 does not.
constexpr SchemaObject kObjects[] = {
    {"books", R"sql(CREATE TABLE IF NOT EXISTS books (
  uuid TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '',
  author TEXT,
  publisher TEXT,
  description TEXT,
  cover_path TEXT,
  cover_sha256 TEXT,
  cover_mime TEXT,
  cover_source_type TEXT NOT NULL DEFAULT 'none',
  size INTEGER NOT NULL DEFAULT 0,
  source_type TEXT NOT NULL DEFAULT 'local',
  page_progression_direction TEXT NOT NULL DEFAULT 'ltr',
  calibre_book_id INTEGER,
  calibre_library_path TEXT,
  calibre_last_modified TEXT,
  added_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
))sql"},
    {"idx_books_calibre_identity",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_books_calibre_identity ON books(calibre_library_path, "
     "calibre_book_id) WHERE calibre_book_id IS NOT NULL AND calibre_library_path IS NOT NULL"},
    {"idx_books_added_at_uuid",
     "CREATE INDEX IF NOT EXISTS idx_books_added_at_uuid ON books(added_at, uuid)"},
    {"idx_books_title_nocase_uuid",
     "CREATE INDEX IF NOT EXISTS idx_books_title_nocase_uuid ON books(title COLLATE NOCASE, uuid)"},
    {"idx_books_author_nocase_uuid",
     "CREATE INDEX IF NOT EXISTS idx_books_author_nocase_uuid ON books(author COLLATE NOCASE, "
     "uuid)"},
    {"idx_books_size_uuid", "CREATE INDEX IF NOT EXISTS idx_books_size_uuid ON books(size, uuid)"},
    {"idx_books_updated", "CREATE INDEX IF NOT EXISTS idx_books_updated ON books(updated_at)"},
    {"idx_books_pinned_uuid",
     "CREATE INDEX IF NOT EXISTS idx_books_pinned_uuid ON books(is_pinned, uuid)"},
    {"idx_books_pin_added",
     "CREATE INDEX IF NOT EXISTS idx_books_pin_added ON books(is_pinned, added_at, uuid)"},
    {"idx_books_pin_title",
     "CREATE INDEX IF NOT EXISTS idx_books_pin_title ON books(is_pinned, title COLLATE NOCASE, "
     "added_at, uuid)"},
    {"idx_books_pin_author",
     "CREATE INDEX IF NOT EXISTS idx_books_pin_author ON books(is_pinned, COALESCE(author, '') "
     "COLLATE NOCASE, added_at, uuid)"},
    {"idx_books_pin_size",
     "CREATE INDEX IF NOT EXISTS idx_books_pin_size ON books(is_pinned, size, added_at, uuid)"},
    {"library_pin_state", R"sql(CREATE TABLE IF NOT EXISTS library_pin_state (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  revision INTEGER NOT NULL DEFAULT 0
))sql"},
    // The manual order keeps a copy of the pin so that it can be read in shelf
    // order from its own index.
    {"library_pin_changed", R"sql(CREATE TRIGGER IF NOT EXISTS library_pin_changed
AFTER UPDATE OF is_pinned ON books
WHEN OLD.is_pinned IS NOT NEW.is_pinned
BEGIN
  UPDATE library_pin_state SET revision = revision + 1 WHERE singleton = 1;
  UPDATE library_manual_order SET is_pinned = NEW.is_pinned WHERE kind = 'book' AND uuid = NEW.uuid;
  UPDATE library_manual_state SET revision = revision + 1 WHERE singleton = 1;
END)sql"},
    {"library_pin_deleted", R"sql(CREATE TRIGGER IF NOT EXISTS library_pin_deleted
AFTER DELETE ON books
WHEN OLD.is_pinned = 1
BEGIN
  UPDATE library_pin_state SET revision = revision + 1 WHERE singleton = 1;
END)sql"},
    {"library_pin_inserted", R"sql(CREATE TRIGGER IF NOT EXISTS library_pin_inserted
AFTER INSERT ON books
WHEN NEW.is_pinned = 1
BEGIN
  UPDATE library_pin_state SET revision = revision + 1 WHERE singleton = 1;
END)sql"},
    {"book_stats", R"sql(CREATE TABLE IF NOT EXISTS book_stats (
  book_uuid TEXT PRIMARY KEY,
  last_read_at INTEGER,
  last_cfi TEXT,
  last_href TEXT,
  last_chapter_label TEXT,
  last_percentage REAL,
  total_read_seconds INTEGER NOT NULL DEFAULT 0,
  total_estimated_chars INTEGER NOT NULL DEFAULT 0,
  reading_session_count INTEGER NOT NULL DEFAULT 0,
  total_readable_chars INTEGER,
  finished_at INTEGER,
  user_rating TEXT,
  user_comment TEXT,
  user_state_updated_at INTEGER,
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_book_stats_recent_read_uuid",
     "CREATE INDEX IF NOT EXISTS idx_book_stats_recent_read_uuid ON book_stats(last_read_at DESC, "
     "book_uuid DESC)"},
    {"idx_book_stats_finished_uuid",
     "CREATE INDEX IF NOT EXISTS idx_book_stats_finished_uuid ON book_stats(finished_at DESC, "
     "book_uuid DESC)"},
    {"idx_book_stats_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_stats_updated ON book_stats(updated_at)"},
    {"book_folders", R"sql(CREATE TABLE IF NOT EXISTS book_folders (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT,
  icon TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT
))sql"},
    {"idx_book_folders_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_folders_updated ON book_folders(updated_at, deleted_at)"},
    {"idx_book_folders_sync",
     "CREATE INDEX IF NOT EXISTS idx_book_folders_sync ON book_folders(sync_status, updated_at)"},
    {"book_folder_memberships", R"sql(CREATE TABLE IF NOT EXISTS book_folder_memberships (
  book_uuid TEXT PRIMARY KEY,
  folder_uuid TEXT,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT
))sql"},
    {"idx_book_folder_memberships_folder",
     "CREATE INDEX IF NOT EXISTS idx_book_folder_memberships_folder ON "
     "book_folder_memberships(folder_uuid, updated_at)"},
    {"idx_book_folder_memberships_folder_book",
     "CREATE INDEX IF NOT EXISTS idx_book_folder_memberships_folder_book ON "
     "book_folder_memberships(folder_uuid, book_uuid)"},
    {"idx_book_folder_memberships_sync",
     "CREATE INDEX IF NOT EXISTS idx_book_folder_memberships_sync ON "
     "book_folder_memberships(sync_status, updated_at)"},
    {"idx_book_folder_memberships_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_folder_memberships_updated ON "
     "book_folder_memberships(updated_at)"},
    {"book_tags", R"sql(CREATE TABLE IF NOT EXISTS book_tags (
  uuid TEXT PRIMARY KEY,
  book_uuid TEXT NOT NULL,
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT,
  UNIQUE(book_uuid, normalized_name)
))sql"},
    {"idx_book_tags_book_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_tags_book_updated ON book_tags(book_uuid, updated_at "
     "DESC)"},
    {"idx_book_tags_name_book",
     "CREATE INDEX IF NOT EXISTS idx_book_tags_name_book ON book_tags(normalized_name, book_uuid)"},
    {"idx_book_tags_sync",
     "CREATE INDEX IF NOT EXISTS idx_book_tags_sync ON book_tags(sync_status, updated_at)"},
    {"idx_book_tags_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_tags_updated ON book_tags(updated_at)"},
    {"book_cover_selections", R"sql(CREATE TABLE IF NOT EXISTS book_cover_selections (
  book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE,
  selection_json TEXT NOT NULL,
  local_path TEXT,
  local_applied INTEGER NOT NULL DEFAULT 1
))sql"},
    {"generated_cover_refreshes", R"sql(CREATE TABLE IF NOT EXISTS generated_cover_refreshes (
  book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE
))sql"},
    {"text_epub_revisions", R"sql(CREATE TABLE IF NOT EXISTS text_epub_revisions (
  book_uuid TEXT PRIMARY KEY,
  revision TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
))sql"},
    {"reading_home_suppressions", R"sql(CREATE TABLE IF NOT EXISTS reading_home_suppressions (
  book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE,
  hidden_at INTEGER NOT NULL
))sql"},
    {"book_reader_themes", R"sql(CREATE TABLE IF NOT EXISTS book_reader_themes (
  book_uuid TEXT PRIMARY KEY REFERENCES books(uuid) ON DELETE CASCADE,
  follows_global INTEGER NOT NULL DEFAULT 1 CHECK(follows_global IN (0,1)),
  overrides_json TEXT NOT NULL DEFAULT '{"schemaVersion":1,"entries":{}}',
  updated_at INTEGER NOT NULL
))sql"},
    {"idx_book_reader_themes_updated",
     "CREATE INDEX IF NOT EXISTS idx_book_reader_themes_updated ON book_reader_themes(updated_at)"},
    {"kindle_import_items", R"sql(CREATE TABLE IF NOT EXISTS kindle_import_items (
  external_id TEXT PRIMARY KEY,
  item_kind TEXT NOT NULL,
  book_uuid TEXT NOT NULL,
  note_uuid TEXT NOT NULL,
  block_uuid TEXT NOT NULL,
  raw_book_title TEXT NOT NULL,
  raw_author TEXT,
  location_start INTEGER NOT NULL,
  location_end INTEGER NOT NULL,
  imported_at INTEGER NOT NULL,
  metadata_json TEXT NOT NULL
))sql"},
};

}  // namespace

// The span refers to the constant array above, which lasts as long as the program, so it stays
// valid after the call. schema_object_sql searches this group before the notes, reading and sync
// groups and returns the first exact match, so a name used here hides the same name in a later
// group. The names must match those in the bootstrap's lists letter for letter: one that is found
// in no group ends the bootstrap with an error at that step, before the statements after it run.
std::span<const SchemaObject> library_schema_objects() { return kObjects; }

}  // namespace bq::db
