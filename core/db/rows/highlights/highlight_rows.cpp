/*
 * Stores and finds book highlights and keeps them in step with the note blocks that quote them. An
 * upsert validates and trims its input, looks for a row with the same identity, updates or
 * inserts, soft-deletes other live rows with that identity, and may then link a matching excerpt
 * block. Changes to rows raise `updated_at` and set `sync_status` to pending, so a sync can pick
 * them up. Link changes also touch the notes that own the blocks. Lists pass through the shared
 * deduplication, which decides their final order.
 */
#include "core/db/rows/highlights/highlight_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/db/rows/books/book_rows.h"
#include "core/domain/highlight_color.h"
#include "core/domain/note_document/book_excerpt_payload.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::db {

// The index holds the highlight uuid of every live excerpt, so the list is
// read from it without parsing a payload.
const std::string_view kQuotedHighlightUuids =
    "SELECT json_extract(nb.payload_json, '$.highlight_uuid') "
    "FROM note_blocks nb INDEXED BY idx_excerpt_live_highlight "
    "JOIN notes n ON n.uuid = nb.note_uuid "
    "WHERE nb.deleted_at IS NULL AND nb.block_type = 'book_excerpt' "
    "AND json_valid(nb.payload_json) "
    "AND json_extract(nb.payload_json, '$.highlight_uuid') IS NOT NULL "
    "AND n.deleted_at IS NULL";

// The subquery must never yield NULL: in SQL, NOT IN against a set holding a NULL is never true,
// and the list would come out empty. INDEXED BY in the subquery also makes SQLite refuse to
// prepare the statement if that index is missing or cannot be used. Queries built on this text
// must refer to the tables as `h` and `books`.
const std::string kUnquotedHighlightsSource = fmt::format(
    "FROM book_highlights h JOIN books ON books.uuid = h.book_uuid "
    "WHERE h.deleted_at IS NULL AND h.uuid NOT IN ({})",
    kQuotedHighlightUuids);

// The statement is compiled once here and reused by each `quoted` call, which pays off when many
// highlights are checked in a row.
Result<QuotedHighlightProbe> QuotedHighlightProbe::prepare(Connection& conn) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT 1 FROM note_blocks nb JOIN notes n ON n.uuid = nb.note_uuid "
                          "WHERE nb.deleted_at IS NULL AND nb.block_type = 'book_excerpt' "
                          "AND json_valid(nb.payload_json) "
                          "AND json_extract(nb.payload_json, '$.highlight_uuid') = ?1 "
                          "AND n.deleted_at IS NULL LIMIT 1"));
  return QuotedHighlightProbe(std::move(stmt));
}

Result<bool> QuotedHighlightProbe::quoted(std::string_view highlight_uuid) {
  // SQLite rejects new bindings on a statement that has been stepped and not reset, so the reset
  // has to come before the bind.
  BQ_CHECK(stmt_.reset());
  stmt_.bind(1, highlight_uuid);
  return stmt_.step();
}

namespace {

// Used for an excerpt's line when the highlight's color has no hex value.
constexpr std::string_view kDefaultLineColor = "#F6D768";
// Deleted rows sort last whatever their time: a live row updated at 5 wins over a deleted one
// updated at 9.
constexpr std::string_view kLiveFirstOrder =
    " ORDER BY CASE WHEN deleted_at IS NULL THEN 0 ELSE 1 END, updated_at DESC, uuid DESC LIMIT 1";

// Trimmed, with an empty result taken as absent.

Result<std::optional<BookHighlight>> first_highlight(Statement& stmt) {
  // No row is a normal outcome and gives an empty optional; only a failing step gives an error.
  if (!BQ_TRY(stmt.step())) return std::optional<BookHighlight>();
  return std::optional<BookHighlight>(BQ_TRY(book_highlight_from_row(stmt)));
}

bool is_valid_style(std::string_view style) {
  return style == "highlight" || style == "underline" || style == "wavy_underline";
}

bool is_valid_source_type(std::string_view source_type) {
  return source_type == "reader" || source_type == "kindle" || source_type == "translation";
}

// The stored row with the same identity: by source id for kindle, else by
// cfi range.
Result<std::optional<BookHighlight>> find_existing(Connection& conn, std::string_view book_uuid,
                                                   std::string_view source_type,
                                                   const std::optional<std::string>& source_id,
                                                   const std::optional<std::string>& cfi_range) {
  if (source_type == "kindle") {
    return find_kindle_highlight(conn, book_uuid, "kindle", source_id.value_or(""));
  }
  // Reader and translation highlights share this lookup, which does not filter on source type. A
  // translation can therefore find a reader row at the same range, and the upsert then changes
  // that row's type.
  return find_highlight_by_cfi_range(conn, book_uuid, cfi_range.value_or(""));
}

// Keeps `updated_at` rising even when the clock lags behind the stored value: stored 500 with now
// 300 gives 501, with now 900 gives 900. The largest int64 stays as it is, since adding 1 would
// overflow.
int64_t next_updated_at(int64_t stored, int64_t now) {
  const int64_t bumped = stored == std::numeric_limits<int64_t>::max() ? stored : stored + 1;
  return std::max(bumped, now);
}

}  // namespace

