// The rows of one note: its `notes` row and its `note_blocks` rows. The
// operations run inside the caller's transaction; none begins or ends one,
// records a sync intent or touches the full-text index.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/json/record.h"

namespace bq::library::notes {

using db::NoteBlock;
using db::NoteBlockUpsert;
using db::NoteSummary;
using domain::NoteRecord;

inline constexpr std::string_view kNoteNotFound = "note not found";

// A live note with its live blocks in stored order.
struct NoteDetail {
  NoteRecord note;
  std::vector<NoteBlock> blocks;

  bool operator==(const NoteDetail&) const = default;
};
BQ_JSON_RECORD(NoteDetail, "NoteDetail", field("note", &NoteDetail::note),
               field("blocks", &NoteDetail::blocks))

struct NoteInput {
  std::string content;
  std::string note_type;
  std::vector<NoteBlockUpsert> blocks;
  std::optional<std::string> title;
  std::optional<std::string> related_book_uuid;
};

// The title trimmed (blank: none) and the type trimmed (blank: the rich
// note type); content, book and blocks unchanged.
void normalize_note_input(NoteInput& input);

Result<NoteDetail> insert_note_with_blocks(db::Connection& conn, NoteInput input);
// Fails with "note not found" for a missing or deleted note.
Result<NoteDetail> get_note_or_fail(db::Connection& conn, std::string_view note_uuid);
// Makes `blocks` the note's whole block list, numbered by position; returns
// every uuid written or removed, sorted and each once.
Result<std::vector<std::string>> write_note_blocks(db::Connection& conn, std::string_view note_uuid,
                                                   const std::vector<NoteBlockUpsert>& blocks);
// Upserts `blocks` numbered by position and removes nothing.
Status upsert_note_blocks_in_order(db::Connection& conn, std::string_view note_uuid,
                                   const std::vector<NoteBlockUpsert>& blocks);
// The live blocks in their order with the input's blocks replacing those of
// the same uuid in place and the others appended. Pure.
std::vector<NoteBlockUpsert> merge_note_blocks(const std::vector<NoteBlock>& live,
                                               const std::vector<NoteBlockUpsert>& input);
// Returns the uuids of the blocks removed, ascending.
Result<std::vector<std::string>> soft_delete_note_and_blocks(db::Connection& conn,
                                                             std::string_view note_uuid);

}  // namespace bq::library::notes
