/*
 * Stores the blocks of notes and reads them back, marking removed blocks as deleted instead of
 * erasing the rows. A save is made of an upsert of the blocks present and a soft delete of the
 * rest; both first require a live note. Every change sets the block to 'pending' sync, clears its
 * earlier sync errors and moves updated_at strictly forward. The reading functions skip deleted
 * blocks, and lookups over many uuids run in chunks to bound the parameters of each statement.
 */
#include "core/db/rows/notes/note_block_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/db/rows/uuid_chunks.h"
#include "core/utils/unix_clock.h"

namespace bq::db {

namespace {

// Deleted on behalf of the note's save: the stamp never moves backwards, so
// a deletion in the same second as the last edit still wins.
constexpr std::string_view kSoftDeleteSet =
    "UPDATE note_blocks SET deleted_at = MAX(updated_at + 1, {0}), "
    "updated_at = MAX(updated_at + 1, {0}), sync_status = 'pending', last_sync_error = NULL, "
    "sync_attempt_count = 0, next_sync_attempt_at = NULL ";

}  // namespace

// A note that is absent and one that is soft-deleted give the same error, as if a query had found
// no row.
Status ensure_note_exists(Connection& conn, std::string_view note_uuid) {
  const auto found = BQ_TRY(
      query_optional<int64_t>(conn, "SELECT 1 FROM notes WHERE uuid = ?1 AND deleted_at IS NULL",
                              &Statement::integer, note_uuid));
  if (!found) return fail(query_returned_no_rows());
  return {};
}

// The position in `blocks` becomes sort_order, so the caller's order is the stored order. No
// transaction is opened here: if the third block fails, the first two stay written unless the
// caller wrapped the call in one.
Status upsert_note_blocks(Connection& conn, std::string_view note_uuid,
                          std::span<const NoteBlockUpsert> blocks) {
  BQ_CHECK(ensure_note_exists(conn, note_uuid));
  if (blocks.empty()) return {};
  const auto now = static_cast<int64_t>(unix_now_secs());
  // On conflict the block moves to this note even if it belonged to another. The WHERE clause
  // leaves a soft-deleted block untouched, without an error. updated_at grows even when the clock
  // stands still or steps back: a stored 500 becomes 501 whether now is 500 or 490.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, sort_order, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
      "ON CONFLICT(block_uuid) DO UPDATE SET note_uuid = excluded.note_uuid, "
      "block_type = excluded.block_type, payload_json = excluded.payload_json, "
      "sort_order = excluded.sort_order, "
      "updated_at = MAX(excluded.updated_at, note_blocks.updated_at + 1), deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL "
      "WHERE note_blocks.deleted_at IS NULL "
      "AND EXISTS (SELECT 1 FROM notes WHERE notes.uuid = excluded.note_uuid "
      "AND notes.deleted_at IS NULL)"));
  for (size_t i = 0; i < blocks.size(); ++i) {
    // One prepared statement serves all blocks and must be reset before it can be bound and run
    // again.
    BQ_CHECK(stmt.reset());
    stmt.bind_all(blocks[i].block_uuid, note_uuid, blocks[i].block_type, blocks[i].payload_json,
                  static_cast<int64_t>(i), now);
    BQ_CHECK(stmt.run());
  }
  return {};
}

