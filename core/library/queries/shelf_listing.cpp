/*
 * Builds ordered shelf entries, each holding either a book or a folder summary. One listing takes
 * ready summaries from summarize_shelf_folders; the other groups the given books by folder
 * membership, computes the summaries itself and adds the unfiled books. Both end in the same
 * choice: stored positions for the manual field, sort_shelf_entries for the others. Inside a
 * folder the books are sorted before the list is cut, so the previews are the first ones in the
 * chosen order.
 */
#include "core/library/queries/shelf_listing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/db/rows/shelf/folder_rows.h"
#include "core/library/queries/book_ordering.h"
#include "core/library/queries/library_order.h"

namespace bq::library::queries {

namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

// Limits the preview list alone; counts, sizes and times cover the whole group.
constexpr size_t kPreviewBookCount = 4;

// Whatever is not a book is read as a folder, and std::get would throw for any other alternative.
ShelfItemRef shelf_ref(const ShelfEntry& entry) {
  if (const auto* book = std::get_if<db::LibraryBook>(&entry)) {
    return ShelfItemRef{ShelfItemKind::kBook, book->uuid, false};
  }
  return ShelfItemRef{ShelfItemKind::kFolder, std::get<LibraryFolderSummary>(entry).folder.uuid,
                      false};
}

// Stable sort by manual position alone: the references carry no pinned
// flag. An item without a row fails with "no rows".
template <class Item, class RefOf>
Status sort_by_position(db::Connection& conn, std::vector<Item>& items, RefOf ref) {
  return sort_by_library_manual_order(conn, items, ref);
}

}  // namespace

// Times are compared only between entries of the same kind. A book "a" added at 9 therefore comes
// before a folder "b" created at 1, by uuid. Equal times fall through to the uuid as well, so two
// entries tie completely only when their uuids match.
std::strong_ordering compare_shelf_entry_ties(const ShelfEntry& a, const ShelfEntry& b) {
  const auto* book_a = std::get_if<db::LibraryBook>(&a);
  const auto* book_b = std::get_if<db::LibraryBook>(&b);
  if (book_a && book_b) {
    if (auto c = three_way(book_a->added_at, book_b->added_at); c != 0) return c;
  } else if (!book_a && !book_b) {
    const db::BookFolder& fa = std::get<LibraryFolderSummary>(a).folder;
    const db::BookFolder& fb = std::get<LibraryFolderSummary>(b).folder;
    if (auto c = three_way(fa.created_at, fb.created_at); c != 0) return c;
  }
  return three_way(shelf_entry_uuid(a), shelf_entry_uuid(b));
}

Result<std::vector<LibraryFolderSummary>> list_shelf_folder_entries(db::Connection& conn,
                                                                    LibrarySortField field,
                                                                    LibrarySortOrder order) {
  std::vector<ShelfEntry> entries =
      BQ_TRY(summarize_shelf_folders(conn, std::nullopt, field, order));
  if (field == LibrarySortField::kManual) {
    // The requested direction has no effect on manual positions.
    BQ_CHECK(sort_by_position(conn, entries, shelf_ref));
  } else {
    sort_shelf_entries(entries, field, order);
  }
  std::vector<LibraryFolderSummary> summaries;
  summaries.reserve(entries.size());
  for (ShelfEntry& entry : entries) {
    // Relies on the entries all being folders; std::get throws if one is a book.
    summaries.push_back(std::move(std::get<LibraryFolderSummary>(entry)));
  }
  return summaries;
}

Result<std::vector<ShelfEntry>> whole_shelf_listing(db::Connection& conn,
                                                    std::vector<db::LibraryBook> books,
                                                    LibrarySortField field, LibrarySortOrder order,
                                                    bool list_folders_without_books) {
  std::unordered_map<std::string, size_t> book_index;
  book_index.reserve(books.size());
  // emplace keeps the first index if a uuid occurs twice in the input.
  for (size_t i = 0; i < books.size(); ++i) book_index.emplace(books[i].uuid, i);

  std::vector<db::BookFolder> folders = BQ_TRY(db::list_book_folders(conn));
  std::unordered_map<std::string, std::vector<db::LibraryBook>> groups;
  std::unordered_set<std::string> filed;
  for (const db::BookFolderMembership& membership :
       BQ_TRY(db::list_book_folder_memberships(conn))) {
    const auto found = book_index.find(membership.book_uuid);
    // Skips members outside the given books, and memberships without a folder, whose books stay
    // unfiled and are listed on their own.
    if (found == book_index.end() || !membership.folder_uuid) continue;
    // Copied, not moved, because the last loop still reads the uuid of each given book.
    groups[*membership.folder_uuid].push_back(books[found->second]);
    // Marked without looking at the folder's state. A book whose membership names a deleted folder
    // is thus neither grouped in the result nor listed as a loose book.
    filed.insert(membership.book_uuid);
  }

  const bool manual = field == LibrarySortField::kManual;
  // Has to come before the position sorts below, which fail on an item without a row.
  if (manual) BQ_CHECK(ensure_library_manual_order(conn));
  std::vector<ShelfEntry> entries;
  for (db::BookFolder& folder : folders) {
    if (folder.deleted_at) continue;
    std::vector<db::LibraryBook> group;
    if (auto it = groups.find(folder.uuid); it != groups.end()) group = std::move(it->second);
    if (group.empty() && !list_folders_without_books) continue;
    if (manual) {
      BQ_CHECK(sort_by_position(conn, group, [](const db::LibraryBook& book) {
        return ShelfItemRef{ShelfItemKind::kBook, book.uuid, false};
      }));
    } else {
      const bool descending = order == LibrarySortOrder::kDescending;
      // A stable sort leaves books that compare equal in the order of their memberships.
      std::stable_sort(group.begin(), group.end(),
                       [&](const db::LibraryBook& a, const db::LibraryBook& b) {
                         return compare_library_books(a, b, field, descending) < 0;
                       });
    }
    LibraryFolderSummary summary;
    summary.book_count = static_cast<int64_t>(group.size());
    // Summed as unsigned, so an overflow wraps instead of being undefined behaviour.
    uint64_t size_sum = 0;
    std::optional<int64_t> recent_at;
    for (const db::LibraryBook& book : group) {
      // Unread books are passed over, so the folder's time stays unset when none was read. A
      // stored time of 0 still counts as set.
      if (const auto read = book.stats.last_read_at) {
        summary.last_read_at = std::max(summary.last_read_at.value_or(*read), *read);
      }
      // The first book's own recency seeds the maximum. Recencies of 10, 500 and 12 give 500, and
      // an empty folder ends with 0 below.
      recent_at = std::max(recent_at.value_or(book_recency(book)), book_recency(book));
      size_sum += book.size;
    }
    summary.recent_at = recent_at.value_or(0);
    summary.total_size = static_cast<int64_t>(size_sum);
    // The cut must follow the totals: five books of size 100 report a count of 5 and a size of
    // 500, but keep four previews.
    if (group.size() > kPreviewBookCount) group.resize(kPreviewBookCount);
    summary.preview_books = std::move(group);
    // Moved last, since the uuid was needed above to find the group.
    summary.folder = std::move(folder);
    entries.emplace_back(std::move(summary));
  }

  for (db::LibraryBook& book : books) {
    if (!filed.contains(book.uuid)) entries.emplace_back(std::move(book));
  }

  if (manual) {
    BQ_CHECK(sort_by_position(conn, entries, shelf_ref));
  } else {
    sort_shelf_entries(entries, field, order);
  }
  return entries;
}

}  // namespace bq::library::queries