nlohmann::ordered_json book_highlight_with_book_to_json(const BookHighlightWithBook& item) {
  // Goes through text so that the record's declared member order carries over into the ordered
  // JSON.
  return nlohmann::ordered_json::parse(json::write(item));
}

// Tries the identities in turn: a kindle row with a blank source id falls through to its cfi
// range, and a row with neither gets its own uuid and so matches no other row. Translation rows
// also use the "reader:" prefix, so a translation and a reader highlight of book b1 at range x
// share the key "reader:b1:x".
std::string highlight_identity_key(const BookHighlight& h) {
  if (h.source_type == "kindle" && h.source_id) {
    const std::string_view id = trim_unicode_whitespace(*h.source_id);
    if (!id.empty()) return fmt::format("kindle:{}:{}", h.book_uuid, id);
  }
  if (h.cfi_range) {
    const std::string_view cfi = trim_unicode_whitespace(*h.cfi_range);
    if (!cfi.empty()) return fmt::format("reader:{}:{}", h.book_uuid, cfi);
  }
  return "uuid:" + h.uuid;
}

Result<std::optional<BookHighlight>> get_book_highlight(Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights WHERE uuid = ?1", row_columns<BookHighlight>())));
  stmt.bind(1, uuid);
  return first_highlight(stmt);
}

Result<std::vector<BookHighlight>> list_book_highlights(Connection& conn,
                                                        std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("SELECT {} FROM book_highlights WHERE book_uuid = ?1 AND "
                                      "deleted_at IS NULL ORDER BY created_at ASC, uuid ASC",
                                      row_columns<BookHighlight>())));
  stmt.bind(1, book_uuid);
  std::vector<BookHighlight> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(book_highlight_from_row(stmt)));
  // The deduplication sorts again by the later of creation and update, so the SQL order is not the
  // order returned. A row created at 10 and updated at 50 comes before one created and updated at
  // 40.
  return dedupe_highlights(std::move(rows),
                           [](const BookHighlight& h) -> const BookHighlight& { return h; });
}

Result<std::vector<BookHighlightWithBook>> list_highlights_with_books(Connection& conn) {
  // The argument "books" must be the name the source text gives the joined table; the highlight's
  // own columns come from `h`.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} {} ORDER BY h.created_at DESC, h.uuid DESC",
                  row_columns<BookHighlightWithBook>("books"), kUnquotedHighlightsSource)));
  std::vector<BookHighlightWithBook> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(read_row<BookHighlightWithBook>(stmt)));
  return dedupe_highlights(
      std::move(rows),
      [](const BookHighlightWithBook& item) -> const BookHighlight& { return item.highlight; });
}

Result<std::optional<BookHighlight>> find_highlight_by_cfi_range(Connection& conn,
                                                                 std::string_view book_uuid,
                                                                 std::string_view cfi_range) {
  // The range is compared exactly, so callers must pass it trimmed, as the upsert stores it.
  // Deleted rows can be returned, which is what lets the upsert revive one.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights WHERE book_uuid = ?1 AND cfi_range = ?2{}",
                  row_columns<BookHighlight>(), kLiveFirstOrder)));
  stmt.bind_all(book_uuid, cfi_range);
  return first_highlight(stmt);
}

