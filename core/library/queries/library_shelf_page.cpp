/*
 * Builds shelf pages by merging folder summaries with the books that are in no folder, then
 * cutting the result to a block and naming its last entry in a cursor. The manual order pages in
 * SQL over stored positions. The other orders load the totals of all folders, read a bounded run
 * of books and sort both together in memory. Either way the rows are read in the same transaction
 * as the projection revision, which goes into the cursor and is compared when that cursor comes
 * back. Preview books are read last, for the folders that stayed on the page.
 */
#include "core/library/queries/library_shelf_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/book_ordering.h"
#include "core/library/queries/library_order.h"
#include "core/library/queries/library_query.h"
#include "core/library/queries/shelf_listing.h"
#include "core/utils/error_codes.h"

namespace bq::library::queries {

namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

// Caps one lookup of a manual page's books: 1,200 uuids would be read as 500, 500 and 200.
constexpr size_t kMaxUuidsPerStatement = 500;
// For the books whose key equals a folder's: their tie-break is decided in memory, so a limit here
// could lose some that belong on the page.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// The scope stored in a cursor: a tag normalised to "poetry" gives "tag:poetry", the whole library
// gives none. A cursor is refused on a shelf with another scope; spellings that normalise alike
// share one.
std::optional<std::string> shelf_scope(const std::optional<ShelfTag>& tag) {
  if (!tag) return std::nullopt;
  return fmt::format("tag:{}", tag->normalized_name);
}

// An empty folder_uuid selects the books in no folder, any other value the members of that folder,
// each narrowed by the tag if there is one. Tag scopes are given the name as typed, while the
// statements in this file bind the normalised name.
LibraryScope tag_filter(const std::optional<ShelfTag>& tag, std::string_view folder_uuid) {
  if (!folder_uuid.empty()) {
    return tag ? LibraryScope::folder_with_tag(std::string(folder_uuid), tag->raw_name)
               : LibraryScope::folder(std::string(folder_uuid));
  }
  return tag ? LibraryScope::unfiled_with_tag(tag->raw_name) : LibraryScope::unfiled();
}

constexpr int64_t kPreviewBookCount = 4;

// A folder's count, latest reading, latest recency and total size over the
// books that its live memberships place in it, read from the totals and the
// recency that triggers keep (`f.uuid` names the folder).
constexpr std::string_view kFolderTotalsColumns =
    "COALESCE(t.book_count, 0), r.last_read_at, COALESCE(r.recent_at, 0), "
    "COALESCE(t.size_sum, 0)";

// Left joins, so a folder with no totals or recency row still gives a row: count, recency and size
// then become 0 and the latest reading stays null.
constexpr std::string_view kFolderTotalsJoin =
    " LEFT JOIN library_folder_totals t ON t.folder_uuid = f.uuid"
    " LEFT JOIN library_folder_recency r ON r.folder_uuid = f.uuid";

// The same over the members that carry the tag ?1, for every folder at once.
constexpr std::string_view kTaggedFolderTotals =
    "SELECT m.folder_uuid, COUNT(*), MAX(s.last_read_at), "
    "COALESCE(MAX(CASE WHEN s.last_read_at > 0 THEN s.last_read_at ELSE b.added_at END), 0), "
    "COALESCE(SUM(b.size), 0) "
    "FROM book_tags tg JOIN book_folder_memberships m ON m.book_uuid = tg.book_uuid "
    "JOIN books b ON b.uuid = tg.book_uuid LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
    "WHERE tg.normalized_name = ?1 AND tg.deleted_at IS NULL AND m.deleted_at IS NULL "
    "AND m.folder_uuid IS NOT NULL GROUP BY m.folder_uuid";

// Reads the four totals starting at column `at`.
Status read_folder_totals(const db::Statement& stmt, int at, LibraryFolderSummary& summary) {
  // The column order (count, latest reading, recency, size) is shared by kFolderTotalsColumns,
  // kTaggedFolderTotals and the tagged statement in summarize_folder. A change to one has to be
  // made in all of them and here.
  summary.book_count = BQ_TRY(stmt.integer(at));
  summary.last_read_at = BQ_TRY(stmt.optional_integer(at + 1));
  summary.recent_at = BQ_TRY(stmt.integer(at + 2));
  // A negative sum counts as 0.
  summary.total_size = std::max<int64_t>(0, BQ_TRY(stmt.integer(at + 3)));
  return {};
}

// Count, latest read, latest recency and size of the folder's live members,
// only those carrying the tag when one is given.
Result<LibraryFolderSummary> summarize_folder(db::Connection& conn, db::BookFolder folder,
                                              const std::optional<ShelfTag>& tag) {
  LibraryFolderSummary summary;
  if (tag) {
    // Recency takes each member's last reading, or its time added when it was never read, and
    // keeps the largest. With one member read at 500 and an unread one added at 900, last_read_at
    // is 500 but recent_at is 900.
    auto stmt = BQ_TRY(conn.prepare_cached(
        "SELECT COUNT(*), MAX(s.last_read_at), "
        "COALESCE(MAX(CASE WHEN s.last_read_at > 0 THEN s.last_read_at ELSE b.added_at END), 0), "
        "COALESCE(SUM(b.size), 0) "
        "FROM book_folder_memberships m JOIN books b ON b.uuid = m.book_uuid "
        "LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
        "WHERE m.folder_uuid = ?1 AND m.deleted_at IS NULL AND EXISTS("
        "SELECT 1 FROM book_tags t WHERE t.book_uuid = b.uuid AND t.deleted_at IS NULL "
        "AND t.normalized_name = ?2)"));
    stmt.bind_all(folder.uuid, tag->normalized_name);
    // An aggregate without GROUP BY gives one row even for a folder without matching members, so
    // no row at all is an error and not an empty folder.
    if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
    BQ_CHECK(read_folder_totals(stmt, 0, summary));
  } else {
    // The one-row subquery named f stands in for the folders table, so the shared columns and
    // joins work for a single uuid and a row comes back even when the folder has no totals.
    auto stmt = BQ_TRY(conn.prepare_cached(fmt::format("SELECT {} FROM (SELECT ?1 AS uuid) f{}",
                                                       kFolderTotalsColumns, kFolderTotalsJoin)));
    stmt.bind(1, folder.uuid);
    if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
    BQ_CHECK(read_folder_totals(stmt, 0, summary));
  }
  // Moved in last, because both branches read folder.uuid.
  summary.folder = std::move(folder);
  return summary;
}

// The live folders as summaries without their preview books; on a tagged
// shelf only those holding a tagged member.
Result<std::vector<ShelfEntry>> folder_totals(db::Connection& conn,
                                              const std::optional<ShelfTag>& tag) {
  std::vector<ShelfEntry> entries;
  if (!tag) {
    // The folder's own columns come first and the totals after them, which the offset passed to
    // read_folder_totals relies on.
    auto stmt = BQ_TRY(conn.prepare_cached(fmt::format(
        "SELECT {}, {} FROM book_folders f{} WHERE f.deleted_at IS NULL",
        db::row_columns<db::BookFolder>("f"), kFolderTotalsColumns, kFolderTotalsJoin)));
    while (BQ_TRY(stmt.step())) {
      LibraryFolderSummary summary;
      summary.folder = BQ_TRY(db::book_folder_from_row(stmt));
      // If a folder row had 6 columns, the totals would be columns 6 to 9.
      BQ_CHECK(read_folder_totals(stmt, db::row_column_count<db::BookFolder>(), summary));
      entries.emplace_back(std::move(summary));
    }
    return entries;
  }
  // On a tagged shelf the totals are grouped by folder uuid in one statement and then matched in
  // memory with the folder records, so there is no query per folder.
  std::unordered_map<std::string, LibraryFolderSummary> tagged;
  auto stmt = BQ_TRY(conn.prepare_cached(kTaggedFolderTotals));
  stmt.bind(1, tag->normalized_name);
  while (BQ_TRY(stmt.step())) {
    LibraryFolderSummary summary;
    // Column 0 holds the folder uuid that becomes the map key, so the totals start at 1.
    BQ_CHECK(read_folder_totals(stmt, 1, summary));
    tagged.emplace(BQ_TRY(stmt.text(0)), std::move(summary));
  }
  for (db::BookFolder& folder : BQ_TRY(db::list_book_folders(conn))) {
    auto found = tagged.find(folder.uuid);
    // A folder without a tagged member has no row in the grouped result and is left off the shelf.
    if (found == tagged.end() || found->second.book_count == 0) continue;
    found->second.folder = std::move(folder);
    entries.emplace_back(std::move(found->second));
  }
  return entries;
}

// Fills the preview books of the folder entries.
Status add_previews(db::Connection& conn, std::vector<ShelfEntry>& entries,
                    const std::optional<ShelfTag>& tag, LibrarySortField field,
                    LibrarySortOrder order) {
  // Prepared at the first folder entry and reused for the later ones; entries that are all books
  // prepare nothing.
  std::optional<ScopedBookLister> previews;
  for (ShelfEntry& entry : entries) {
    if (auto* summary = std::get_if<LibraryFolderSummary>(&entry)) {
      if (!previews) {
        previews = BQ_TRY(ScopedBookLister::prepare(conn, field, order, kPreviewBookCount));
      }
      summary->preview_books = BQ_TRY(previews->list(tag_filter(tag, summary->folder.uuid)));
    }
  }
  return {};
}

Result<std::unordered_set<std::string>> filed_book_uuids(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT book_uuid FROM book_folder_memberships WHERE deleted_at IS NULL AND folder_uuid IS "
      "NOT NULL"));
  std::unordered_set<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.insert(BQ_TRY(stmt.text(0)));
  return uuids;
}

