// Row access to `note_blocks`. A note's blocks are replaced by
// upsert_note_blocks with the new list followed by
// soft_delete_note_blocks_except with that list's uuids, inside one
// transaction of the caller's. A soft-deleted block is never revived and a
// block is never attached to a deleted note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/json/record.h"

namespace bq::db {

// One block of a saved note document; the payload is stored unchanged.
struct NoteBlockUpsert {
  std::string block_uuid;
  std::string block_type;
  std::string payload_json;

  bool operator==(const NoteBlockUpsert&) const = default;
};
BQ_JSON_RECORD(NoteBlockUpsert, "NoteBlockUpsert",
               field("block_uuid", &NoteBlockUpsert::block_uuid),
               field("block_type", &NoteBlockUpsert::block_type),
               field("payload_json", &NoteBlockUpsert::payload_json))

struct NoteBlock {
  std::string block_uuid;
  std::string note_uuid;
  std::string block_type;
  std::string payload_json;
  // The block's 0-based position in the list it was last saved with.
  int64_t sort_order = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const NoteBlock&) const = default;
};
BQ_ROW_RECORD(NoteBlock, BQ_ROW_COLUMNS(NoteBlock, block_uuid, note_uuid, block_type, payload_json,
                                        sort_order, created_at, updated_at, deleted_at))
// The payload is written as the JSON string of its stored text.
BQ_JSON_RECORD(NoteBlock, "NoteBlockRecord", field("block_uuid", &NoteBlock::block_uuid),
               field("note_uuid", &NoteBlock::note_uuid),
               field("block_type", &NoteBlock::block_type),
               field("payload_json", &NoteBlock::payload_json),
               field("sort_order", &NoteBlock::sort_order),
               field("created_at", &NoteBlock::created_at),
               field("updated_at", &NoteBlock::updated_at),
               field("deleted_at", &NoteBlock::deleted_at, null_when_absent))

struct NoteContentBlock {
  std::string block_uuid;
  std::string note_uuid;
  std::string block_type;
  std::string payload_json;
  int64_t updated_at = 0;

  bool operator==(const NoteContentBlock&) const = default;
};

// Reads block_uuid, note_uuid, block_type, payload_json, sort_order,
// created_at, updated_at, deleted_at.
inline constexpr RowReader<NoteBlock> note_block_from_row{};

// Fails with "Query returned no rows" when the note is missing or deleted.
Status ensure_note_exists(Connection& conn, std::string_view note_uuid);
Status upsert_note_blocks(Connection& conn, std::string_view note_uuid,
                          std::span<const NoteBlockUpsert> blocks);
// Returns the uuids of the blocks it soft-deleted, ascending.
Result<std::vector<std::string>> soft_delete_note_blocks_except(
    Connection& conn, std::string_view note_uuid, std::span<const std::string> keep_uuids);
// The uuids among `block_uuids` that name a live block of another note,
// ascending, each once.
Result<std::vector<std::string>> list_live_blocks_of_other_notes(
    Connection& conn, std::string_view note_uuid, std::span<const std::string> block_uuids);
// The live blocks of the note in their saved order.
Result<std::vector<NoteBlock>> list_note_blocks(Connection& conn, std::string_view note_uuid);
// The live excerpt and AI-response blocks of the notes, by note within each
// chunk of 500 notes.
Result<std::vector<NoteContentBlock>> list_content_blocks_for_notes(
    Connection& conn, std::span<const std::string> note_uuids);

}  // namespace bq::db
