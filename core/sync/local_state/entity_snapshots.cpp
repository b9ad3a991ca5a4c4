/*
 * Reads local rows into the forms that pulled records are compared with, and builds the comparison
 * key for read-aloud progress. The loaders share one pattern: a cached statement, the uuid bound
 * as ?1, and a single step whose lack of a row becomes an empty optional, while database errors
 * travel separately in the Result. Nothing here writes to the database; the tally changes only the
 * object its caller passes in.
 */
#include "core/sync/local_state/entity_snapshots.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/domain/note_document/note_block_views.h"

namespace bq::sync::local_state {

namespace {

// The value is wrapped explicitly so that a NULL column gives a filled outer optional around an
// empty inner one. Callers rely on this to tell a row without a book from a missing row.
Result<std::optional<std::optional<std::string>>> related_book_of(db::Connection& conn,
                                                                  std::string_view sql,
                                                                  std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<std::optional<std::string>>();
  return std::optional<std::optional<std::string>>(BQ_TRY(stmt.optional_text(0)));
}

}  // namespace

Result<std::optional<LocalEntitySnapshot>> load_entity_snapshot(db::Connection& conn,
                                                                std::string_view sql,
                                                                std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind(1, key);
  if (!BQ_TRY(stmt.step())) return std::optional<LocalEntitySnapshot>();
  LocalEntitySnapshot snapshot;
  // Columns are read by position, so every query passed in must select the two times first and the
  // JSON text third.
  snapshot.updated_at = BQ_TRY(stmt.integer(0));
  snapshot.deleted_at = BQ_TRY(stmt.optional_integer(1));
  snapshot.snapshot_json = BQ_TRY(stmt.text(2));
  return std::optional<LocalEntitySnapshot>(std::move(snapshot));
}

Result<std::optional<LocalEntitySnapshot>> load_note_snapshot(db::Connection& conn,
                                                              std::string_view note_uuid) {
  // `related_book_uuid` is the note's own column, so unlike the thread snapshot it keeps naming a
  // book whose row is gone. The order of the JSON members is part of the text, so reordering them
  // changes every snapshot.
  return load_entity_snapshot(
      conn,
      "SELECT n.updated_at, n.deleted_at, json_object('uuid', n.uuid, 'title', n.title, "
      "'content', n.content, 'note_type', n.type, 'related_book_uuid', n.related_book_uuid, "
      "'created_at', n.created_at, 'updated_at', n.updated_at, 'deleted_at', n.deleted_at) "
      "FROM notes n WHERE n.uuid = ?1",
      note_uuid);
}

Result<std::optional<LocalEntitySnapshot>> load_ask_book_thread_snapshot(
    db::Connection& conn, std::string_view thread_uuid) {
  return load_entity_snapshot(
      conn,
      "SELECT t.updated_at, t.deleted_at, json_object('uuid', t.uuid, 'title', t.title, "
      "'summary', t.summary, 'related_book_uuid', b.uuid, 'anchor_payload_json', "
      "t.anchor_payload_json, 'context_json', t.context_json, 'created_at', t.created_at, "
      "'updated_at', t.updated_at, 'deleted_at', t.deleted_at) FROM ask_book_threads t "
      "LEFT JOIN books b ON b.uuid = t.related_book_uuid WHERE t.uuid = ?1",
      thread_uuid);
}

Result<bool> book_exists(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT uuid FROM books WHERE uuid = ?1"));
  stmt.bind(1, book_uuid);
  // Whether a row was found is the whole answer; the selected column is never read.
  return stmt.step();
}

Result<std::optional<std::optional<std::string>>> note_related_book_uuid(
    db::Connection& conn, std::string_view note_uuid) {
  return related_book_of(conn, "SELECT related_book_uuid FROM notes WHERE uuid = ?1", note_uuid);
}

Result<std::optional<std::optional<std::string>>> thread_related_book_uuid(
    db::Connection& conn, std::string_view thread_uuid) {
  return related_book_of(conn, "SELECT related_book_uuid FROM ask_book_threads WHERE uuid = ?1",
                         thread_uuid);
}

Result<std::optional<NoteBlockContext>> load_note_block_context(db::Connection& conn,
                                                                std::string_view block_uuid) {
  // The LEFT JOIN keeps a block whose note row is missing: the context then still has its
  // `note_uuid`, only without a related book. An inner join would report the block itself as
  // absent.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT b.note_uuid, n.related_book_uuid, b.block_type, b.payload_json FROM note_blocks b "
      "LEFT JOIN notes n ON n.uuid = b.note_uuid WHERE b.block_uuid = ?1"));
  stmt.bind(1, block_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<NoteBlockContext>();
  NoteBlockContext context;
  context.note_uuid = BQ_TRY(stmt.text(0));
  if (auto book = BQ_TRY(stmt.optional_text(1))) context.related_keys.push_back(std::move(*book));
  // Only excerpt blocks are searched for a highlight; a `highlight_uuid` in the payload of another
  // block type is ignored. A payload that yields none adds no key and is not an error.
  if (BQ_TRY(stmt.text(2)) == "book_excerpt") {
    if (auto highlight = domain::excerpt_payload_highlight_uuid(BQ_TRY(stmt.text(3)))) {
      context.related_keys.push_back(std::move(*highlight));
    }
  }
  // `std::unique` drops only neighbouring duplicates, so the sort must come first. It also makes
  // the result independent of the order of insertion: book "b1" and highlight "a0" give {"a0",
  // "b1"}.
  std::sort(context.related_keys.begin(), context.related_keys.end());
  context.related_keys.erase(std::unique(context.related_keys.begin(), context.related_keys.end()),
                             context.related_keys.end());
  return std::optional<NoteBlockContext>(std::move(context));
}