// Folders (all live ones, or those holding a tagged member) and the given
// books that are in no folder, sorted.
Result<std::vector<ShelfEntry>> shelf_listing(db::Connection& conn,
                                              std::vector<db::LibraryBook> books,
                                              const std::optional<ShelfTag>& tag,
                                              LibrarySortField field, LibrarySortOrder order) {
  std::vector<ShelfEntry> entries = BQ_TRY(summarize_shelf_folders(conn, tag, field, order));
  const auto filed = BQ_TRY(filed_book_uuids(conn));
  for (db::LibraryBook& book : books) {
    if (!filed.contains(book.uuid)) entries.emplace_back(std::move(book));
  }
  sort_shelf_entries(entries, field, order);
  return entries;
}

// Gives an empty optional when no book has the uuid, which lets the caller report a stale cursor
// and not a database error.
Result<std::optional<db::LibraryBook>> read_page_book(db::Connection& conn, std::string_view uuid) {
  auto books = BQ_TRY(db::get_books_by_uuids(
      conn, std::span<const std::string>(std::vector<std::string>{std::string(uuid)})));
  if (books.empty()) return std::optional<db::LibraryBook>();
  return std::optional<db::LibraryBook>(std::move(books.front()));
}

// Expects sorted entries with those up to the anchor already removed, and a page whose
// projection_revision is set, since the cursor copies it. An empty result gets no cursor, as there
// is no last entry to continue from.
void cut_page(ShelfEntryPage& page, std::vector<ShelfEntry> entries, bool books_cut,
              LibrarySortField field, LibrarySortOrder order,
              const std::optional<std::string>& scope) {
  if (entries.size() > kLibraryPageBlockSize) {
    entries.resize(kLibraryPageBlockSize);
    page.has_more = true;
  } else if (books_cut) {
    // The entries fit, but the query left books out. With a block size of 100 and no folders, 101
    // books read and cut to 100 land here; without the flag the list would end early.
    page.has_more = true;
  }
  // Runs after the cut, so the cursor names the last entry kept, and before the entries are moved
  // into the page.
  if (page.has_more && !entries.empty()) {
    page.next_cursor =
        encode_shelf_cursor(field, order, page.projection_revision, scope, entries.back());
  }
  page.entries = std::move(entries);
}

