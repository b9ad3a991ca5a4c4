// The manual shelf order: one list of every book and every live folder in
// `library_manual_order`, filled lazily on first use, with pinned books
// always before everything else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"

namespace bq::library::queries {

// Gap between neighbouring positions, so that moves rarely renumber.
inline constexpr int64_t kManualOrderPositionStep = 1048576;

enum class ShelfItemKind { kBook, kFolder };

// "book" or "folder", the `kind` column of the list.
std::string_view shelf_item_kind_name(ShelfItemKind kind);

// The facts of a shelf entry that the manual order reads: its kind, its
// uuid and, for a book, its pinned flag as the caller loaded it.
struct ShelfItemRef {
  ShelfItemKind kind = ShelfItemKind::kBook;
  std::string_view uuid;
  bool is_pinned = false;
};

// A shelf entry reduced to those facts.
struct ManualOrderItem {
  ShelfItemKind kind = ShelfItemKind::kBook;
  std::string uuid;
  bool is_pinned = false;

  bool operator==(const ManualOrderItem&) const = default;
};

struct ManualOrderKey {
  ShelfItemKind kind = ShelfItemKind::kBook;
  std::string uuid;

  bool operator==(const ManualOrderKey&) const = default;
};

struct ManualOrderKeyHash {
  size_t operator()(const ManualOrderKey& key) const {
    const size_t h = std::hash<std::string>{}(key.uuid);
    return key.kind == ShelfItemKind::kFolder ? h * 31 + 1 : h;
  }
};

using ManualPositionTable = std::unordered_map<ManualOrderKey, int64_t, ManualOrderKeyHash>;
// Book positions keyed by book uuid.
using BookPositionTable = std::unordered_map<std::string, int64_t>;

// Fills the list once, under "BEGIN IMMEDIATE" with a re-check, so that two
// connections never both fill it. Must not be called inside a transaction.
Status ensure_library_manual_order(db::Connection& conn);

// The change counter of the list, after filling it when needed.
Result<int64_t> read_library_manual_order_revision(db::Connection& conn);

// The positions of the given items, after filling the list when needed. An
// item without a row fails with the "no rows" database error.
Result<ManualPositionTable> read_manual_order_positions(db::Connection& conn,
                                                        std::span<const ShelfItemRef> items);

// (group, position): group 0 for a pinned book, 1 for every other item.
std::pair<int, int64_t> manual_order_sort_key(const ShelfItemRef& item,
                                              const ManualPositionTable& positions);

// Whether `a` goes before `b`: pinned books first, then by position.
bool compare_books_by_manual_order(const db::LibraryBook& a, const db::LibraryBook& b,
                                   const BookPositionTable& positions);

// Sorts items stably by manual_order_sort_key; `ref` gives an item's facts.
template <class Item, class RefOf>
Status sort_by_library_manual_order(db::Connection& conn, std::vector<Item>& items, RefOf ref) {
  std::vector<ShelfItemRef> refs;
  refs.reserve(items.size());
  for (const Item& item : items) refs.push_back(ref(item));
  const ManualPositionTable positions = BQ_TRY(read_manual_order_positions(conn, refs));
  if (items.size() <= 1) return {};
  // Keys are computed once per item rather than once per comparison.
  std::vector<std::pair<std::pair<int, int64_t>, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    keyed.emplace_back(manual_order_sort_key(refs[i], positions), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : keyed) sorted.push_back(std::move(items[entry.second]));
  items = std::move(sorted);
  return {};
}

Status sort_by_library_manual_order(db::Connection& conn, std::vector<ManualOrderItem>& items);

}  // namespace bq::library::queries