Result<std::optional<AskBookMessageContext>> load_ask_book_message_context(
    db::Connection& conn, std::string_view message_uuid) {
  // A message whose thread row is missing still gives a context, with the thread's uuid and no
  // book.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT m.thread_uuid, t.related_book_uuid FROM ask_book_messages m "
      "LEFT JOIN ask_book_threads t ON t.uuid = m.thread_uuid WHERE m.message_uuid = ?1"));
  stmt.bind(1, message_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<AskBookMessageContext>();
  AskBookMessageContext context;
  context.thread_uuid = BQ_TRY(stmt.text(0));
  context.related_book_uuid = BQ_TRY(stmt.optional_text(1));
  return std::optional<AskBookMessageContext>(std::move(context));
}

std::string tts_progress_comparison_key(const TtsProgressView& view) {
  nlohmann::json key = nlohmann::json::array();
  if (view.removed) {
    key.push_back(true);
    // Five nulls bring the array to the same six places as live progress. What the removed record
    // held is left out, times included, so any two removed records give equal keys.
    for (int i = 0; i < 5; ++i) key.push_back(nullptr);
    // With the `replace` handler, invalid UTF-8 is written as the replacement character; the
    // default handler would make `dump` throw.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // An absent text becomes null, which stays distinct from an empty string in the key.
  auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::json {
    if (text) return *text;
    return nullptr;
  };
  key.push_back(false);
  if (view.section_index) {
    key.push_back(*view.section_index);
  } else {
    key.push_back(nullptr);
  }
  key.push_back(optional_text(view.locator));
  key.push_back(optional_text(view.sentence_mark));
  key.push_back(optional_text(view.sentence_text_hash));
  // Only the later time enters the key: 50 and 60 give 60, and so do 60 and 50.
  key.push_back(std::max(view.updated_at, view.other_time));
  return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void record_applied_key(AppliedKeyTally& tally, std::string_view key) {
  ++tally.count;
  // A linear search, so the cost of a call grows with the number of distinct keys. A repeated key
  // still raises `count`, which can therefore exceed the size of `keys`.
  if (std::find(tally.keys.begin(), tally.keys.end(), key) == tally.keys.end()) {
    tally.keys.emplace_back(key);
  }
}

}  // namespace bq::sync::local_state