// The unfiled books that the shelf puts after a folder, some beyond the
// page: every book whose key equals the folder's (the tie-break between a
// book and a folder decides each of them) and up to `limit` books whose key
// comes after it. Pinned books always come before folders; by time added,
// every book comes before every folder. The flag tells that books after the
// folder were left out.
Result<std::pair<std::vector<db::LibraryBook>, bool>> books_after_folder(
    db::Connection& conn, const LibraryFolderSummary& folder, LibrarySortField book_field,
    LibrarySortOrder order, int64_t limit, const LibraryScope& scope) {
  FirstKeyBound::Value key;
  switch (book_field) {
    // compare_keys puts books before folders in this order. Ascending, nothing unpinned is left
    // after a folder; descending reverses that, so all unpinned books follow and they are read
    // from the start without a key bound.
    case LibrarySortField::kAddedTime: {
      if (order == LibrarySortOrder::kAscending)
        return std::pair(std::vector<db::LibraryBook>(), false);
      auto books =
          BQ_TRY(query_unpinned_library_books_from(conn, book_field, order, {}, limit + 1, scope));
      // One book more than the limit was asked for. With a limit of 100, 101 results mean that
      // more exist, and the extra one is dropped.
      const bool cut = static_cast<int64_t>(books.size()) > limit;
      if (cut) books.resize(static_cast<size_t>(limit));
      return std::pair(std::move(books), cut);
    }
    case LibrarySortField::kRecentRead:
      key = folder.recent_at;
      break;
    case LibrarySortField::kSize:
      key = folder.total_size;
      break;
    default:
      // By title and by author a folder is placed by its name.
      key = folder.folder.name;
  }
  // Some of these equal-key books may belong before the folder. They are returned all the same,
  // and the caller drops them by comparing each with the anchor.
  auto books = BQ_TRY(query_unpinned_library_books_from(
      conn, book_field, order, {FirstKeyBound::Kind::kEqual, key}, kNoLimit, scope));
  // Only books strictly past the key count towards the limit and the cut flag, so a long run of
  // equal keys cannot use up the page's share.
  auto after = BQ_TRY(query_unpinned_library_books_from(
      conn, book_field, order, {FirstKeyBound::Kind::kAfter, key}, limit + 1, scope));
  const bool cut = static_cast<int64_t>(after.size()) > limit;
  if (cut) after.resize(static_cast<size_t>(limit));
  books.insert(books.end(), std::make_move_iterator(after.begin()),
               std::make_move_iterator(after.end()));
  return std::pair(std::move(books), cut);
}

