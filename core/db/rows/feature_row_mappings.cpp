/*
 * Builds small records from the current row of a statement, reading columns by position. The order
 * of the SELECT list is therefore part of each function's contract: swapping two text columns
 * would fill the wrong fields without an error. BQ_TRY leaves the function at the first column
 * that cannot be read, so no partly filled record is returned.
 */
#include "core/db/rows/feature_row_mappings.h"

#include "core/utils/error.h"

namespace bq::db {

Result<ActiveProfileEvidence> active_profile_evidence_from_row(const Statement& row) {
  ActiveProfileEvidence r;
  r.source_type = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.optional_text(1));
  r.occurred_at = BQ_TRY(row.integer(2));
  r.base_weight = BQ_TRY(row.real(3));
  r.half_life_days = BQ_TRY(row.real(4));
  return r;
}

Result<ThoughtFeedEntry> thought_feed_entry_from_row(const Statement& row) {
  ThoughtFeedEntry r;
  r.uuid = BQ_TRY(row.text(0));
  r.kind = BQ_TRY(row.text(1));
  r.timestamp = BQ_TRY(row.integer(2));
  r.count = BQ_TRY(row.integer(3));
  return r;
}

Result<BlockPayload> block_payload_from_row(const Statement& row) {
  BlockPayload r;
  r.block_uuid = BQ_TRY(row.text(0));
  r.payload_json = BQ_TRY(row.text(1));
  return r;
}

Result<NoteBlockPayload> note_block_payload_from_row(const Statement& row) {
  NoteBlockPayload r;
  r.note_uuid = BQ_TRY(row.text(0));
  r.block_uuid = BQ_TRY(row.text(1));
  r.payload_json = BQ_TRY(row.text(2));
  return r;
}

Result<AskBookMessageRef> ask_book_message_ref_from_row(const Statement& row) {
  AskBookMessageRef r;
  r.thread_uuid = BQ_TRY(row.text(0));
  r.message_uuid = BQ_TRY(row.text(1));
  return r;
}

Result<DefaultCoverPendingImport> default_cover_pending_import_from_row(const Statement& row) {
  DefaultCoverPendingImport r;
  r.book_uuid = BQ_TRY(row.text(0));
  r.input_json = BQ_TRY(row.text(1));
  return r;
}

Result<ManualOrderPageKey> manual_order_page_key_from_row(const Statement& row) {
  ManualOrderPageKey r;
  r.kind = BQ_TRY(row.text(0));
  r.uuid = BQ_TRY(row.text(1));
  return r;
}

Result<FoldedSessionSlice> folded_session_slice_from_row(const Statement& row) {
  FoldedSessionSlice r;
  r.session_uuid = BQ_TRY(row.text(0));
  r.local_date = BQ_TRY(row.text(1));
  return r;
}

Result<BookReaderThemeEntry> book_reader_theme_entry_from_row(const Statement& row) {
  BookReaderThemeEntry r;
  r.uuid = BQ_TRY(row.text(0));
  r.path = BQ_TRY(row.text(1));
  r.page_progression_direction = BQ_TRY(row.text(2));
  // A left join gives NULL here for a book without a theme row, so the value stays optional and
  // can be told apart from a stored 0.
  r.follows_global = BQ_TRY(row.optional_integer(3));
  r.overrides_json = BQ_TRY(row.optional_text(4));
  return r;
}

Result<BookThemeState> book_theme_state_from_row(const Statement& row) {
  BookThemeState r;
  r.uuid = BQ_TRY(row.text(0));
  // This read needs a value, so a query over a left join must supply a default for books without a
  // theme row.
  r.follows_global = BQ_TRY(row.integer(1)) != 0;
  r.overrides_json = BQ_TRY(row.optional_text(2));
  return r;
}

Result<IndexActivityEntry> index_activity_entry_from_row(const Statement& row) {
  IndexActivityEntry r;
  // The job reader takes columns 0 to 16, which puts the title at 17. This index must move if the
  // job's column list grows.
  r.job = BQ_TRY(book_index_job_from_row(row));
  r.title = BQ_TRY(row.text(17));
  return r;
}

}  // namespace bq::db