Result<std::optional<BookHighlight>> find_kindle_highlight(Connection& conn,
                                                           std::string_view book_uuid,
                                                           std::string_view source_type,
                                                           std::string_view source_id) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights WHERE book_uuid = ?1 AND source_type = ?2"
                  " AND source_id = ?3{}",
                  row_columns<BookHighlight>(), kLiveFirstOrder)));
  stmt.bind_all(book_uuid, source_type, source_id);
  return first_highlight(stmt);
}

// All input checks come before the first write. The writes are separate statements and no
// transaction is opened here, so a caller that needs all or nothing must already hold one.
Result<BookHighlight> upsert_book_highlight(Connection& conn, std::string_view book_uuid,
                                            const BookHighlightUpsert& input, int64_t now,
                                            bool relink_excerpts) {
  if (!BQ_TRY(book_uuid_exists(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, "book not found"));
  const std::string color = BQ_TRY(domain::normalize_highlight_color(input.color));
  if (input.style && !is_valid_style(*input.style)) return fail("invalid highlight style");

  // Without a source type, the mere presence of a cfi range selects "reader", even before
  // trimming. A range of only spaces thus counts as reader and then fails below for lack of a
  // range, instead of being treated as kindle.
  const std::string given_source_type =
      input.source_type.value_or(input.cfi_range ? "reader" : "kindle");
  const std::string source_type(trim_unicode_whitespace(given_source_type));
  if (!is_valid_source_type(source_type)) return fail("invalid highlight source_type");

  // Trimming happens before the lookup because rows are matched by exact equality on the stored,
  // trimmed values.
  const auto source_id = trimmed_or_none(input.source_id);
  const auto locator_json = trimmed_or_none(input.locator_json);
  const auto cfi_range = trimmed_or_none(input.cfi_range);
  const auto href = trimmed_or_none(input.href);
  const auto chapter_label = trimmed_or_none(input.chapter_label);
  const std::string text(trim_unicode_whitespace(input.text));
  if (text.empty()) return fail("highlight text is required");
  // A translation highlight is found again by its cfi range too; without one
  // it could never be read back after being written.
  if (source_type != "kindle" && !cfi_range) return fail("highlight cfi_range is required");
  if (source_type == "kindle" && !source_id) return fail("kindle highlight source_id is required");

  const auto existing = BQ_TRY(find_existing(conn, book_uuid, source_type, source_id, cfi_range));
  bool relink = false;
  BookHighlight stored;
  if (existing) {
    const bool was_deleted = existing->deleted_at.has_value();
    // With no style given, a live row keeps its own, but a revived one starts over: a live
    // "wavy_underline" stays, a deleted one comes back as "highlight".
    const std::string style = input.style.value_or(was_deleted ? "highlight" : existing->style);
    // Fields absent from the input are overwritten with NULL, not kept. The uuid, book and
    // creation time stay, and clearing `deleted_at` is what revives a deleted row.
    auto update = BQ_TRY(conn.prepare(
        "UPDATE book_highlights SET source_type = ?2, source_id = ?3, locator_json = ?4, "
        "cfi_range = ?5, text = ?6, href = ?7, chapter_label = ?8, color = ?9, style = ?10, "
        "updated_at = ?11, deleted_at = NULL, sync_status = 'pending', last_sync_error = NULL "
        "WHERE uuid = ?1"));
    update.bind_all(existing->uuid, source_type, source_id, locator_json, cfi_range, text, href,
                    chapter_label, color, style, next_updated_at(existing->updated_at, now));
    BQ_CHECK(update.run());
    auto reread = BQ_TRY(get_book_highlight(conn, existing->uuid));
    if (!reread) return fail("highlight not found after update");
    stored = std::move(*reread);
    // Only a revived highlight looks for an excerpt again; editing a live one leaves the links
    // alone.
    relink = was_deleted;
  } else {
    // Parameter 12 is used twice, so creation and update times start out equal.
    auto insert = BQ_TRY(conn.prepare(
        "INSERT INTO book_highlights (uuid, book_uuid, source_type, source_id, locator_json, "
        "cfi_range, text, color, style, href, chapter_label, created_at, updated_at, deleted_at, "
        "sync_status, last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?12, NULL, 'pending', NULL, NULL)"));
    insert.bind_all(new_uuid_string(), book_uuid, source_type, source_id, locator_json, cfi_range,
                    text, color, input.style.value_or("highlight"), href, chapter_label, now);
    BQ_CHECK(insert.run());
    // The new uuid is not kept in a variable, so the row is read back by its identity. The earlier
    // lookup found no row with that identity, deleted or live, so this one finds the row just
    // inserted.
    auto reread = BQ_TRY(find_existing(conn, book_uuid, source_type, source_id, cfi_range));
    if (!reread) return fail("highlight not found after insert");
    stored = std::move(*reread);
    relink = true;
  }

  // Passing the stored row's own update time, which may be ahead of `now`, keeps the duplicates
  // from being dated before the row that replaces them.
  BQ_CHECK(soft_delete_duplicate_highlights(conn, stored.uuid, stored.book_uuid, stored.source_type,
                                            stored.source_id, stored.cfi_range, stored.updated_at));
  if (relink_excerpts && relink) BQ_CHECK(relink_highlight_to_excerpt_block(conn, stored, now));
  return stored;
}

Status soft_delete_duplicate_highlights(Connection& conn, std::string_view kept_uuid,
                                        std::string_view book_uuid, std::string_view source_type,
                                        const std::optional<std::string>& source_id,
                                        const std::optional<std::string>& cfi_range,
                                        int64_t timestamp) {
  const bool kindle = source_type == "kindle";
  // The key column follows the source type, as in the lookup. A row without a key has no
  // duplicates to find, so nothing is changed.
  const auto key = trimmed_or_none(kindle ? source_id : cfi_range);
  if (!key) return {};
  // Both statements take the same four parameters in the same order, so one bind call serves
  // either. SQLite computes both MAX expressions from the old row, so the two columns get equal
  // values: timestamp 100 on a row updated at 120 gives 121 in each.
  auto stmt = BQ_TRY(conn.prepare(
      kindle ? "UPDATE book_highlights SET deleted_at = MAX(?1, updated_at + 1), updated_at = "
               "MAX(?1, updated_at + 1), "
               "sync_status = 'pending', last_sync_error = NULL WHERE book_uuid = ?2 "
               "AND source_type = 'kindle' AND source_id = ?3 AND uuid <> ?4 AND deleted_at IS NULL"
             : "UPDATE book_highlights SET deleted_at = MAX(?1, updated_at + 1), updated_at = "
               "MAX(?1, updated_at + 1), "
               "sync_status = 'pending', last_sync_error = NULL WHERE book_uuid = ?2 "
               "AND cfi_range = ?3 AND uuid <> ?4 AND deleted_at IS NULL"));
  stmt.bind_all(timestamp, book_uuid, *key, kept_uuid);
  return stmt.run();
}

Status relink_highlight_to_excerpt_block(Connection& conn, const BookHighlight& highlight,
                                         int64_t now) {
  if (!highlight.cfi_range) return {};
  // `json_valid` guards the extractions, since `json_extract` raises an error on malformed JSON
  // and would fail the whole query.
  auto select = BQ_TRY(conn.prepare(
      "SELECT nb.block_uuid, nb.note_uuid, nb.payload_json FROM note_blocks nb "
      "JOIN notes n ON n.uuid = nb.note_uuid "
      "WHERE nb.deleted_at IS NULL AND nb.block_type = 'book_excerpt' "
      "AND json_valid(nb.payload_json) "
      "AND json_extract(nb.payload_json, '$.book_ref.book_uuid') = ?1 "
      "AND json_extract(nb.payload_json, '$.cfi_range') = ?2 AND n.deleted_at IS NULL"));
  select.bind_all(highlight.book_uuid, *highlight.cfi_range);

  struct Candidate {
    std::string block_uuid;
    std::string note_uuid;
    domain::BookExcerptPayload payload;
  };
  std::vector<Candidate> candidates;
  while (BQ_TRY(select.step())) {
    auto payload = domain::parse_book_excerpt_payload(BQ_TRY(select.text(2)));
    // A payload that is valid JSON but not of the expected shape is skipped, so one odd block
    // cannot make the highlight's upsert fail.
    if (!payload) continue;
    // A blank highlight uuid counts as unlinked; a block that already names a highlight is never
    // taken over.
    if (payload->highlight_uuid && !is_blank(*payload->highlight_uuid)) continue;
    if (payload->cfi_range != highlight.cfi_range) continue;
    if (payload->book_ref.book_uuid != highlight.book_uuid) continue;
    candidates.push_back({BQ_TRY(select.text(0)), BQ_TRY(select.text(1)), std::move(*payload)});
  }
  // With two matching blocks there is no telling which one the highlight belongs to, so neither is
  // linked.
  if (candidates.size() != 1) return {};

  Candidate& block = candidates.front();
  block.payload.highlight_uuid = highlight.uuid;
  block.payload.line_color =
      domain::highlight_color_hex(highlight.color).value_or(std::string(kDefaultLineColor));
  const std::string payload_json = BQ_TRY(domain::write_book_excerpt_payload(block.payload));

  // Resetting the attempt count and the next attempt time drops any wait left from earlier
  // failures, so the changed block is not held back by it.
  auto update_block = BQ_TRY(conn.prepare(
      "UPDATE note_blocks SET payload_json = ?1, updated_at = MAX(updated_at + 1, ?2), "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE block_uuid = ?3 AND deleted_at IS NULL"));
  update_block.bind_all(payload_json, now, block.block_uuid);
  BQ_CHECK(update_block.run());
  // `touch_notes` takes a span, so the single uuid is wrapped in an array.
  const std::string notes[] = {block.note_uuid};
  return touch_notes(conn, notes, now);
}

Result<std::vector<std::string>> list_notes_quoting_highlight(Connection& conn,
                                                              std::string_view highlight_uuid) {
  // DISTINCT matters because one note may quote the same highlight in several blocks. Deleted
  // notes are not filtered out here; `touch_notes` passes over them.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT DISTINCT note_uuid FROM note_blocks "
      "WHERE deleted_at IS NULL AND block_type = 'book_excerpt' AND json_valid(payload_json) "
      "AND json_extract(payload_json, '$.highlight_uuid') = ?1"));
  stmt.bind(1, highlight_uuid);
  std::vector<std::string> notes;
  while (BQ_TRY(stmt.step())) notes.push_back(BQ_TRY(stmt.text(0)));
  return notes;
}

Status unlink_highlight_from_note_blocks(Connection& conn, std::string_view highlight_uuid,
                                         int64_t now) {
  // Collected first: the update below makes the blocks stop matching.
  const auto notes = BQ_TRY(list_notes_quoting_highlight(conn, highlight_uuid));
  if (notes.empty()) return {};
  // `json_set` with an SQL NULL keeps both keys and stores JSON null in them. `json_extract` then
  // returns SQL NULL, so these blocks no longer count as quoting any highlight.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE note_blocks SET payload_json = json_set(payload_json, '$.highlight_uuid', NULL, "
      "'$.line_color', NULL), updated_at = MAX(updated_at + 1, ?2), sync_status = 'pending', "
      "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
      "WHERE deleted_at IS NULL AND block_type = 'book_excerpt' AND json_valid(payload_json) "
      "AND json_extract(payload_json, '$.highlight_uuid') = ?1"));
  stmt.bind_all(highlight_uuid, now);
  BQ_CHECK(stmt.run());
  return touch_notes(conn, notes, now);
}

// Each live note moves forward by at least 1: a note updated at 200 and touched at 150 becomes
// 201. Uuids of deleted or unknown notes match no row and change nothing.
Status touch_notes(Connection& conn, std::span<const std::string> note_uuids, int64_t now) {
  if (note_uuids.empty()) return {};
  return run_each(conn,
                  "UPDATE notes SET updated_at = MAX(updated_at + 1, ?1), sync_status = 'pending', "
                  "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
                  "WHERE uuid = ?2 AND deleted_at IS NULL",
                  note_uuids, [&](const std::string& uuid) { return std::tuple(now, uuid); });
}

Result<std::optional<BookBookmark>> find_bookmark_by_cfi(Connection& conn,
                                                         std::string_view book_uuid,
                                                         std::string_view cfi) {
  // `deleted_at` is not tested, so a caller that wants a live bookmark must check it on the
  // result.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT {} FROM book_bookmarks WHERE book_uuid = ?1 AND cfi = ?2",
                               row_columns<BookBookmark>())));
  stmt.bind_all(book_uuid, cfi);
  if (!BQ_TRY(stmt.step())) return std::optional<BookBookmark>();
  return std::optional<BookBookmark>(BQ_TRY(bookmark_from_row(stmt)));
}

}  // namespace bq::db