// Book entries as full book records, the form in which a page that follows a
// folder lists them.
Status reload_full_books(db::Connection& conn, std::vector<ShelfEntry>& entries) {
  std::vector<std::string> uuids;
  for (const ShelfEntry& entry : entries) {
    if (const auto* book = std::get_if<db::LibraryBook>(&entry)) uuids.push_back(book->uuid);
  }
  // A map by uuid, so the order in which the lookup returns the books does not matter and each
  // entry is replaced in place, keeping the sort.
  std::unordered_map<std::string, db::LibraryBook> full;
  for (db::LibraryBook& book : BQ_TRY(db::get_books_by_uuids(conn, uuids))) {
    // The key is a copy of the uuid, because the book itself is moved into the value.
    std::string uuid = book.uuid;
    full.emplace(std::move(uuid), std::move(book));
  }
  for (ShelfEntry& entry : entries) {
    if (auto* book = std::get_if<db::LibraryBook>(&entry)) {
      auto found = full.find(book->uuid);
      // One listed book that the lookup does not return fails the whole page.
      if (found == full.end()) return fail(db::query_returned_no_rows());
      *book = std::move(found->second);
    }
  }
  return {};
}

// For these fields the shelf compares lower-cased texts in memory, which is why they need the
// spare books and the texts prepared before a sort.
bool orders_by_text(LibrarySortField field) {
  return field == LibrarySortField::kTitle || field == LibrarySortField::kAuthor;
}

Result<ShelfEntryPage> field_order_page(db::Connection& conn, LibrarySortField field,
                                        LibrarySortOrder order,
                                        const std::optional<std::string>& cursor_text,
                                        const std::optional<ShelfTag>& tag) {
  // Opened before the revision is read and held until the page is returned, so the revision,
  // folders, books and previews are read under one transaction.
  auto transaction = BQ_TRY(PageReadTransaction::begin(conn));
  ShelfEntryPage page;
  page.projection_revision = BQ_TRY(library_projection_revision(conn, field));
  const std::optional<std::string> scope = shelf_scope(tag);

  std::optional<db::LibraryBook> anchor;
  std::optional<std::string> anchor_folder;
  if (cursor_text) {
    LibraryPageCursor cursor = BQ_TRY(decode_library_page_cursor(*cursor_text));
    // A cursor from another field, direction or revision is stale: positions may have changed
    // since it was made. Another scope is reported below as a separate error, a mismatch with the
    // query.
    if (cursor.field != field || cursor.order != order ||
        cursor.revision != page.projection_revision) {
      return fail(stale_cursor(kStaleLibraryPageCursor));
    }
    if (cursor.scope != scope) return fail(std::string(kShelfCursorScopeMismatch));
    // The cursor holds a bare uuid without its kind, so it is tried as a folder first and then as
    // a book. A deleted folder also goes on to the book lookup, and when that finds nothing the
    // cursor is stale.
    auto folder = BQ_TRY(db::get_book_folder(conn, cursor.last_uuid));
    if (folder && !folder->deleted_at) {
      anchor_folder = std::move(cursor.last_uuid);
    } else {
      anchor = BQ_TRY(read_page_book(conn, cursor.last_uuid));
      if (!anchor) return fail(stale_cursor(kStaleLibraryPageCursor));
    }
  }

  // Folders are not limited by the query: each page loads all of them, and the comparison with the
  // anchor below removes those already shown.
  std::vector<ShelfEntry> entries = BQ_TRY(folder_totals(conn, tag));
  const int64_t folder_count = static_cast<int64_t>(entries.size());
  const LibrarySortField book_field = field;
  const LibraryScope books_scope = tag_filter(tag, {});
  // Books beyond the page are read only where they can still sort onto it:
  // by title or author, the shelf compares fully lower-cased texts, whose
  // order differs from SQLite's NOCASE outside ASCII, so one more book per
  // folder is read. In the other orders the query's order is the shelf's own.
  const int64_t spare_books = orders_by_text(book_field) ? folder_count : 0;
  // Holds its own entry, because the vector it is compared with grows and then loses the anchor
  // itself.
  std::optional<ShelfEntry> anchor_entry;
  std::vector<db::LibraryBook> books;
  bool books_cut = false;
  if (anchor_folder) {
    // A folder the listing no longer shows (on a tagged shelf, one without a
    // tagged member) cannot be continued from.
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ShelfEntry& entry) {
      return shelf_entry_uuid(entry) == *anchor_folder;
    });
    if (found == entries.end()) return fail(stale_cursor(kStaleLibraryPageCursor));
    // A copy: adding books may reallocate the vector, and the folder's own entry is erased below.
    anchor_entry = *found;
    std::tie(books, books_cut) =
        BQ_TRY(books_after_folder(conn, std::get<LibraryFolderSummary>(*found), book_field, order,
                                  spare_books + kLibraryPageBlockSize, books_scope));
  } else {
    std::optional<std::string> anchor_uuid;
    if (anchor) anchor_uuid = anchor->uuid;
    // Without a cursor anchor_uuid is empty and the read starts at the first book.
    books = BQ_TRY(query_ordered_library_books(conn, book_field, order, anchor_uuid,
                                               spare_books + kLibraryPageQueryLimit, books_scope));
    // Books past this size only show that more exist. By title with 3 folders and a block size of
    // 100, 103 books are kept; by size, 100.
    if (static_cast<int64_t>(books.size()) > spare_books + kLibraryPageBlockSize) {
      books.resize(static_cast<size_t>(spare_books + kLibraryPageBlockSize));
      books_cut = true;
    }
    // Moved only now, after its uuid was copied for the query.
    if (anchor) anchor_entry = ShelfEntry(std::move(*anchor));
  }
  for (db::LibraryBook& book : books) entries.emplace_back(std::move(book));
  if (anchor_entry) {
    // Drops what the earlier pages covered, the anchor included, as it compares equal to itself.
    // Ascending by size after an unpinned book of 300, a folder of 200 goes and one of 400 stays.
    // After a pinned book all folders stay, since pinned books come first.
    std::erase_if(entries, [&](const ShelfEntry& entry) {
      return compare_shelf_entries(entry, *anchor_entry, field, order) <= 0;
    });
  }
  sort_shelf_entries(entries, field, order);
  cut_page(page, std::move(entries), books_cut, field, order, scope);
  // Runs after the cut, so only the books that stayed on the page are read again.
  if (anchor_folder) BQ_CHECK(reload_full_books(conn, page.entries));
  // Also after the cut: folders beyond the page cost no preview query.
  BQ_CHECK(add_previews(conn, page.entries, tag, field, order));
  return page;
}

