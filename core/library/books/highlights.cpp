/*
 * Removes, restyles and moves highlights while keeping three things in step with them: the excerpt
 * blocks and notes that quote them, the profile evidence drawn from them, and the change recorded
 * for sync. Each command does its work in one transaction and commits last, so an error on the way
 * commits nothing. soft_delete_highlight and list_live_highlights open no transaction of their own
 * and can run inside a caller's. The updates written here compare the given time with the stored
 * stamp, so that a clock running behind does not date a change before the previous one.
 */
#include "core/library/books/highlights.h"

#include <fmt/format.h>

#include <limits>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/domain/highlight_color.h"
#include "core/library/books/bookmarks.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/queries/local_change_recording.h"
#include "core/utils/text.h"

namespace bq::library::books {

namespace {

// The set drops blanks and duplicates: " a ", "a" and "  " become just "a". A blank range can
// therefore never select a highlight.
std::set<std::string> trimmed_ranges(const std::vector<std::string>& ranges) {
  std::set<std::string> out;
  for (const auto& range : ranges) {
    auto trimmed = trim_unicode_whitespace(range);
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

// Compares the stored range as it is, character for character. A highlight without a range matches
// nothing.
bool in_ranges(const db::BookHighlight& highlight, const std::set<std::string>& ranges) {
  return highlight.cfi_range && ranges.count(*highlight.cfi_range) > 0;
}

// SQLite computes both right-hand sides from the old row, so deleted_at and updated_at come out
// equal. A row stamped 100 and deleted at 90 gets 101; deleted at 200 it gets 200.
Status mark_highlight_deleted(db::Connection& conn, std::string_view uuid, int64_t now) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE book_highlights SET deleted_at = MAX(?2, updated_at + 1), "
                          "updated_at = MAX(?2, updated_at + 1), sync_status = 'pending', "
                          "last_sync_error = NULL WHERE uuid = ?1"));
  stmt.bind_all(uuid, now);
  return stmt.run();
}

// Has to run inside the caller's transaction, so that the rows and the record of their change are
// committed together. The coalesce key is the one bookmarks use, so both kinds of change to a book
// share it.
Status record_highlight_changes(db::Connection& conn, std::string_view book_uuid,
                                const std::vector<db::BookHighlight>& changed, int64_t now) {
  std::vector<std::string> keys;
  keys.reserve(changed.size());
  for (const auto& highlight : changed) keys.push_back("highlight:" + highlight.uuid);
  return queries::record_structured_push(conn, structured_coalesce_key(book_uuid), std::move(keys),
                                         now);
}

// Adding one to the largest int64_t would be signed overflow, which is undefined in C++, so that
// value stays as it is.
int64_t saturating_next(int64_t value) {
  return value == std::numeric_limits<int64_t>::max() ? value : value + 1;
}

// The new colour on the excerpt blocks that quote the highlight, and their
// notes marked changed.
Status restyle_quoting_excerpts(db::Connection& conn, const db::BookHighlight& highlight,
                                int64_t at) {
  const auto notes = BQ_TRY(db::list_notes_quoting_highlight(conn, highlight.uuid));
  if (notes.empty()) return {};
  auto hex = domain::highlight_color_hex(highlight.color);
  const std::string line_color = hex ? *hex : std::string(kDefaultLineColor);
  // json_valid is there because json_extract raises an error on malformed JSON, which would fail
  // the whole update. Only the line colour inside the payload changes; the quoted text and the
  // rest stay. The attempt count and the next attempt time are cleared along with the new
  // 'pending' state, so the block does not carry over the count of earlier attempts.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE note_blocks SET payload_json = json_set(payload_json, '$.line_color', ?2), "
      "updated_at = MAX(updated_at + 1, ?3), sync_status = 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL "
      "WHERE deleted_at IS NULL AND block_type = 'book_excerpt' AND json_valid(payload_json) "
      "AND json_extract(payload_json, '$.highlight_uuid') = ?1"));
  stmt.bind_all(highlight.uuid, line_color, at);
  BQ_CHECK(stmt.run());
  return db::touch_notes(conn, notes, at);
}

}  // namespace

