// The manual shelf order: its two tables, their indexes and the triggers
// that keep the order equal to all books plus all live folders once filled.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/db/schema.h"
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

constexpr std::string_view kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS library_manual_state (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  initialized INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO library_manual_state(singleton) VALUES(1);
CREATE TABLE IF NOT EXISTS library_manual_order (
  kind TEXT NOT NULL CHECK(kind IN ('book','folder')),
  uuid TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY(kind, uuid)
);
CREATE INDEX IF NOT EXISTS library_manual_position ON library_manual_order(position, kind, uuid);
)sql";

// The older insert trigger did not write the pin, so it is replaced together
// with the column.
constexpr std::string_view kAddPinColumn = R"sql(
ALTER TABLE library_manual_order ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER IF EXISTS library_manual_insert_book;
UPDATE library_manual_order SET is_pinned = CASE
  WHEN kind = 'book' THEN COALESCE((SELECT b.is_pinned FROM books b WHERE b.uuid = library_manual_order.uuid), 0)
  ELSE 0 END;
)sql";

constexpr std::string_view kCreatePinIndex =
    "CREATE INDEX IF NOT EXISTS library_manual_pin_position ON library_manual_order(is_pinned, "
    "position, kind, uuid)";

constexpr std::string_view kOrderFilled =
    "(SELECT initialized FROM library_manual_state WHERE singleton = 1) = 1";
constexpr std::string_view kBumpRevision =
    "UPDATE library_manual_state SET revision = revision + 1 WHERE singleton = 1";
constexpr std::string_view kEndPosition =
    "(SELECT COALESCE(MAX(position), 0) FROM library_manual_order) + 1048576";

// The triggers that put a new book or folder (`kind`, a row of `table`) at
// the end of a filled order and take a deleted one out.
Status create_member_triggers(Connection& conn, std::string_view kind, std::string_view table,
                              std::string_view when, std::string_view pinned) {
  const std::string append = fmt::format(
      "INSERT OR IGNORE INTO library_manual_order(kind, uuid, position, is_pinned)\n"
      "  VALUES('{}', NEW.uuid, {}, {})",
      kind, kEndPosition, pinned);
  const std::string remove =
      fmt::format("DELETE FROM library_manual_order WHERE kind = '{}' AND uuid = OLD.uuid", kind);
  BQ_CHECK(conn.exec(trigger(fmt::format("library_manual_insert_{}", kind),
                             fmt::format("INSERT ON {}", table), when, {append, kBumpRevision})
                         .sql));
  return conn.exec(trigger(fmt::format("library_manual_delete_{}", kind),
                           fmt::format("DELETE ON {}", table), "", {remove, kBumpRevision})
                       .sql);
}

constexpr std::string_view kFolderLifecycleTrigger = R"sql(
CREATE TRIGGER IF NOT EXISTS library_manual_folder_lifecycle
AFTER UPDATE OF deleted_at ON book_folders
WHEN OLD.deleted_at IS NOT NEW.deleted_at
BEGIN
  DELETE FROM library_manual_order
  WHERE NEW.deleted_at IS NOT NULL AND kind = 'folder' AND uuid = NEW.uuid;
  INSERT OR IGNORE INTO library_manual_order(kind, uuid, position, is_pinned)
  SELECT 'folder', NEW.uuid, (SELECT COALESCE(MAX(position), 0) FROM library_manual_order) + 1048576, 0
  WHERE NEW.deleted_at IS NULL
    AND (SELECT initialized FROM library_manual_state WHERE singleton = 1) = 1;
  UPDATE library_manual_state SET revision = revision + 1 WHERE singleton = 1;
END;
)sql";

// Any change to a folder's members or to tags moves the order's revision.
std::string scope_trigger(std::string_view table, std::string_view event) {
  return trigger(fmt::format("library_manual_scope_{}_{}", table, event),
                 fmt::format("{} ON {}", event, table), kOrderFilled, {kBumpRevision})
      .sql;
}

}  // namespace

Status create_library_manual_order_schema(Connection& conn) {
  BQ_CHECK(conn.exec(kCreateTables));
  auto columns = BQ_TRY(table_column_names(conn, "library_manual_order"));
  if (std::find(columns.begin(), columns.end(), "is_pinned") == columns.end()) {
    BQ_CHECK(conn.exec(kAddPinColumn));
  }
  BQ_CHECK(conn.exec(kCreatePinIndex));
  BQ_CHECK(create_member_triggers(conn, "book", "books", kOrderFilled, "NEW.is_pinned"));
  // "OR IGNORE" on the folder insert: a row left behind by a REPLACE of the
  // folder (which fires no delete trigger) must not fail the folder write.
  BQ_CHECK(create_member_triggers(conn, "folder", "book_folders",
                                  "NEW.deleted_at IS NULL AND " + std::string(kOrderFilled), "0"));
  BQ_CHECK(conn.exec(kFolderLifecycleTrigger));
  for (std::string_view table : {"book_folder_memberships", "book_tags"}) {
    for (std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
      BQ_CHECK(conn.exec(scope_trigger(table, event)));
    }
  }
  return {};
}

}  // namespace bq::db