// One row of the manual order, its kind being "book" or "folder". The rows keep the page's order
// while the books are fetched in batches.
struct ManualRow {
  std::string kind;
  std::string uuid;
};

// The direction goes into the cursor and its check only; rows are read by ascending position
// either way.
Result<ShelfEntryPage> manual_order_page(db::Connection& conn, LibrarySortOrder order,
                                         const std::optional<std::string>& cursor_text,
                                         const std::optional<ShelfTag>& tag) {
  // Runs before the read transaction begins, so the revision and the rows read below already
  // reflect what it did.
  BQ_CHECK(ensure_library_manual_order(conn));
  auto transaction = BQ_TRY(PageReadTransaction::begin(conn));
  ShelfEntryPage page;
  page.projection_revision = BQ_TRY(library_projection_revision(conn, LibrarySortField::kManual));
  const std::optional<std::string> scope = shelf_scope(tag);

  std::optional<std::pair<bool, int64_t>> anchor;  // (pinned, position)
  if (cursor_text) {
    const LibraryPageCursor cursor = BQ_TRY(validate_library_page_cursor(
        *cursor_text, LibrarySortField::kManual, order, page.projection_revision, scope));
    // A manual cursor carries the kind with the uuid: "folder:ab12" splits at the first colon into
    // "folder" and "ab12". The other orders store the bare uuid.
    const size_t colon = cursor.last_uuid.find(':');
    if (colon == std::string::npos) return fail(std::string(kInvalidManualCursor));
    const std::string kind = cursor.last_uuid.substr(0, colon);
    const std::string uuid = cursor.last_uuid.substr(colon + 1);
    // Stays false for a folder, so a folder anchor continues in the unpinned group.
    bool pinned = false;
    if (kind == "book") {
      auto book = BQ_TRY(db::get_book(conn, uuid));
      if (!book) return fail(db::query_returned_no_rows());
      pinned = book->is_pinned;
    }
    // The cursor does not hold the position; it is looked up again from the kind and uuid.
    auto position = BQ_TRY(query_optional<int64_t>(
        conn, "SELECT position FROM library_manual_order WHERE kind=?1 AND uuid=?2",
        &db::Statement::integer, kind, uuid));
    if (!position) return fail(db::query_returned_no_rows());
    anchor = std::pair(pinned, *position);
  }

  // Books with a live folder membership are skipped, since they show through their folder. INDEXED
  // BY makes SQLite reject the statement if that index is missing or unusable, so the index cannot
  // be renamed or dropped without changing this text.
  static constexpr std::string_view kUntagged =
      "SELECT o.kind, o.uuid FROM library_manual_order o INDEXED BY library_manual_pin_position "
      "WHERE o.position > ?1 AND ?2 IS NULL AND o.is_pinned = ?4 AND (o.kind = 'folder' OR NOT "
      "EXISTS(SELECT 1 FROM book_folder_memberships m WHERE m.book_uuid = o.uuid AND "
      "m.deleted_at IS NULL AND m.folder_uuid IS NOT NULL)) "
      "ORDER BY o.position,o.kind,o.uuid LIMIT ?3";
  // Turns each tagged book into what the shelf shows for it: its folder, or the book itself if it
  // is in none. With A and B tagged in folder F and C tagged but unfiled, the set is F and C;
  // DISTINCT keeps F from appearing twice.
  static constexpr std::string_view kTagged =
      "WITH shown(kind, uuid) AS MATERIALIZED (SELECT DISTINCT "
      "CASE WHEN m.folder_uuid IS NOT NULL THEN 'folder' ELSE 'book' END, "
      "COALESCE(m.folder_uuid, t.book_uuid) FROM book_tags t LEFT JOIN book_folder_memberships m "
      "ON m.book_uuid = t.book_uuid AND m.deleted_at IS NULL AND m.folder_uuid IS NOT NULL "
      "WHERE t.deleted_at IS NULL AND t.normalized_name = ?2) "
      "SELECT o.kind, o.uuid FROM library_manual_order o JOIN shown ON shown.kind = o.kind AND "
      "shown.uuid = o.uuid WHERE o.position > ?1 AND o.is_pinned = ?4 "
      "ORDER BY o.position,o.kind,o.uuid LIMIT ?3";

  std::vector<ManualRow> rows;
  // Pinned rows (1) come before unpinned ones (0), and the second group fills what room the first
  // leaves.
  for (const int group : {1, 0}) {
    if (rows.size() >= static_cast<size_t>(kLibraryPageQueryLimit)) break;
    // An unpinned anchor means that the pinned group was finished on an earlier page.
    if (group == 1 && anchor && !anchor->first) continue;
    // Only the anchor's own group continues from its position. After a pinned anchor at 7, pinned
    // rows start past 7, while unpinned rows start from the lowest value.
    const bool anchor_group = anchor && (anchor->first ? 1 : 0) == group;
    const int64_t start = anchor_group ? anchor->second : std::numeric_limits<int64_t>::min();
    auto stmt = BQ_TRY(conn.prepare_cached(tag ? kTagged : kUntagged));
    stmt.bind(1, start);
    if (tag) {
      stmt.bind(2, tag->normalized_name);
    } else {
      // The untagged statement tests ?2 IS NULL, so any other value here would give no rows.
      stmt.bind(2, nullptr);
    }
    // The room left: with a query limit of 101 and 30 pinned rows, the unpinned group may add 71.
    stmt.bind(3, kLibraryPageQueryLimit - static_cast<int64_t>(rows.size()));
    stmt.bind(4, group);
    while (BQ_TRY(stmt.step())) rows.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1))});
  }
  // The extra rows only show that the list goes on. They are dropped before any book or folder is
  // loaded, and the cursor names the last row kept.
  if (rows.size() > kLibraryPageBlockSize) {
    rows.resize(kLibraryPageBlockSize);
    page.has_more = true;
    page.next_cursor = encode_library_page_cursor(LibraryPageCursor{
        LibrarySortField::kManual, order, fmt::format("{}:{}", rows.back().kind, rows.back().uuid),
        page.projection_revision, scope});
  }

  std::vector<std::string> book_uuids;
  for (const ManualRow& row : rows) {
    if (row.kind == "book") book_uuids.push_back(row.uuid);
  }
  std::unordered_map<std::string, db::LibraryBook> books;
  for (size_t at = 0; at < book_uuids.size(); at += kMaxUuidsPerStatement) {
    const size_t count = std::min(kMaxUuidsPerStatement, book_uuids.size() - at);
    for (db::LibraryBook& book : BQ_TRY(db::get_books_by_uuids(
             conn, std::span<const std::string>(book_uuids).subspan(at, count)))) {
      std::string uuid = book.uuid;
      books.emplace(std::move(uuid), std::move(book));
    }
  }

  // Follows the rows and not the lookup results, which restores the manual order. A row whose book
  // or folder is not found fails the page.
  for (const ManualRow& row : rows) {
    if (row.kind == "book") {
      auto found = books.find(row.uuid);
      if (found == books.end()) return fail(db::query_returned_no_rows());
      page.entries.emplace_back(std::move(found->second));
      continue;
    }
    auto folder = BQ_TRY(db::get_book_folder(conn, row.uuid));
    if (!folder)
      return fail(Error(error_code::kFolderNotFound, std::string(kFolderNoLongerExists)));
    page.entries.emplace_back(BQ_TRY(summarize_folder(conn, std::move(*folder), tag)));
  }
  // Previews are listed in ascending manual order whatever direction the page was asked for.
  BQ_CHECK(add_previews(conn, page.entries, tag, LibrarySortField::kManual,
                        LibrarySortOrder::kAscending));
  return page;
}