Result<std::vector<db::BookHighlight>> list_live_highlights(db::Connection& conn,
                                                            std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights WHERE book_uuid = ?1 AND deleted_at IS NULL "
                  "ORDER BY created_at ASC, uuid ASC",
                  db::row_columns<db::BookHighlight>())));
  stmt.bind(1, book_uuid);
  std::vector<db::BookHighlight> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::book_highlight_from_row(stmt)));
  return out;
}

Result<std::optional<db::BookHighlight>> soft_delete_highlight(db::Connection& conn,
                                                               std::string_view highlight_uuid,
                                                               int64_t now) {
  // Read before any write, because the caller gets the highlight as it was, and its book and range
  // are still needed to withdraw the evidence. The lookup result is not tested for deleted_at, so
  // a row already marked deleted goes through the same steps.
  auto row = BQ_TRY(db::get_book_highlight(conn, highlight_uuid));
  if (!row) return row;
  BQ_CHECK(db::unlink_highlight_from_note_blocks(conn, row->uuid, now));
  BQ_CHECK(mark_highlight_deleted(conn, row->uuid, now));
  BQ_CHECK(profile::deactivate_highlight_profile_evidence(conn, row->book_uuid, row->cfi_range));
  return row;
}

Result<std::optional<db::BookHighlight>> delete_highlight_by_uuid(db::Connection& conn,
                                                                  std::string_view highlight_uuid,
                                                                  int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  auto removed = BQ_TRY(soft_delete_highlight(conn, highlight_uuid, now));
  // An unknown uuid is no error: nothing is recorded or weighed, and the empty transaction is
  // committed.
  if (removed) {
    BQ_CHECK(record_highlight_changes(conn, removed->book_uuid, {*removed}, now));
    BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  }
  BQ_CHECK(tx.commit());
  return removed;
}

Result<std::optional<db::BookHighlight>> remove_book_highlight(db::Connection& conn,
                                                               std::string_view book_uuid,
                                                               std::string_view cfi_range,
                                                               int64_t now) {
  const std::string range(trim_unicode_whitespace(cfi_range));
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  BQ_CHECK(require_book(conn, book_uuid));
  // The live row must be picked before the update below, since afterwards no row at this range is
  // live any more. If several share the range, the oldest is returned.
  std::optional<db::BookHighlight> remembered;
  for (auto& highlight : BQ_TRY(list_live_highlights(conn, book_uuid))) {
    if (highlight.cfi_range == range) {
      remembered = std::move(highlight);
      break;
    }
  }
  auto select = BQ_TRY(
      conn.prepare("SELECT uuid FROM book_highlights WHERE book_uuid = ?1 AND cfi_range = ?2 "
                   "AND deleted_at IS NULL"));
  select.bind_all(book_uuid, range);
  // All uuids are collected before the first excerpt is unlinked, so the query has run to its end
  // before the writes start.
  std::vector<std::string> uuids;
  while (BQ_TRY(select.step())) uuids.push_back(BQ_TRY(select.text(0)));
  for (const auto& uuid : uuids) BQ_CHECK(db::unlink_highlight_from_note_blocks(conn, uuid, now));
  auto mark =
      BQ_TRY(conn.prepare("UPDATE book_highlights SET deleted_at = MAX(?3, updated_at + 1), "
                          "updated_at = MAX(?3, updated_at + 1), sync_status = 'pending', "
                          "last_sync_error = NULL WHERE book_uuid = ?1 AND cfi_range = ?2"));
  mark.bind_all(book_uuid, range, now);
  BQ_CHECK(mark.run());
  BQ_CHECK(profile::deactivate_highlight_profile_evidence(conn, book_uuid, range));
  BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  // If nothing live was at the range, no change is recorded, even though the steps above have run.
  if (remembered) BQ_CHECK(record_highlight_changes(conn, book_uuid, {*remembered}, now));
  BQ_CHECK(tx.commit());
  return remembered;
}

