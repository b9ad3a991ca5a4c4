// Bookmarks of one book: the live listing, and the two transactional
// changes that set a bookmark at a CFI and remove it. Each change records
// its structured change under the book's own coalesce key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/json/record.h"

namespace bq::library::books {

inline constexpr std::string_view kBookNotFound = "book not found";
inline constexpr std::string_view kBookmarkCfiRequired = "bookmark cfi is required";
inline constexpr std::string_view kBookmarkNotFoundAfterUpsert = "bookmark not found after upsert";

// Fails with kBookNotFound when no book has this uuid.
Status require_book(db::Connection& conn, std::string_view book_uuid);

struct BookBookmarkUpsert {
  std::string cfi;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> text_snapshot;
  std::optional<double> percentage;
};
BQ_JSON_RECORD(BookBookmarkUpsert, "BookBookmarkUpsert", field("cfi", &BookBookmarkUpsert::cfi),
               field("href", &BookBookmarkUpsert::href),
               field("chapter_label", &BookBookmarkUpsert::chapter_label),
               field("text_snapshot", &BookBookmarkUpsert::text_snapshot),
               field("percentage", &BookBookmarkUpsert::percentage))

// "structured:<book uuid>".
std::string structured_coalesce_key(std::string_view book_uuid);

// Live bookmarks, oldest first (uuid breaks ties); "book not found" for an
// unknown book.
Result<std::vector<db::BookBookmark>> list_book_bookmarks(db::Connection& conn,
                                                          std::string_view book_uuid);

// Inserts the bookmark or revives and overwrites the book's row at the
// trimmed CFI; `updated_at` always grows.
Result<db::BookBookmark> upsert_book_bookmark(db::Connection& conn, std::string_view book_uuid,
                                              const BookBookmarkUpsert& payload, int64_t now);

// Marks the book's rows at the trimmed CFI removed; true when a live
// bookmark was there (only then is a change recorded).
Result<bool> remove_book_bookmark(db::Connection& conn, std::string_view book_uuid,
                                  std::string_view cfi);

}  // namespace bq::library::books
