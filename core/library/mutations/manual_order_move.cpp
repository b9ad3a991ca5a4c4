/*
 * Moves an item in the manual shelf order by giving it a position between its target and the
 * target's next neighbour on the chosen side. move_library_item first checks the caller's
 * revision, that both items exist and that their pin states match, and writes only after that. If
 * no integer is free at that spot, all rows are renumbered with wide gaps and the search runs once
 * more. Position, renumbering and revision change share one transaction, so an early return keeps
 * none of them.
 */
#include "core/library/mutations/manual_order_move.h"

#include <limits>
#include <optional>

#include "core/db/rows/row_errors.h"
#include "core/library/queries/library_order.h"
#include "core/utils/error_codes.h"

namespace bq::library::mutations {

namespace {

Result<int64_t> read_revision(db::Connection& conn) {
  auto revision = BQ_TRY(
      query_optional<int64_t>(conn, "SELECT revision FROM library_manual_state WHERE singleton=1",
                              &db::Statement::integer));
  if (!revision) return fail(db::query_returned_no_rows());
  return *revision;
}

Result<bool> entry_exists(db::Connection& conn, std::string_view kind, std::string_view uuid) {
  auto found = BQ_TRY(
      query_optional<int64_t>(conn, "SELECT 1 FROM library_manual_order WHERE kind=?1 AND uuid=?2",
                              &db::Statement::integer, kind, uuid));
  return found.has_value();
}

// Only books can be pinned.
Result<bool> read_book_is_pinned(db::Connection& conn, std::string_view kind,
                                 std::string_view uuid) {
  // A folder therefore counts as unpinned and cannot be placed next to a pinned book.
  if (kind != "book") return false;
  auto pinned = BQ_TRY(query_optional<bool>(conn, "SELECT is_pinned FROM books WHERE uuid = ?1",
                                            &db::Statement::boolean, uuid));
  if (!pinned) return fail(db::query_returned_no_rows());
  return *pinned;
}

Result<int64_t> read_position(db::Connection& conn, std::string_view kind, std::string_view uuid) {
  auto position = BQ_TRY(query_optional<int64_t>(
      conn, "SELECT position FROM library_manual_order WHERE kind=?1 AND uuid=?2",
      &db::Statement::integer, kind, uuid));
  if (!position) return fail(db::query_returned_no_rows());
  return *position;
}

// The new position next to the target, or none when no integer is free.
Result<std::optional<int64_t>> free_position(db::Connection& conn, const ManualOrderMove& move) {
  const int64_t target = BQ_TRY(read_position(conn, move.target_kind, move.target_uuid));
  // The moved item is left out of the search, so its own old position neither blocks the gap nor
  // counts as the neighbour.
  const auto neighbour = BQ_TRY(query_optional<int64_t>(
      conn,
      move.after ? "SELECT position FROM library_manual_order WHERE position > ?1 AND "
                   "NOT(kind=?2 AND uuid=?3) ORDER BY position ASC LIMIT 1"
                 : "SELECT position FROM library_manual_order WHERE position < ?1 AND "
                   "NOT(kind=?2 AND uuid=?3) ORDER BY position DESC LIMIT 1",
      &db::Statement::integer, target, move.kind, move.uuid));
  if (neighbour) {
    // The difference of two int64 positions can exceed int64, as can their sum below, so both are
    // computed in 128 bits.
    const __int128 gap = static_cast<__int128>(*neighbour) - target;
    if (gap > 1 || gap < -1) {
      // With a gap of at least 2 the halved sum lies strictly between the two: 1048576 and 2097152
      // give 1572864. Division rounds toward zero, so -3 and 6 give 1.
      return std::optional<int64_t>(
          static_cast<int64_t>((static_cast<__int128>(*neighbour) + target) / 2));
    }
    return std::optional<int64_t>();
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // At either end of the order the item goes one full step beyond the target. The limit is
  // compared before adding or subtracting, since signed overflow is undefined; too close to the
  // limit, no position is returned.
  if (move.after && target <= kMax - library::queries::kManualOrderPositionStep) {
    return std::optional<int64_t>(target + library::queries::kManualOrderPositionStep);
  }
  if (!move.after && target >= kMin + library::queries::kManualOrderPositionStep) {
    return std::optional<int64_t>(target - library::queries::kManualOrderPositionStep);
  }
  return std::optional<int64_t>();
}

// Spreads all rows to 1, 2, 3 and so on times the step, keeping their order. Kind and uuid break
// ties between equal positions, so the result is deterministic.
Status renumber(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE library_manual_order SET position = ranked.rn * ?1 FROM "
      "(SELECT kind, uuid, ROW_NUMBER() OVER (ORDER BY position, kind, uuid) AS rn "
      "FROM library_manual_order) AS ranked "
      "WHERE library_manual_order.kind = ranked.kind AND library_manual_order.uuid = ranked.uuid"));
  stmt.bind(1, library::queries::kManualOrderPositionStep);
  return stmt.run();
}

}  // namespace

Result<int64_t> move_library_item(db::Connection& conn, const ManualOrderMove& move) {
  // Comes first because the checks below read the order and state tables.
  BQ_CHECK(library::queries::ensure_library_manual_order(conn));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // Compared under the write lock, so no other connection can change the order between this check
  // and the update.
  const int64_t revision = BQ_TRY(read_revision(conn));
  if (revision != move.revision) {
    return fail(
        Error(error_code::kManualOrderChanged, "library manual order changed; refresh and retry"));
  }
  if (!BQ_TRY(entry_exists(conn, move.kind, move.uuid)) ||
      !BQ_TRY(entry_exists(conn, move.target_kind, move.target_uuid))) {
    return fail("library item no longer exists");
  }
  // Nothing has been written, so the revision stays as it was. The existence check comes earlier,
  // so a missing item fails even when it is its own target.
  if (move.kind == move.target_kind && move.uuid == move.target_uuid) return revision;
  if (BQ_TRY(read_book_is_pinned(conn, move.kind, move.uuid)) !=
      BQ_TRY(read_book_is_pinned(conn, move.target_kind, move.target_uuid))) {
    return fail("cannot move across library pin groups");
  }

  std::optional<int64_t> position = BQ_TRY(free_position(conn, move));
  if (!position) {
    BQ_CHECK(renumber(conn));
    // Renumbering changed the target's position too, so the search must start over from the stored
    // values.
    position = BQ_TRY(free_position(conn, move));
    if (!position) {
      BQ_CHECK(renumber(conn));
      return fail("cannot allocate library position");
    }
  }

  auto place =
      BQ_TRY(conn.prepare("UPDATE library_manual_order SET position=?3 WHERE kind=?1 AND uuid=?2"));
  place.bind_all(move.kind, move.uuid, *position);
  BQ_CHECK(place.run());
  // Raising the revision makes every view built before this move outdated; a later move based on
  // one is refused.
  BQ_CHECK(conn.exec("UPDATE library_manual_state SET revision=revision+1 WHERE singleton=1"));
  // Read before the commit, so the value returned belongs to this move and not to a later one by
  // another connection.
  const int64_t next = BQ_TRY(read_revision(conn));
  BQ_CHECK(tx.commit());
  return next;
}

}  // namespace bq::library::mutations