Result<std::vector<db::BookHighlight>> clear_highlight_selection(
    db::Connection& conn, std::string_view book_uuid, std::string_view selection_cfi_range,
    const std::vector<std::string>& matching_cfi_ranges, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The selection range counts only if the list is truly empty. A list holding nothing but blanks
  // gives an empty set, and then no highlight is removed.
  auto ranges = matching_cfi_ranges.empty() ? trimmed_ranges({std::string(selection_cfi_range)})
                                            : trimmed_ranges(matching_cfi_ranges);
  BQ_CHECK(require_book(conn, book_uuid));
  std::vector<db::BookHighlight> removed;
  for (auto& highlight : BQ_TRY(list_live_highlights(conn, book_uuid))) {
    if (!in_ranges(highlight, ranges)) continue;
    BQ_CHECK(db::unlink_highlight_from_note_blocks(conn, highlight.uuid, now));
    BQ_CHECK(mark_highlight_deleted(conn, highlight.uuid, now));
    BQ_CHECK(profile::deactivate_highlight_profile_evidence(conn, book_uuid, highlight.cfi_range));
    // The move comes last in the loop, because the steps before it still read the highlight's uuid
    // and range.
    removed.push_back(std::move(highlight));
  }
  // Without a match there is nothing to record or weigh, and the result is an empty list, not an
  // error.
  if (!removed.empty()) {
    BQ_CHECK(record_highlight_changes(conn, book_uuid, removed, now));
    BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  }
  BQ_CHECK(tx.commit());
  return removed;
}

Result<std::vector<db::BookHighlight>> apply_highlight_appearance(
    db::Connection& conn, std::string_view book_uuid, const db::BookHighlightUpsert& payload,
    const std::vector<std::string>& matching_cfi_ranges, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // Storing a single highlight is a path of its own that commits and returns here; the checks and
  // the loop below serve only restyling.
  if (matching_cfi_ranges.empty()) {
    auto stored = BQ_TRY(db::upsert_book_highlight(conn, book_uuid, payload, now, true));
    BQ_CHECK(record_highlight_changes(conn, book_uuid, {stored}, now));
    BQ_CHECK(profile::record_highlight_profile_evidence(conn, stored, now));
    BQ_CHECK(profile::weigh_profile_evidence(conn, now));
    BQ_CHECK(tx.commit());
    // stored is moved from only now, after the change and the evidence have been recorded from it.
    return std::vector<db::BookHighlight>{std::move(stored)};
  }
  BQ_CHECK(require_book(conn, book_uuid));
  // Brought into normal form once, before the loop compares it with the stored colours. An invalid
  // colour or style returns before any row is written.
  const std::string color = BQ_TRY(domain::normalize_highlight_color(payload.color));
  if (payload.style && *payload.style != "highlight" && *payload.style != "underline" &&
      *payload.style != "wavy_underline") {
    return fail(std::string(kInvalidHighlightStyle));
  }
  const auto ranges = trimmed_ranges(matching_cfi_ranges);
  auto update = BQ_TRY(conn.prepare(
      "UPDATE book_highlights SET color = ?2, style = ?3, updated_at = ?4, "
      "sync_status = 'pending', last_sync_error = NULL WHERE uuid = ?1 AND deleted_at IS NULL"));
  std::vector<db::BookHighlight> changed;
  for (const auto& highlight : BQ_TRY(list_live_highlights(conn, book_uuid))) {
    if (!in_ranges(highlight, ranges)) continue;
    // A payload without a style leaves each highlight its own, so one call can recolour underlines
    // and plain highlights together.
    const std::string style = payload.style.value_or(highlight.style);
    // A highlight that already looks as asked keeps its stamp and sync state, and is left out of
    // both the recorded change and the result.
    if (highlight.color == color && highlight.style == style) continue;
    // With a stored time of 100, a call at 90 stamps 101 and a call at 200 stamps 200. The
    // excerpts and notes that quote the highlight are passed the same time.
    const int64_t at = std::max(now, saturating_next(highlight.updated_at));
    // The statement is prepared once for the whole loop, and SQLite refuses new bindings on a
    // statement that has run until it is reset.
    BQ_CHECK(update.reset());
    update.bind_all(highlight.uuid, color, style, at);
    BQ_CHECK(update.run());
    // Read back so that the excerpts, the evidence and the result are built from the new colour,
    // style and time. A row that is missing or deleted by now is passed over.
    auto stored = BQ_TRY(db::get_book_highlight(conn, highlight.uuid));
    if (!stored || stored->deleted_at) continue;
    BQ_CHECK(restyle_quoting_excerpts(conn, *stored, at));
    BQ_CHECK(profile::record_highlight_profile_evidence(conn, *stored, now));
    changed.push_back(std::move(*stored));
  }
  if (!changed.empty()) {
    BQ_CHECK(record_highlight_changes(conn, book_uuid, changed, now));
    BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  }
  BQ_CHECK(tx.commit());
  return changed;
}