// Compares the ascending keys alone. Pinning, text orders, ties and direction are left to
// compare_with_texts.
std::strong_ordering compare_keys(const ShelfEntry& a, const ShelfEntry& b,
                                  LibrarySortField field) {
  // An entry holds one of the two kinds, so when its book pointer is null its folder pointer is
  // set; the conditionals below depend on that.
  const auto* book_a = std::get_if<db::LibraryBook>(&a);
  const auto* book_b = std::get_if<db::LibraryBook>(&b);
  const auto* folder_a = std::get_if<LibraryFolderSummary>(&a);
  const auto* folder_b = std::get_if<LibraryFolderSummary>(&b);
  switch (field) {
    case LibrarySortField::kRecentRead:
    case LibrarySortField::kManual: {
      const int64_t ka = book_a ? book_recency(*book_a) : folder_a->recent_at;
      const int64_t kb = book_b ? book_recency(*book_b) : folder_b->recent_at;
      return three_way(ka, kb);
    }
    case LibrarySortField::kAddedTime: {
      // The kinds are separated before any time is compared: ascending, a book added at 900 still
      // precedes a folder created at 100. The times only order books among books and folders among
      // folders.
      if (book_a && folder_b) return std::strong_ordering::less;
      if (folder_a && book_b) return std::strong_ordering::greater;
      const int64_t ka = book_a ? book_a->added_at : folder_a->folder.created_at;
      const int64_t kb = book_b ? book_b->added_at : folder_b->folder.created_at;
      return three_way(ka, kb);
    }
    // Falls out to equal, because the caller compares the lower-cased texts for these two fields.
    case LibrarySortField::kTitle:
    case LibrarySortField::kAuthor:
      break;
    case LibrarySortField::kSize: {
      // Book sizes beyond the signed range sort as the largest.
      const auto size_of = [](const db::LibraryBook& book) {
        return static_cast<int64_t>(
            std::min<uint64_t>(book.size, std::numeric_limits<int64_t>::max()));
      };
      const int64_t ka = book_a ? size_of(*book_a) : folder_a->total_size;
      const int64_t kb = book_b ? size_of(*book_b) : folder_b->total_size;
      return three_way(ka, kb);
    }
  }
  return std::strong_ordering::equal;
}