// Collects the uuids about to be removed before the update, because afterwards they could not be
// told from blocks deleted earlier. The list and the update must use the same condition, or the
// result misreports what was deleted.
Result<std::vector<std::string>> soft_delete_note_blocks_except(
    Connection& conn, std::string_view note_uuid, std::span<const std::string> keep_uuids) {
  BQ_CHECK(ensure_note_exists(conn, note_uuid));
  // Holds views into keep_uuids, which must stay unchanged while the set is in use.
  const std::set<std::string_view> keep(keep_uuids.begin(), keep_uuids.end());
  std::vector<std::string> removed;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT block_uuid FROM note_blocks WHERE note_uuid = ?1 AND deleted_at IS NULL "
        "ORDER BY block_uuid ASC"));
    stmt.bind(1, note_uuid);
    while (BQ_TRY(stmt.step())) {
      std::string uuid = BQ_TRY(stmt.text(0));
      if (!keep.contains(uuid)) removed.push_back(std::move(uuid));
    }
  }
  const auto now = static_cast<int64_t>(unix_now_secs());
  // With nothing to keep, all live blocks of the note go and no NOT IN list is built. The time is
  // ?1 here but ?2 in the general case below, which is why the shared SET text leaves its number
  // open.
  if (keep_uuids.empty()) {
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        fmt::runtime(std::string(kSoftDeleteSet) + "WHERE note_uuid = ?2 AND deleted_at IS NULL"),
        "?1")));
    stmt.bind_all(now, note_uuid);
    BQ_CHECK(stmt.run());
    return removed;
  }
  // {0} becomes ?2 in each place and {1} the list from ?3 on: two uuids to keep take ?3 and ?4,
  // matching the i + 3 in the binding loop.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      fmt::runtime(std::string(kSoftDeleteSet) +
                   "WHERE note_uuid = ?1 AND deleted_at IS NULL AND block_uuid NOT IN ({1})"),
      "?2", numbered_placeholders_from(3, keep_uuids.size()))));
  stmt.bind_all(note_uuid, now);
  for (size_t i = 0; i < keep_uuids.size(); ++i) stmt.bind(static_cast<int>(i + 3), keep_uuids[i]);
  BQ_CHECK(stmt.run());
  return removed;
}

// Finds which of the given blocks are live under a different note. The set merges the chunks, so
// the result is sorted and free of duplicates even if the input repeats a uuid.
Result<std::vector<std::string>> list_live_blocks_of_other_notes(
    Connection& conn, std::string_view note_uuid, std::span<const std::string> block_uuids) {
  std::set<std::string> found;
  for (size_t start = 0; start < block_uuids.size(); start += kUuidChunkSize) {
    const auto chunk =
        block_uuids.subspan(start, std::min(kUuidChunkSize, block_uuids.size() - start));
    // The note's parameter follows the chunk's: three uuids take ?1 to ?3 and the note ?4. The
    // last chunk may be shorter, so the statement is built anew for each.
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "SELECT block_uuid FROM note_blocks WHERE block_uuid IN ({}) AND deleted_at IS NULL "
        "AND note_uuid <> ?{}",
        numbered_placeholders(chunk.size()), chunk.size() + 1)));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    stmt.bind(static_cast<int>(chunk.size() + 1), note_uuid);
    while (BQ_TRY(stmt.step())) found.insert(BQ_TRY(stmt.text(0)));
  }
  return std::vector<std::string>(found.begin(), found.end());
}

Result<std::vector<NoteBlock>> list_note_blocks(Connection& conn, std::string_view note_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM note_blocks WHERE note_uuid = ?1 AND deleted_at IS NULL "
                  "ORDER BY sort_order ASC, created_at ASC",
                  row_columns<NoteBlock>())));
  stmt.bind(1, note_uuid);
  std::vector<NoteBlock> blocks;
  while (BQ_TRY(stmt.step())) blocks.push_back(BQ_TRY(note_block_from_row(stmt)));
  return blocks;
}

// The ordering holds within one chunk; with more notes than kUuidChunkSize the result as a whole
// is not sorted by note. A note uuid repeated across chunks has its blocks listed twice, so pass
// distinct uuids.
Result<std::vector<NoteContentBlock>> list_content_blocks_for_notes(
    Connection& conn, std::span<const std::string> note_uuids) {
  std::vector<NoteContentBlock> out;
  for (size_t start = 0; start < note_uuids.size(); start += kUuidChunkSize) {
    const auto chunk =
        note_uuids.subspan(start, std::min(kUuidChunkSize, note_uuids.size() - start));
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "SELECT block_uuid, note_uuid, block_type, payload_json, updated_at FROM note_blocks "
        "WHERE note_uuid IN ({}) AND deleted_at IS NULL "
        "AND block_type IN ('book_excerpt', 'ai_response') "
        "ORDER BY note_uuid ASC, sort_order ASC, created_at ASC",
        numbered_placeholders(chunk.size()))));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    while (BQ_TRY(stmt.step())) {
      // Columns are read by position and must follow the SELECT list above.
      NoteContentBlock b;
      b.block_uuid = BQ_TRY(stmt.text(0));
      b.note_uuid = BQ_TRY(stmt.text(1));
      b.block_type = BQ_TRY(stmt.text(2));
      b.payload_json = BQ_TRY(stmt.text(3));
      b.updated_at = BQ_TRY(stmt.integer(4));
      out.push_back(std::move(b));
    }
  }
  return out;
}

}  // namespace bq::db