Result<std::optional<db::BookHighlight>> move_highlight(db::Connection& conn,
                                                        std::string_view book_uuid,
                                                        std::string_view highlight_uuid,
                                                        std::string_view cfi_range, int64_t now) {
  const std::string range(trim_unicode_whitespace(cfi_range));
  // Checked before the transaction begins, so a blank range fails without touching the database.
  if (range.empty()) return fail("highlight cfi_range is required");
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  BQ_CHECK(require_book(conn, book_uuid));
  auto row = BQ_TRY(db::get_book_highlight(conn, highlight_uuid));
  // A missing row, a deleted one, one of another book and one already at the range all give the
  // same empty result. Returning here skips the commit, which loses nothing because nothing has
  // been written yet.
  if (!row || row->deleted_at || row->book_uuid != book_uuid || row->cfi_range == range) {
    return std::optional<db::BookHighlight>{};
  }
  // Taken from the row as read above, and used again for the excerpts and notes, so that the whole
  // move is dated alike.
  const int64_t at = std::max(now, saturating_next(row->updated_at));
  auto update = BQ_TRY(conn.prepare(
      "UPDATE book_highlights SET cfi_range = ?2, updated_at = ?3, sync_status = 'pending', "
      "last_sync_error = NULL WHERE uuid = ?1"));
  update.bind_all(row->uuid, range, at);
  BQ_CHECK(update.run());
  // Excerpts hold their own copy of the range in the payload, so it has to be rewritten here or
  // they would still point to the old place.
  const auto notes = BQ_TRY(db::list_notes_quoting_highlight(conn, row->uuid));
  if (!notes.empty()) {
    auto excerpts = BQ_TRY(conn.prepare(
        "UPDATE note_blocks SET payload_json = json_set(payload_json, '$.cfi_range', ?2), "
        "updated_at = MAX(updated_at + 1, ?3), sync_status = 'pending', last_sync_error = NULL, "
        "sync_attempt_count = 0, next_sync_attempt_at = NULL "
        "WHERE deleted_at IS NULL AND block_type = 'book_excerpt' AND json_valid(payload_json) "
        "AND json_extract(payload_json, '$.highlight_uuid') = ?1"));
    excerpts.bind_all(row->uuid, range, at);
    BQ_CHECK(excerpts.run());
    BQ_CHECK(db::touch_notes(conn, notes, at));
  }
  // row keeps the old range and stored has the new one; the steps below need both.
  auto stored = BQ_TRY(db::get_book_highlight(conn, row->uuid));
  if (!stored) return fail("highlight not found after update");
  // Evidence is withdrawn by book and range, so this call needs the old range. In a move from A to
  // B the evidence at A is withdrawn, then that at B is recorded, and the weighing comes after
  // both so that it sees the final state.
  BQ_CHECK(profile::deactivate_highlight_profile_evidence(conn, book_uuid, row->cfi_range));
  BQ_CHECK(profile::record_highlight_profile_evidence(conn, *stored, now));
  BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  BQ_CHECK(record_highlight_changes(conn, book_uuid, {*stored}, now));
  BQ_CHECK(tx.commit());
  return stored;
}

}  // namespace bq::library::books
