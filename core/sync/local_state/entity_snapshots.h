// The local side of a pulled record: a row's JSON snapshot as the appliers
// compare it, the owners of notes, blocks, threads and messages, the key of
// read-aloud progress and the tally of applied keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// A local row as one query reads it; the JSON object is built by SQLite, so
// its keys keep the query's order and NULL columns are null.
struct LocalEntitySnapshot {
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string snapshot_json;
  bool operator==(const LocalEntitySnapshot&) const = default;
};

// Runs a query whose three columns are updated_at, deleted_at and the
// snapshot text, with `key` bound as ?1; none without a row.
Result<std::optional<LocalEntitySnapshot>> load_entity_snapshot(db::Connection& conn,
                                                                std::string_view sql,
                                                                std::string_view key);

Result<std::optional<LocalEntitySnapshot>> load_note_snapshot(db::Connection& conn,
                                                              std::string_view note_uuid);
// `related_book_uuid` comes from the joined book, so it is null once the
// book row is gone.
Result<std::optional<LocalEntitySnapshot>> load_ask_book_thread_snapshot(
    db::Connection& conn, std::string_view thread_uuid);

Result<bool> book_exists(db::Connection& conn, std::string_view book_uuid);

// Outer none: no such row. Inner none: the row has no related book.
Result<std::optional<std::optional<std::string>>> note_related_book_uuid(
    db::Connection& conn, std::string_view note_uuid);
Result<std::optional<std::optional<std::string>>> thread_related_book_uuid(
    db::Connection& conn, std::string_view thread_uuid);

struct NoteBlockContext {
  std::string note_uuid;
  // The note's related book and, for an excerpt block, the highlight its
  // payload names; sorted by bytes, each once.
  std::vector<std::string> related_keys;
  bool operator==(const NoteBlockContext&) const = default;
};
Result<std::optional<NoteBlockContext>> load_note_block_context(db::Connection& conn,
                                                                std::string_view block_uuid);

struct AskBookMessageContext {
  std::string thread_uuid;
  std::optional<std::string> related_book_uuid;
  bool operator==(const AskBookMessageContext&) const = default;
};
Result<std::optional<AskBookMessageContext>> load_ask_book_message_context(
    db::Connection& conn, std::string_view message_uuid);

// What two read-aloud progress records are compared by.
struct TtsProgressView {
  bool removed = false;
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;
  std::optional<std::string> sentence_text_hash;
  int64_t updated_at = 0;
  // The second time the caller compares by; the larger of the two counts.
  int64_t other_time = 0;
};
// A compact JSON array: [true,null,null,null,null,null] for removed
// progress, else [false, section, locator, mark, hash, later time].
std::string tts_progress_comparison_key(const TtsProgressView& view);

// A count and the distinct keys in first-seen order.
struct AppliedKeyTally {
  int64_t count = 0;
  std::vector<std::string> keys;
};
void record_applied_key(AppliedKeyTally& tally, std::string_view key);

}  // namespace bq::sync::local_state