// A folder counts as unpinned, which is what puts pinned books ahead of folders.
bool is_pinned_book(const ShelfEntry& entry) {
  const auto* book = std::get_if<db::LibraryBook>(&entry);
  return book != nullptr && book->is_pinned;
}

// The text that the title and author orders compare, lower-cased: the book's
// title, or its author (none as the empty text), or the folder's name in both.
std::string ordered_text(const ShelfEntry& entry, LibrarySortField field) {
  const auto* book = std::get_if<db::LibraryBook>(&entry);
  if (!book) return unicode_lowercase(std::get<LibraryFolderSummary>(entry).folder.name);
  return unicode_lowercase(field == LibrarySortField::kAuthor ? book->author.value_or("")
                                                              : book->title);
}

// compare_shelf_entries with the ordered texts of both entries given (read
// only by the title and author orders).
std::strong_ordering compare_with_texts(const ShelfEntry& a, std::string_view text_a,
                                        const ShelfEntry& b, std::string_view text_b,
                                        LibrarySortField field, LibrarySortOrder order) {
  const bool pinned_a = is_pinned_book(a);
  const bool pinned_b = is_pinned_book(b);
  // Returns before the direction is applied, so pinned books stay first in descending order too.
  if (pinned_a != pinned_b) {
    return pinned_a ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  std::strong_ordering c =
      orders_by_text(field) ? text_a.compare(text_b) <=> 0 : compare_keys(a, b, field);
  if (c == 0) c = compare_shelf_entry_ties(a, b);
  // Swaps less and greater for the key and the ties alike, so within each pin group descending is
  // the exact reverse of ascending.
  if (order == LibrarySortOrder::kDescending) return 0 <=> c;
  return c;
}

}  // namespace

