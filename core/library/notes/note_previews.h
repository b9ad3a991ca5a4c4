// Notes as the lists show them: each note paired with its list projection,
// loaded for many notes at once with the blocks the projection reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_list_projection.h"
#include "core/json/record.h"

namespace bq::library::notes {

using domain::NoteListItem;

// A note of a list: its summary and its preview.
struct NotePageItem {
  db::NoteSummary note;
  NoteListItem preview;

  bool operator==(const NotePageItem&) const = default;
};
BQ_JSON_RECORD(NotePageItem, "NoteListEntry", field("note", &NotePageItem::note),
               field("preview", &NotePageItem::preview))

struct NotePreviewItem {
  std::string note_uuid;
  NoteListItem preview;
};
BQ_JSON_RECORD(NotePreviewItem, "NotePreviewItem", field("note_uuid", &NotePreviewItem::note_uuid),
               field("preview", &NotePreviewItem::preview))

struct NotePreviews {
  uint64_t request_generation = 0;
  std::vector<NotePreviewItem> items;
};
BQ_JSON_RECORD(NotePreviews, "NotePreviews",
               field("request_generation", &NotePreviews::request_generation),
               field("items", &NotePreviews::items))

// The live notes among `note_uuids`, in the order asked, each once, with
// their projections; uuids without a live note are left out.
Result<NotePreviews> load_notes_with_blocks(db::Connection& conn,
                                            const std::vector<std::string>& note_uuids,
                                            uint64_t request_generation);
// The same inside a read transaction of its own.
Result<NotePreviews> load_note_previews(db::Connection& conn,
                                        const std::vector<std::string>& note_uuids,
                                        uint64_t request_generation);

// Projections of already loaded notes, from their preview blocks.
std::vector<NotePreviewItem> project_loaded_notes(
    const std::vector<domain::NoteRecord>& notes,
    const std::vector<db::NoteContentBlock>& preview_blocks);

}  // namespace bq::library::notes
