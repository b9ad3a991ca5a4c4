// The book picker: books whose title or author contains the typed text, in
// title order, 120 at a time, with a cursor and revision of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/library/queries/library_page_cursor.h"

namespace bq::library::queries {

inline constexpr std::string_view kInvalidBookPickerCursor = "invalid book picker cursor";
inline constexpr std::string_view kStaleBookPickerCursor = "book picker cursor is stale";

struct BookPickerCursor {
  std::string query;
  std::string last_title;
  std::string last_uuid;
  std::string revision;
};
BQ_JSON_OBJECT_RECORD(BookPickerCursor, "BookPickerCursor",
                      field("query", &BookPickerCursor::query),
                      field("last_title", &BookPickerCursor::last_title),
                      field("last_uuid", &BookPickerCursor::last_uuid),
                      field("revision", &BookPickerCursor::revision))

std::string encode_book_picker_cursor(const BookPickerCursor& cursor);
Result<BookPickerCursor> decode_book_picker_cursor(std::string_view text);

// Trimmed of white space and lower-cased (full Unicode).
std::string normalize_book_picker_query(std::string_view query);

// "<number of books>:<newest books.updated_at>".
Result<std::string> book_picker_revision(db::Connection& conn);

// Runs its statements on the connection as held; opens no transaction.
Result<LibraryBookPage> get_book_picker_page(db::Connection& conn, std::string_view query,
                                             const std::optional<std::string>& cursor);

}  // namespace bq::library::queries
