/*
 * Loads notes, then the blocks their previews need, and projects each note with its own blocks.
 * The projection touches no database, so it also serves notes loaded elsewhere. The generation
 * number is handed back unchanged.
 */
#include "core/library/notes/note_previews.h"

#include <map>

#include "core/db/rows/notes/note_block_rows.h"

namespace bq::library::notes {

std::vector<NotePreviewItem> project_loaded_notes(
    const std::vector<domain::NoteRecord>& notes,
    const std::vector<db::NoteContentBlock>& preview_blocks) {
  // The keys are views into preview_blocks, which has to outlive this map.
  std::map<std::string_view, std::vector<domain::NoteListBlock>> by_note;
  for (const auto& block : preview_blocks) {
    by_note[block.note_uuid].push_back(
        {block.block_uuid, block.block_type, block.payload_json, block.updated_at});
  }
  // A shared empty list lets the choice below bind a reference without copying blocks.
  static const std::vector<domain::NoteListBlock> kNone;
  std::vector<NotePreviewItem> items;
  items.reserve(notes.size());
  for (const auto& note : notes) {
    auto found = by_note.find(note.uuid);
    const auto& blocks = found == by_note.end() ? kNone : found->second;
    items.push_back(
        {note.uuid, domain::project_note_list_item(note.note_type, note.content, blocks, false)});
  }
  return items;
}

Result<NotePreviews> load_notes_with_blocks(db::Connection& conn,
                                            const std::vector<std::string>& note_uuids,
                                            uint64_t request_generation) {
  NotePreviews previews;
  previews.request_generation = request_generation;
  // Nothing is queried for an empty request.
  if (note_uuids.empty()) return previews;
  const auto notes = BQ_TRY(db::get_notes_by_uuids(conn, note_uuids));
  // Blocks are asked for only by the uuids that were found, so missing notes cost no block lookup.
  std::vector<std::string> live;
  live.reserve(notes.size());
  for (const auto& note : notes) live.push_back(note.uuid);
  const auto blocks = BQ_TRY(db::list_content_blocks_for_notes(conn, live));
  previews.items = project_loaded_notes(notes, blocks);
  return previews;
}

Result<NotePreviews> load_note_previews(db::Connection& conn,
                                        const std::vector<std::string>& note_uuids,
                                        uint64_t request_generation) {
  // Keeps notes and blocks in one snapshot. The inner function opens no transaction because
  // list_note_page calls it inside its own.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto previews = BQ_TRY(load_notes_with_blocks(conn, note_uuids, request_generation));
  BQ_CHECK(tx.commit());
  return previews;
}

}  // namespace bq::library::notes
