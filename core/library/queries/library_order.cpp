/*
 * Keeps the manual order of the shelf in the database and sorts by it. Whatever reads the order
 * first passes through the lazy fill, which numbers the existing books and folders once and marks
 * the state row as initialized. Sorting then looks up the position of each item and compares it
 * within two groups, pinned books and the rest. The pinned flag comes from the caller's items, not
 * from the stored list.
 */
#include "core/library/queries/library_order.h"

#include <limits>

namespace bq::library::queries {

namespace {

Error no_rows() {
  return Error(std::string(db::kQueryReturnedNoRowsCode), "Query returned no rows");
}

// Within one second, books come before folders, then by uuid.
constexpr std::string_view kFillList =
    "INSERT OR IGNORE INTO library_manual_order(kind,uuid,position,is_pinned) "
    "SELECT kind, uuid, ROW_NUMBER() OVER (ORDER BY added DESC,kind,uuid) * 1048576, is_pinned "
    "FROM (SELECT 'book' AS kind, uuid, added_at AS added, is_pinned FROM books "
    "UNION ALL "
    "SELECT 'folder' AS kind, uuid, created_at AS added, 0 AS is_pinned FROM book_folders "
    "WHERE deleted_at IS NULL)";

Result<bool> read_initialized(db::Connection& conn) {
  auto stmt =
      BQ_TRY(conn.prepare_cached("SELECT initialized FROM library_manual_state WHERE singleton=1"));
  // The state row must exist already; the fill only updates it and never inserts it.
  if (!BQ_TRY(stmt.step())) return fail(no_rows());
  return BQ_TRY(stmt.integer(0)) == 1;
}

}  // namespace

std::string_view shelf_item_kind_name(ShelfItemKind kind) {
  return kind == ShelfItemKind::kFolder ? "folder" : "book";
}

Status ensure_library_manual_order(db::Connection& conn) {
  // On a filled list this is a single read with no transaction, so calling it before every access
  // stays cheap.
  if (BQ_TRY(read_initialized(conn))) return {};
  auto transaction = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // Another connection may have filled the list since the first look.
  if (!BQ_TRY(read_initialized(conn))) {
    // With a folder created at 200 and a book added at 100, the folder gets position 1048576 and
    // the book 2097152.
    BQ_CHECK(conn.exec(kFillList));
    BQ_CHECK(conn.exec(
        "UPDATE library_manual_state SET initialized=1,revision=revision+1 WHERE singleton=1"));
  }
  // An error before this point returns early and drops the transaction, so the rows and the
  // initialized mark are stored together or not at all.
  return transaction.commit();
}

Result<int64_t> read_library_manual_order_revision(db::Connection& conn) {
  BQ_CHECK(ensure_library_manual_order(conn));
  auto stmt =
      BQ_TRY(conn.prepare_cached("SELECT revision FROM library_manual_state WHERE singleton=1"));
  if (!BQ_TRY(stmt.step())) return fail(no_rows());
  return stmt.integer(0);
}

Result<ManualPositionTable> read_manual_order_positions(db::Connection& conn,
                                                        std::span<const ShelfItemRef> items) {
  BQ_CHECK(ensure_library_manual_order(conn));
  auto stmt = BQ_TRY(
      conn.prepare_cached("SELECT position FROM library_manual_order WHERE kind=?1 AND uuid=?2"));
  ManualPositionTable positions;
  positions.reserve(items.size());
  for (const ShelfItemRef& item : items) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    BQ_CHECK(stmt.reset());
    stmt.bind_all(shelf_item_kind_name(item.kind), item.uuid);
    if (!BQ_TRY(stmt.step())) {
      return fail(no_rows());
    }
    // An item given twice just writes the same position again.
    positions.insert_or_assign(ManualOrderKey{item.kind, std::string(item.uuid)},
                               BQ_TRY(stmt.integer(0)));
  }
  return positions;
}

std::pair<int, int64_t> manual_order_sort_key(const ShelfItemRef& item,
                                              const ManualPositionTable& positions) {
  // The flag of a folder is ignored, so a folder is always in group 1.
  const int group = item.kind == ShelfItemKind::kBook && item.is_pinned ? 0 : 1;
  const auto it = positions.find(ManualOrderKey{item.kind, std::string(item.uuid)});
  // An item missing from the table sorts after the positioned ones of its group.
  return {group, it == positions.end() ? std::numeric_limits<int64_t>::max() : it->second};
}

bool compare_books_by_manual_order(const db::LibraryBook& a, const db::LibraryBook& b,
                                   const BookPositionTable& positions) {
  if (a.is_pinned != b.is_pinned) return a.is_pinned;
  const auto position = [&](const db::LibraryBook& book) {
    const auto it = positions.find(book.uuid);
    return it == positions.end() ? std::numeric_limits<int64_t>::max() : it->second;
  };
  // Strictly less, so two books missing from the table tie and neither goes before the other.
  return position(a) < position(b);
}

Status sort_by_library_manual_order(db::Connection& conn, std::vector<ManualOrderItem>& items) {
  return sort_by_library_manual_order(conn, items, [](const ManualOrderItem& item) {
    // The reference only views the item's uuid, so the items must stay in place until the sort
    // keys are computed.
    return ShelfItemRef{item.kind, item.uuid, item.is_pinned};
  });
}

}  // namespace bq::library::queries
