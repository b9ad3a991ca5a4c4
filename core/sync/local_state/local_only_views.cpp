/*
 * Answers yes-or-no questions about local-only state with small EXISTS queries over the exclusion
 * tables and views. is_entity_local_only is the main entry: it splits an entity key and routes it
 * by type to the book test, to a lookup of the entity's own row, or to the parent and child tests.
 * Nothing here writes, so an answer holds only until the exclusions change.
 */
#include "core/sync/local_state/local_only_views.h"

#include <array>

namespace bq::sync::local_state {

namespace {

// Expects SQL with a single parameter and a boolean in the first column. The statements are cached
// by the connection, so the SQL stays constant and the uuid is bound.
Result<bool> ask(db::Connection& conn, std::string_view sql, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return false;
  return stmt.boolean(0);
}

// The size must match the list: a larger number would leave empty names at the end, and an empty
// table name would then gain the prefix.
constexpr std::array<std::string_view, 13> kSyncableTables = {
    "book_bookmarks",
    "book_highlights",
    "book_translation_blocks",
    "book_tts_progress",
    "book_folder_memberships",
    "book_tags",
    "book_reading_positions",
    "book_reading_session_slices",
    "cloud_book_files",
    "notes",
    "note_blocks",
    "ask_book_threads",
    "ask_book_messages",
};

Result<bool> book_excluded(db::Connection& conn, std::string_view book_uuid) {
  return ask(conn, "SELECT EXISTS(SELECT 1 FROM excluded_book_ids WHERE book_uuid = ?1)",
             book_uuid);
}

}  // namespace

Result<std::vector<std::string>> list_excluded_book_ids(db::Connection& conn) {
  auto stmt = BQ_TRY(
      conn.prepare_cached("SELECT DISTINCT book_uuid FROM excluded_book_ids ORDER BY book_uuid"));
  std::vector<std::string> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
  return out;
}

// EXISTS can stop at the first row, which makes this cheaper than listing the ids when only their
// presence matters.
Result<bool> has_excluded_books(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM excluded_book_ids)"));
  if (!BQ_TRY(stmt.step())) return false;
  return stmt.boolean(0);
}

Result<bool> is_local_only_parent(db::Connection& conn, std::string_view kind,
                                  std::string_view uuid) {
  if (kind == "note") {
    return ask(conn, "SELECT EXISTS(SELECT 1 FROM local_only_notes WHERE uuid = ?1)", uuid);
  }
  return ask(conn, "SELECT EXISTS(SELECT 1 FROM local_only_threads WHERE uuid = ?1)", uuid);
}

// Joins from the child to its parent, so a child that is not stored finds no pair and counts as
// not local-only.
Result<bool> is_local_only_child(db::Connection& conn, std::string_view parent_kind,
                                 std::string_view uuid) {
  if (parent_kind == "note") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM note_blocks b JOIN local_only_notes p "
               "ON p.uuid = b.note_uuid WHERE b.block_uuid = ?1)",
               uuid);
  }
  return ask(conn,
             "SELECT EXISTS(SELECT 1 FROM ask_book_messages m JOIN local_only_threads p "
             "ON p.uuid = m.thread_uuid WHERE m.message_uuid = ?1)",
             uuid);
}

Result<bool> is_entity_local_only(db::Connection& conn, std::string_view entity_key) {
  // Splits at the first colon only, so the rest may hold more of them. "reading_position:bx:d1"
  // gives the type "reading_position" and the rest "bx:d1".
  const size_t colon = entity_key.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view type = entity_key.substr(0, colon);
  const std::string_view rest = entity_key.substr(colon + 1);
  // The rest of these keys is the book uuid itself, so no entity row is needed.
  if (type == "book" || type == "book_tts_progress" || type == "book_folder_membership") {
    return book_excluded(conn, rest);
  }
  if (type == "reading_position") {
    // For "bx:d1" the colon is at 2 and the book is "bx". The device part never decides the
    // answer, and a key without one is answered false even when its book is excluded.
    const size_t device = rest.find(':');
    if (device == std::string_view::npos) return false;
    return book_excluded(conn, rest.substr(0, device));
  }
  // The table names are fixed here; only the uuid is bound.
  if (type == "bookmark") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM book_bookmarks WHERE uuid = ?1 AND book_uuid IN "
               "(SELECT book_uuid FROM excluded_book_ids))",
               rest);
  }
  if (type == "book_tag") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM book_tags WHERE uuid = ?1 AND book_uuid IN "
               "(SELECT book_uuid FROM excluded_book_ids))",
               rest);
  }
  if (type == "highlight") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM book_highlights WHERE uuid = ?1 AND book_uuid IN "
               "(SELECT book_uuid FROM excluded_book_ids))",
               rest);
  }
  if (type == "translation_block") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM book_translation_blocks WHERE uuid = ?1 AND "
               "book_uuid IN (SELECT book_uuid FROM excluded_book_ids))",
               rest);
  }
  // A slice uuid may itself contain a colon, as in a session uuid followed by a date, and it
  // reaches the query whole.
  if (type == "reading_session_slice") {
    return ask(conn,
               "SELECT EXISTS(SELECT 1 FROM book_reading_session_slices WHERE uuid = ?1 AND "
               "book_uuid IN (SELECT book_uuid FROM excluded_book_ids))",
               rest);
  }
  // Notes and threads are asked about directly, and their blocks and messages through the parent
  // they belong to.
  if (type == "note") return is_local_only_parent(conn, "note", rest);
  if (type == "ask_book_thread") return is_local_only_parent(conn, "thread", rest);
  if (type == "note_block") return is_local_only_child(conn, "note", rest);
  if (type == "ask_book_message") return is_local_only_child(conn, "thread", rest);
  return false;
}

// Only listed tables get the prefix: "book_tags" becomes "syncable_book_tags", while "books" comes
// back as it is. A new filtered table must be added to the list, or readers will be given the
// unfiltered name.
std::string syncable_view_name(std::string_view table) {
  for (std::string_view name : kSyncableTables) {
    if (name == table) return "syncable_" + std::string(table);
  }
  return std::string(table);
}

}  // namespace bq::sync::local_state
