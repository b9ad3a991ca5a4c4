/*
 * Answers two questions about one book by reading rows and then ordering or reducing them in
 * memory. Neither function opens a transaction, so a caller that needs the uuid lookup and the
 * summary load to see one state has to hold one.
 */
#include "core/library/notes/book_notes.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace bq::library::notes {

Result<std::vector<db::NoteSummary>> list_book_notes(db::Connection& conn,
                                                     std::string_view book_uuid) {
  const auto uuids = BQ_TRY(db::list_note_uuids_for_book(conn, book_uuid));
  auto summaries = BQ_TRY(db::list_note_summaries(conn, uuids));
  // Comparing the pairs with > sorts both parts downwards: a and c created at 5 and b at 9 come
  // out as b, c, a.
  std::sort(summaries.begin(), summaries.end(),
            [](const db::NoteSummary& a, const db::NoteSummary& b) {
              return std::tie(a.created_at, a.uuid) > std::tie(b.created_at, b.uuid);
            });
  return summaries;
}

Result<std::vector<domain::NoteExcerptMarker>> list_note_excerpt_markers(
    db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT b.block_uuid, b.note_uuid, b.payload_json, n.related_book_uuid, n.created_at, "
      "n.updated_at, b.updated_at FROM note_blocks b JOIN notes n ON n.uuid = b.note_uuid "
      "AND n.deleted_at IS NULL WHERE n.related_book_uuid = ?1 AND b.block_type = 'book_excerpt' "
      "AND b.deleted_at IS NULL ORDER BY b.note_uuid ASC, b.sort_order ASC, b.created_at ASC"));
  stmt.bind(1, book_uuid);
  std::map<std::string, domain::NoteExcerptMarker> by_range;
  while (BQ_TRY(stmt.step())) {
    const std::string block_uuid = BQ_TRY(stmt.text(0));
    const std::string note_uuid = BQ_TRY(stmt.text(1));
    const std::string payload = BQ_TRY(stmt.text(2));
    const auto related = BQ_TRY(stmt.optional_text(3));
    const int64_t created_at = BQ_TRY(stmt.integer(4));
    // Touching either the note or the block makes the marker newer, which matters when excerpts
    // compete for a range.
    const int64_t updated_at = std::max(BQ_TRY(stmt.integer(5)), BQ_TRY(stmt.integer(6)));
    auto marker = domain::note_excerpt_marker(note_uuid, block_uuid, payload, related, book_uuid,
                                              created_at, updated_at);
    // An excerpt that gives no marker is skipped, so one unreadable payload does not fail the
    // whole list.
    if (!marker) continue;
    // The marker is copied in, which leaves it intact for the comparison below.
    auto [it, inserted] = by_range.try_emplace(marker->cfi_range, *marker);
    if (inserted) continue;
    const auto& kept = it->second;
    // The uuids break ties in time, so the winner does not depend on row order.
    if (std::tie(marker->updated_at, marker->created_at, marker->note_uuid, marker->block_uuid) >=
        std::tie(kept.updated_at, kept.created_at, kept.note_uuid, kept.block_uuid)) {
      it->second = std::move(*marker);
    }
  }
  std::vector<domain::NoteExcerptMarker> markers;
  markers.reserve(by_range.size());
  // The map orders ranges as plain text, so /6/10 comes before /6/2; this is not reading order.
  for (auto& [range, marker] : by_range) markers.push_back(std::move(marker));
  return markers;
}

}  // namespace bq::library::notes
