/*
 * Writes and reads a note together with its blocks. Saving runs in a fixed order: normalize the
 * input, insert the note row, refuse blocks held by other notes, upsert the given blocks, then
 * soft delete the ones left out. No function here opens a transaction, so the caller must hold one
 * and roll it back on an error, or the earlier steps stay in the database.
 */
#include "core/library/notes/note_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/db/rows/row_errors.h"
#include "core/domain/note_document/note_content.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::library::notes {

namespace {

// A save must not take over a block that another live note holds: the
// upsert would move it silently and the other note would lose it.
Status refuse_blocks_of_other_notes(db::Connection& conn, std::string_view note_uuid,
                                    const std::vector<NoteBlockUpsert>& blocks) {
  std::vector<std::string> uuids;
  uuids.reserve(blocks.size());
  for (const auto& block : blocks) uuids.push_back(block.block_uuid);
  const auto foreign = BQ_TRY(db::list_live_blocks_of_other_notes(conn, note_uuid, uuids));
  if (!foreign.empty()) {
    // Names only the first such block, even when there are several.
    return fail(fmt::format("note block {} belongs to another note", foreign.front()));
  }
  return {};
}

}  // namespace

// A title of only whitespace becomes no title, and a blank type becomes the rich type. The content
// is left as it is.
void normalize_note_input(NoteInput& input) {
  if (input.title) input.title = trimmed_or_none(std::string_view(*input.title));
  const std::string_view type = trim_unicode_whitespace(input.note_type);
  input.note_type = type.empty() ? std::string(domain::kRichNoteType) : std::string(type);
}

Result<NoteDetail> insert_note_with_blocks(db::Connection& conn, NoteInput input) {
  normalize_note_input(input);
  const std::string uuid = BQ_TRY(db::insert_note_row(conn, input.title, input.content,
                                                      input.note_type, input.related_book_uuid));
  BQ_TRY(write_note_blocks(conn, uuid, input.blocks));
  // Read back so that the caller gets the stored rows, not an echo of its input.
  return get_note_or_fail(conn, uuid);
}

Result<NoteDetail> get_note_or_fail(db::Connection& conn, std::string_view note_uuid) {
  auto row = BQ_TRY(db::get_note_row(conn, note_uuid));
  if (!row) return fail(Error(error_code::kNoteNotFound, std::string(kNoteNotFound)));
  NoteDetail detail;
  detail.note = std::move(*row);
  detail.blocks = BQ_TRY(db::list_note_blocks(conn, note_uuid));
  return detail;
}

// The check has to come before the upsert; afterwards the block would already have moved and the
// other note could no longer be found as its holder.
Status upsert_note_blocks_in_order(db::Connection& conn, std::string_view note_uuid,
                                   const std::vector<NoteBlockUpsert>& blocks) {
  BQ_CHECK(refuse_blocks_of_other_notes(conn, note_uuid, blocks));
  return db::upsert_note_blocks(conn, note_uuid, blocks);
}

// Treats the given blocks as the note's complete new set and returns the uuids written or removed,
// sorted and each once. With a, b and c live, saving c and a removes b and returns a, b, c. To
// keep blocks that the input does not mention, merge first.
Result<std::vector<std::string>> write_note_blocks(db::Connection& conn, std::string_view note_uuid,
                                                   const std::vector<NoteBlockUpsert>& blocks) {
  BQ_CHECK(upsert_note_blocks_in_order(conn, note_uuid, blocks));
  std::vector<std::string> written;
  written.reserve(blocks.size());
  for (const auto& block : blocks) written.push_back(block.block_uuid);
  const auto removed = BQ_TRY(db::soft_delete_note_blocks_except(conn, note_uuid, written));
  std::set<std::string> touched(written.begin(), written.end());
  touched.insert(removed.begin(), removed.end());
  return std::vector<std::string>(touched.begin(), touched.end());
}

// Live blocks keep their places, matching input replaces type and payload, and new blocks go to
// the end: live a, b with input b, c gives a, b with the new content, c. Nothing is dropped.
std::vector<NoteBlockUpsert> merge_note_blocks(const std::vector<NoteBlock>& live,
                                               const std::vector<NoteBlockUpsert>& input) {
  std::vector<NoteBlockUpsert> merged;
  merged.reserve(live.size() + input.size());
  for (const auto& block : live) {
    merged.push_back({block.block_uuid, block.block_type, block.payload_json});
  }
  for (const auto& block : input) {
    // The search also covers blocks just added from the input, so a repeated uuid keeps its first
    // place and takes the last content.
    auto same = std::find_if(merged.begin(), merged.end(), [&](const NoteBlockUpsert& m) {
      return m.block_uuid == block.block_uuid;
    });
    if (same == merged.end()) {
      merged.push_back(block);
    } else {
      same->block_type = block.block_type;
      same->payload_json = block.payload_json;
    }
  }
  return merged;
}

Result<std::vector<std::string>> soft_delete_note_and_blocks(db::Connection& conn,
                                                             std::string_view note_uuid) {
  const auto now = static_cast<int64_t>(unix_now_secs());
  std::vector<std::string> removed;
  {
    // The uuids must be collected before the update, which leaves no row matching this filter. The
    // inner scope ends the select before the writes start.
    auto select = BQ_TRY(conn.prepare(
        "SELECT block_uuid FROM note_blocks WHERE note_uuid = ?1 AND deleted_at IS NULL "
        "ORDER BY block_uuid ASC"));
    select.bind(1, note_uuid);
    while (BQ_TRY(select.step())) removed.push_back(BQ_TRY(select.text(0)));
  }
  // The time moves forward even if the clock is behind: a row updated at 100 gets 101 when now is
  // 90, and 150 when now is 150. Both columns get the same value, since SQLite evaluates the right
  // sides on the old row.
  constexpr std::string_view kDeletedSet =
      "SET deleted_at = MAX(?2, updated_at + 1), updated_at = MAX(?2, updated_at + 1), sync_status "
      "= 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL";
  auto blocks = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE note_blocks {} WHERE note_uuid = ?1 AND deleted_at IS NULL", kDeletedSet)));
  blocks.bind_all(note_uuid, now);
  BQ_CHECK(blocks.run());
  // Without a deleted_at filter, a note that is already deleted matches too and gets a new time;
  // only an unknown uuid matches nothing.
  auto note = BQ_TRY(conn.prepare(fmt::format("UPDATE notes {} WHERE uuid = ?1", kDeletedSet)));
  note.bind_all(note_uuid, now);
  BQ_CHECK(note.run());
  // Reports on the latest write, so no other statement may come between it and the note update.
  if (conn.changes() == 0) return fail(db::query_returned_no_rows());
  return removed;
}

}  // namespace bq::library::notes
