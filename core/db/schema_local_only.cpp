// Local-only books: the tables that name them and the views through which
// synchronisation reads everything that does not hang off one of them.
// Exclusion is computed by these views on demand, never stored per record.
#include <array>
#include <string>

#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// Builds the SQL views named syncable_<table>, each a copy of a table minus the rows tied to
// excluded books. excluded_book_ids gathers books named directly or matched by an author, folder
// or tag rule; tables with a book_uuid column are filtered against it. Notes and threads go
// through local_only_notes and local_only_threads, and their blocks and messages follow the
// parent. Since these are plain views, adding or removing a rule takes effect at the next read.
// create_local_only_schema drops outdated views first, then creates the base objects and the
// filters over them.
constexpr std::array<std::string_view, 9> kBookKeyedTables = {
    "book_bookmarks",          "book_highlights",
    "book_translation_blocks", "book_tts_progress",
    "book_folder_memberships", "book_tags",
    "book_reading_positions",  "book_reading_session_slices",
    "cloud_book_files",
};

// The payloads are tested with json_valid before any JSON function reads
// them, so a malformed block references nothing instead of failing the query.
constexpr std::string_view kBaseObjects = R"sql(
CREATE TABLE IF NOT EXISTS local_only_books (
  book_uuid TEXT PRIMARY KEY NOT NULL
);
CREATE TABLE IF NOT EXISTS local_book_group_rules (
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(kind, value)
);
CREATE VIEW IF NOT EXISTS excluded_book_ids(book_uuid) AS
  SELECT book_uuid FROM local_only_books
  UNION ALL
  SELECT b.uuid FROM books b
  JOIN local_book_group_rules r ON r.kind = 'author' AND r.value = trim(b.author)
  WHERE EXISTS(SELECT 1 FROM local_book_group_rules WHERE kind = 'author')
  UNION ALL
  SELECT m.book_uuid FROM book_folder_memberships m
  JOIN local_book_group_rules r ON r.kind = 'folder' AND r.value = m.folder_uuid
  WHERE m.deleted_at IS NULL
  UNION ALL
  SELECT t.book_uuid FROM book_tags t
  JOIN local_book_group_rules r ON r.kind = 'tag' AND r.value = t.normalized_name
  WHERE t.deleted_at IS NULL;
CREATE TABLE IF NOT EXISTS local_only_detached_entities (
  kind TEXT NOT NULL,
  uuid TEXT NOT NULL,
  book_uuid TEXT NOT NULL,
  PRIMARY KEY(kind, uuid, book_uuid)
);
CREATE VIEW IF NOT EXISTS note_block_book_refs(note_uuid, book_uuid) AS
  SELECT nb.note_uuid,
         trim(CASE WHEN json_valid(nb.payload_json)
                   THEN json_extract(nb.payload_json, '$.book_ref.book_uuid') END)
  FROM note_blocks nb
  WHERE nb.block_type = 'book_excerpt' AND json_valid(nb.payload_json)
  UNION ALL
  SELECT nb.note_uuid, trim(j.value)
  FROM note_blocks nb,
       json_tree(CASE WHEN json_valid(nb.payload_json) THEN nb.payload_json ELSE 'null' END) j
  WHERE nb.block_type = 'ai_response' AND j.key = 'book_uuid' AND j.type = 'text';
CREATE VIEW IF NOT EXISTS local_only_notes(uuid) AS
  SELECT n.uuid FROM notes n
  WHERE n.related_book_uuid IN (SELECT book_uuid FROM excluded_book_ids)
     OR EXISTS(SELECT 1 FROM local_only_detached_entities d WHERE d.kind = 'note' AND d.uuid = n.uuid)
     OR (EXISTS(SELECT 1 FROM excluded_book_ids)
         AND EXISTS(SELECT 1 FROM note_block_book_refs r
                    WHERE r.note_uuid = n.uuid
                      AND r.book_uuid IN (SELECT book_uuid FROM excluded_book_ids)));
CREATE VIEW IF NOT EXISTS local_only_threads(uuid) AS
  SELECT t.uuid FROM ask_book_threads t
  WHERE t.related_book_uuid IN (SELECT book_uuid FROM excluded_book_ids)
     OR EXISTS(SELECT 1 FROM local_only_detached_entities d WHERE d.kind = 'thread' AND d.uuid = t.uuid);
)sql";

// Describes a table whose rows are hidden when a parent view lists the id they carry, instead of
// by a book id of their own.
struct ParentFilteredView {
  std::string_view table;
  std::string_view parent_view;
  // Column of the table compared with the parent view's uuid: the row's own id for a parent, the
  // owner's id for a child.
  std::string_view key;
};

// Parent and child rows must name the same view, or a hidden note could still have its blocks
// read, and a hidden thread its messages.
constexpr ParentFilteredView kParentFilteredViews[] = {
    {"notes", "local_only_notes", "uuid"},
    {"note_blocks", "local_only_notes", "note_uuid"},
    {"ask_book_threads", "local_only_threads", "uuid"},
    {"ask_book_messages", "local_only_threads", "thread_uuid"},
};

}  // namespace

Status create_local_only_schema(Connection& conn) {
  // Has to run before kBaseObjects, which creates this very table; afterwards the answer would be
  // true on every database and the old views would stay, as IF NOT EXISTS skips a name already
  // taken.
  auto has_rules = BQ_TRY(query_optional<bool>(
      conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='local_book_group_rules')",
      &Statement::boolean));
  // A database from before group rules has older forms of these views.
  if (!has_rules.value_or(false)) {
    for (std::string_view table : kBookKeyedTables) {
      BQ_CHECK(conn.exec("DROP VIEW IF EXISTS syncable_" + std::string(table)));
    }
    // The syncable views over these two need no drop: SQLite resolves the names inside a view when
    // it is queried, so they pick up the new definitions.
    BQ_CHECK(
        conn.exec("DROP VIEW IF EXISTS local_only_threads; DROP VIEW IF EXISTS local_only_notes;"));
  }
  // excluded_book_ids may list a book twice, say by tag and by folder, which is harmless because
  // the views here use it only in IN and EXISTS tests. Author rules compare with the trimmed
  // author: ' Ann ' matches the rule value 'Ann', but a rule stored as ' Ann ' matches nothing.
  BQ_CHECK(conn.exec(kBaseObjects));
  for (std::string_view table : kBookKeyedTables) {
    std::string t(table);
    // No branch of excluded_book_ids may yield NULL: with one in the set, NOT IN is never true and
    // the view comes out empty.
    BQ_CHECK(conn.exec("CREATE VIEW IF NOT EXISTS syncable_" + t + " AS SELECT * FROM " + t +
                       " WHERE book_uuid NOT IN (SELECT book_uuid FROM excluded_book_ids)"));
  }
  for (const auto& v : kParentFilteredViews) {
    std::string t(v.table);
    // The key is qualified with the table name because a bare uuid would bind to p.uuid and
    // compare the column with itself, hiding every note once one is local. For example, if book B
    // is excluded and note N has B as its related book, local_only_notes lists N, so N and the
    // blocks with note_uuid N both drop out.
    BQ_CHECK(conn.exec("CREATE VIEW IF NOT EXISTS syncable_" + t + " AS SELECT * FROM " + t +
                       " WHERE NOT EXISTS(SELECT 1 FROM " + std::string(v.parent_view) +
                       " p WHERE p.uuid=" + t + "." + std::string(v.key) + ")"));
  }
  return {};
}

}  // namespace bq::db
