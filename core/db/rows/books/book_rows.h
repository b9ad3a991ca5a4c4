// Row access to `books`, joined with `book_stats` and `text_epub_revisions`:
// the two row mappings to LibraryBook, the reads by uuid, by lists of uuids
// and by author, and the two rewrites of a book's descriptive columns. Every
// operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"

namespace bq::db {

// Error code of a stored integer that does not fit its field.
inline constexpr std::string_view kIntegralValueOutOfRangeCode = "integral_value_out_of_range";
inline constexpr std::string_view kBookNotFoundMessage = "The book was not found.";
// The failure of an operation on a book the library does not hold, under
// the code "book_not_found".
Error book_not_found_error();
// Largest number of identifiers bound in one statement of a chunked lookup.
inline constexpr size_t kUuidChunkSize = 500;

// The 34 columns of the book query, from `b.uuid` to `b.is_pinned`.
extern const std::string kBookColumns;
// "SELECT <book columns> FROM books b" with the revision and statistics joins.
extern const std::string kBookQuery;
// The 23 columns read by book_list_item_from_row.
extern const std::string_view kBookListItemColumns;

// The metadata extracted from an imported file.
struct BookMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> cover_path;
  std::optional<std::string> cover_sha256;
  std::optional<std::string> cover_mime;
  std::optional<std::string> cover_source_type;
};
// Absent and null read as none; none is written as null.
BQ_JSON_RECORD(BookMetadata, "BookMetadata", field("title", &BookMetadata::title, null_when_absent),
               field("author", &BookMetadata::author, null_when_absent),
               field("publisher", &BookMetadata::publisher, null_when_absent),
               field("description", &BookMetadata::description, null_when_absent),
               field("cover_path", &BookMetadata::cover_path, null_when_absent),
               field("cover_sha256", &BookMetadata::cover_sha256, null_when_absent),
               field("cover_mime", &BookMetadata::cover_mime, null_when_absent),
               field("cover_source_type", &BookMetadata::cover_source_type, null_when_absent))

struct BookTitleForSearch {
  std::string uuid;
  std::string title;
  std::optional<int64_t> last_read_at;

  bool operator==(const BookTitleForSearch&) const = default;
};

struct BookTitleAndAuthor {
  std::optional<std::string> title;
  std::optional<std::string> author;

  bool operator==(const BookTitleAndAuthor&) const = default;
};

// Reads the book column list starting at `first_column`.
Result<LibraryBook> book_from_row(const Statement& row, int first_column);
// Reads the list-item column list; the fields it does not carry stay absent.
Result<LibraryBook> book_list_item_from_row(const Statement& row);

Result<std::optional<LibraryBook>> get_book(Connection& conn, std::string_view uuid);
// The found books in the order given, each once; unknown uuids are left out.
Result<std::vector<LibraryBook>> get_books_by_uuids(Connection& conn,
                                                    std::span<const std::string> uuids);
Result<std::vector<LibraryBook>> list_all_books(Connection& conn);
// Most recently read first, never-read last, ties by title ignoring case.
Result<std::vector<LibraryBook>> list_books_by_author(Connection& conn, std::string_view author);
// With an author: as list_books_by_author; without: in insertion order.
Result<std::vector<BookTitleForSearch>> list_book_titles_for_search(
    Connection& conn, const std::optional<std::string>& author);
Result<std::map<std::string, BookTitleAndAuthor>> get_book_titles_and_authors(
    Connection& conn, std::span<const std::string> uuids);
Result<bool> book_uuid_exists(Connection& conn, std::string_view uuid);
Result<std::optional<std::string>> get_book_title(Connection& conn, std::string_view uuid);

// Rewrites title, author, publisher, description and (when given and not
// blank) source type. A blank author, publisher or description clears it.
Status update_book_metadata_row(Connection& conn, std::string_view uuid, std::string_view title,
                                const std::optional<std::string>& author,
                                const std::optional<std::string>& publisher,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& source_type, int64_t updated_at);

// Points an existing book at a newly imported file and fills its blank
// descriptive columns from the extracted metadata.
Status attach_imported_book_row(Connection& conn, std::string_view uuid, std::string_view path,
                                uint64_t size, const BookMetadata& metadata,
                                const std::optional<std::string>& direction);

// "?1,?2,...,?n".
std::string numbered_placeholders(size_t count);

}  // namespace bq::db