// Unlike a page, this fills previews for all the folders it returns, which come unsorted.
Result<std::vector<ShelfEntry>> summarize_shelf_folders(db::Connection& conn,
                                                        const std::optional<ShelfTag>& tag,
                                                        LibrarySortField field,
                                                        LibrarySortOrder order) {
  std::vector<ShelfEntry> entries = BQ_TRY(folder_totals(conn, tag));
  BQ_CHECK(add_previews(conn, entries, tag, field, order));
  return entries;
}

const std::string& shelf_entry_uuid(const ShelfEntry& entry) {
  if (const auto* book = std::get_if<db::LibraryBook>(&entry)) return book->uuid;
  return std::get<LibraryFolderSummary>(entry).folder.uuid;
}

// Sets the one field that matches item_kind; the other stays empty and is written as null in JSON.
LibraryShelfItem to_shelf_item(ShelfEntry entry) {
  LibraryShelfItem item;
  if (auto* book = std::get_if<db::LibraryBook>(&entry)) {
    item.item_kind = "book";
    item.book = std::move(*book);
  } else {
    item.item_kind = "folder";
    item.folder = std::move(std::get<LibraryFolderSummary>(entry));
  }
  return item;
}

LibraryShelfPage to_shelf_page(ShelfEntryPage page) {
  LibraryShelfPage reply;
  reply.items.reserve(page.entries.size());
  for (ShelfEntry& entry : page.entries) reply.items.push_back(to_shelf_item(std::move(entry)));
  // Moves just the position part that both page types inherit, such as the cursor and the has_more
  // flag. The entries were moved out above and are not part of it.
  static_cast<LibraryPagePosition&>(reply) = std::move(static_cast<LibraryPagePosition&>(page));
  return reply;
}

std::strong_ordering compare_shelf_entries(const ShelfEntry& a, const ShelfEntry& b,
                                           LibrarySortField field, LibrarySortOrder order) {
  // Passes empty texts, since the other orders never read them and lower-casing would be wasted.
  if (!orders_by_text(field)) return compare_with_texts(a, {}, b, {}, field, order);
  // The two temporary strings live until the call returns, so the views taken of them stay valid
  // throughout.
  return compare_with_texts(a, ordered_text(a, field), b, ordered_text(b, field), field, order);
}

void sort_shelf_entries(std::vector<ShelfEntry>& entries, LibrarySortField field,
                        LibrarySortOrder order) {
  // Each text is lower-cased once rather than once per comparison.
  std::vector<std::string> texts(entries.size());
  if (orders_by_text(field)) {
    for (size_t i = 0; i < entries.size(); ++i) texts[i] = ordered_text(entries[i], field);
  }
  // Sorts indexes and not entries, which keeps texts[i] paired with entries[i] while sorting.
  // Ascending keys 30, 10, 20 give the indexes 1, 2, 0.
  std::vector<size_t> at(entries.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = i;
  std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
    return compare_with_texts(entries[a], texts[a], entries[b], texts[b], field, order) < 0;
  });
  std::vector<ShelfEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once, so no entry is read after it has been moved from.
  for (size_t i : at) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// The cursor stores the entry's uuid and not its sort key, so the next page has to look the entry
// up again. Revision and scope must be those of the page, as both are checked when it comes back.
std::string encode_shelf_cursor(LibrarySortField field, LibrarySortOrder order,
                                std::string_view revision, const std::optional<std::string>& scope,
                                const ShelfEntry& entry) {
  return encode_library_page_cursor(
      LibraryPageCursor{field, order, shelf_entry_uuid(entry), std::string(revision), scope});
}

// The manual order needs its own path because it follows stored positions and not a key that
// entries can be compared by.
Result<ShelfEntryPage> get_library_shelf_page(db::Connection& conn, LibrarySortField field,
                                              LibrarySortOrder order,
                                              const std::optional<std::string>& cursor,
                                              const std::optional<ShelfTag>& tag) {
  if (field == LibrarySortField::kManual) return manual_order_page(conn, order, cursor, tag);
  return field_order_page(conn, field, order, cursor, tag);
}

Result<ShelfEntryPage> get_tagged_library_shelf_page(db::Connection& conn,
                                                     std::string_view tag_name,
                                                     LibrarySortField field, LibrarySortOrder order,
                                                     const std::optional<std::string>& cursor) {
  // A name that cannot be normalised returns its error before the shelf is read.
  db::NormalizedTagName normalized = BQ_TRY(db::normalize_tag_name(tag_name));
  // Keeps both forms of the name: the normalised one for the cursor scope and the statements here,
  // the typed one for the book scopes.
  return get_library_shelf_page(
      conn, field, order, cursor,
      ShelfTag{std::move(normalized.normalized_name), std::string(tag_name)});
}

}  // namespace bq::library::queries
