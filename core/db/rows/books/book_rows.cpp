/*
 * Reads books together with their statistics and text revision, and writes metadata edits and
 * import results to the `books` row. Full records share one query whose select list and reader
 * both come from the row records below; the shorter list item pairs a handwritten column list with
 * a reader that counts positions. Lookups of many uuids run in chunks. No function here opens a
 * transaction, so those that run several statements see one consistent state only inside the
 * caller's.
 */
#include "core/db/rows/books/book_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/db/row_record.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::db {

Error book_not_found_error() {
  return Error(error_code::kBookNotFound, std::string(kBookNotFoundMessage));
}

// The order is a contract with book_list_item_from_row, which reads these 25 columns by position,
// 0 to 24. A column added in the middle shifts all later indexes there. The query must name
// `books` as "b" and `book_stats` as "s".
const std::string_view kBookListItemColumns =
    "b.uuid, b.title, b.path, b.author, b.cover_path, b.cover_sha256, b.cover_mime, "
    "b.cover_source_type, b.size, b.source_type, b.updated_at, s.last_read_at, "
    "s.last_percentage, s.total_read_seconds, s.total_estimated_chars, "
    "s.reading_session_count, s.total_readable_chars, s.finished_at, s.user_rating, "
    "s.updated_at, b.added_at, b.page_progression_direction, b.is_pinned, b.title_direction, "
    "b.author_direction";

namespace {

// Starts with a space because it is appended directly to a WHERE clause, and needs the aliases "b"
// and "s". A book never read counts as time 0 and so comes after those read; equal times fall back
// to the title, ignoring ASCII case.
constexpr std::string_view kRecentReadOrder =
    " ORDER BY COALESCE(s.last_read_at, 0) DESC, b.title COLLATE NOCASE ASC";

Error not_utf8(int index) {
  return Error(std::string(kInvalidColumnTypeCode),
               fmt::format("Conversion error from type Text at index: {}, invalid utf-8", index));
}

Error out_of_range(int index, int64_t value) {
  return Error(std::string(kIntegralValueOutOfRangeCode),
               fmt::format("Integral value out of range at index {}: {}", index, value));
}

// SQLite does not check that stored text is valid UTF-8, so it is checked here, and one bad column
// fails the row instead of passing broken text on.
Result<std::string> read_text(const Statement& row, int index) {
  auto value = BQ_TRY(row.text(index));
  if (!is_valid_utf8(value)) return fail(not_utf8(index));
  return value;
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int index) {
  auto value = BQ_TRY(row.optional_text(index));
  if (value && !is_valid_utf8(*value)) return fail(not_utf8(index));
  return value;
}

// The column is signed and the field unsigned. Without the check a stored -1 would become
// 18446744073709551615.
Result<uint64_t> read_size(const Statement& row, int index) {
  const int64_t value = BQ_TRY(row.integer(index));
  if (value < 0) return fail(out_of_range(index, value));
  return static_cast<uint64_t>(value);
}

// NULL stays absent. A value outside 32 bits, such as 2147483648, fails instead of being cut down
// to another number.
Result<std::optional<int32_t>> read_optional_i32(const Statement& row, int index) {
  const auto value = BQ_TRY(row.optional_integer(index));
  if (!value) return std::optional<int32_t>();
  if (*value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return fail(out_of_range(index, *value));
  }
  return std::optional<int32_t>(static_cast<int32_t>(*value));
}

// A NULL total (the book has no statistics row) reads as 0.
Result<int64_t> read_total(const Statement& row, int index) {
  // Only a successful read is mapped, so a column of the wrong type still fails and does not pass
  // as 0.
  return row.optional_integer(index).map([](std::optional<int64_t> v) { return v.value_or(0); });
}

}  // namespace

// The order of the entries sets both the select list and the positions read. A left join without a
// statistics row makes all these columns NULL: the three totals then read as 0, the others as
// absent.
BQ_ROW_RECORD(LibraryBookStats, column("last_read_at", &LibraryBookStats::last_read_at),
              column("last_cfi", &LibraryBookStats::last_cfi, read_optional_text),
              column("last_href", &LibraryBookStats::last_href, read_optional_text),
              column("last_chapter_label", &LibraryBookStats::last_chapter_label,
                     read_optional_text),
              column("last_percentage", &LibraryBookStats::last_percentage),
              column("total_read_seconds", &LibraryBookStats::total_read_seconds, read_total),
              column("total_estimated_chars", &LibraryBookStats::total_estimated_chars, read_total),
              column("reading_session_count", &LibraryBookStats::reading_session_count, read_total),
              BQ_ROW_COLUMNS(LibraryBookStats, total_readable_chars, finished_at),
              column("user_rating", &LibraryBookStats::user_rating, read_optional_text),
              column("user_comment", &LibraryBookStats::user_comment, read_optional_text),
              BQ_ROW_COLUMNS(LibraryBookStats, user_state_updated_at, updated_at))

// The book's own columns come from "b", its revision from "r" and its
// statistics from "s".
BQ_ROW_RECORD(
    LibraryBook, column("uuid", &LibraryBook::uuid, read_text),
    column("title", &LibraryBook::title, read_text), column("path", &LibraryBook::path, read_text),
    column("author", &LibraryBook::author, read_optional_text),
    column("publisher", &LibraryBook::publisher, read_optional_text),
    column("description", &LibraryBook::description, read_optional_text),
    column("cover_path", &LibraryBook::cover_path, read_optional_text),
    column("cover_sha256", &LibraryBook::cover_sha256, read_optional_text),
    column("cover_mime", &LibraryBook::cover_mime, read_optional_text),
    column("cover_source_type", &LibraryBook::cover_source_type, read_text),
    column("size", &LibraryBook::size, read_size),
    column("source_type", &LibraryBook::source_type, read_text),
    column("calibre_book_id", &LibraryBook::calibre_book_id, read_optional_i32),
    column("calibre_library_path", &LibraryBook::calibre_library_path, read_optional_text),
    column("calibre_last_modified", &LibraryBook::calibre_last_modified, read_optional_text),
    column("updated_at", &LibraryBook::updated_at),
    column_expr("r.revision", &LibraryBook::text_epub_revision, read_optional_text),
    nested(&LibraryBook::stats, "s"), column("added_at", &LibraryBook::added_at),
    column("page_progression_direction", &LibraryBook::page_progression_direction, read_text),
    column("is_pinned", &LibraryBook::is_pinned),
    column("title_direction", &LibraryBook::title_direction, read_optional_text),
    column("author_direction", &LibraryBook::author_direction, read_optional_text))

const std::string kBookColumns = row_columns<LibraryBook>("b");

// Must stay below kBookColumns: both are built at start-up in the order they are defined. The left
// joins keep books that have no revision or no statistics. There is no WHERE or ORDER BY, so
// callers append their own.
const std::string kBookQuery = fmt::format(
    "SELECT {} FROM books b LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid"
    " LEFT JOIN book_stats s ON s.book_uuid = b.uuid",
    kBookColumns);

namespace {

// Steps the statement to its end. The first failing row drops the books already read and returns
// its error, so a caller never gets a partial list.
Result<std::vector<LibraryBook>> collect_books(Statement& stmt) {
  std::vector<LibraryBook> books;
  while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(book_from_row(stmt, 0)));
  return books;
}

// The stored value trimmed when not blank, else the extracted one trimmed.
std::optional<std::string> merge_column(const std::optional<std::string>& stored,
                                        const std::optional<std::string>& extracted) {
  // Stored "  " with extracted " Ann " gives "Ann"; stored " Bob " gives "Bob" whatever was
  // extracted; two blanks give an absent value, which is written as NULL.
  if (auto kept = trimmed_or_none(stored)) return kept;
  return trimmed_or_none(extracted);
}

// Accepts "rtl" in any letter case with whitespace around it, such as " RTL ". Absent or other
// text is false.
bool is_rtl(const std::optional<std::string>& direction) {
  if (!direction) return false;
  const std::string_view trimmed = trim_unicode_whitespace(*direction);
  if (trimmed.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    // Setting bit 0x20 lowers an ASCII letter: 'R' is 0x52 and becomes 0x72, 'r'. For the three
    // letters compared, only the upper and lower case forms match.
    const char lower = static_cast<char>(trimmed[i] | 0x20);
    if (lower != "rtl"[i]) return false;
  }
  return true;
}

}  // namespace

// A count of 3 gives "?1,?2,?3" and 0 gives an empty string. The numbers start at 1, as do the
// bind indexes, so item i of a list binds to i + 1.
std::string numbered_placeholders(size_t count) {
  std::string out;
  for (size_t i = 1; i <= count; ++i) {
    if (i > 1) out.push_back(',');
    out += fmt::format("?{}", i);
  }
  return out;
}

// `first_column` is where the book's columns begin, so a query may select other columns before
// them.
Result<LibraryBook> book_from_row(const Statement& row, int first_column) {
  return read_row<LibraryBook>(row, first_column);
}

// Fills only what kBookListItemColumns selects. The publisher, description, Calibre fields, text
// revision, last position and user comment keep their defaults, so an absent value there says
// nothing about the stored row.
Result<LibraryBook> book_list_item_from_row(const Statement& row) {
  LibraryBook book;
  book.uuid = BQ_TRY(read_text(row, 0));
  book.title = BQ_TRY(read_text(row, 1));
  book.path = BQ_TRY(read_text(row, 2));
  book.author = BQ_TRY(read_optional_text(row, 3));
  book.cover_path = BQ_TRY(read_optional_text(row, 4));
  book.cover_sha256 = BQ_TRY(read_optional_text(row, 5));
  book.cover_mime = BQ_TRY(read_optional_text(row, 6));
  book.cover_source_type = BQ_TRY(read_text(row, 7));
  book.size = BQ_TRY(read_size(row, 8));
  book.source_type = BQ_TRY(read_text(row, 9));
  book.updated_at = BQ_TRY(row.integer(10));
  LibraryBookStats& s = book.stats;
  s.last_read_at = BQ_TRY(row.optional_integer(11));
  s.last_percentage = BQ_TRY(row.optional_real(12));
  // The three totals are NULL when the book has no statistics row and then read as 0, while the
  // readable characters and the finish time stay absent.
  s.total_read_seconds = BQ_TRY(read_total(row, 13));
  s.total_estimated_chars = BQ_TRY(read_total(row, 14));
  s.reading_session_count = BQ_TRY(read_total(row, 15));
  s.total_readable_chars = BQ_TRY(row.optional_integer(16));
  s.finished_at = BQ_TRY(row.optional_integer(17));
  s.user_rating = BQ_TRY(read_optional_text(row, 18));
  s.updated_at = BQ_TRY(row.optional_integer(19));
  book.added_at = BQ_TRY(row.integer(20));
  book.page_progression_direction = BQ_TRY(read_text(row, 21));
  book.is_pinned = BQ_TRY(row.boolean(22));
  book.title_direction = BQ_TRY(read_optional_text(row, 23));
  book.author_direction = BQ_TRY(read_optional_text(row, 24));
  return book;
}

// The uuid is bound and not written into the SQL, so the text is the same for each call and the
// cached statement can be reused. An unknown uuid gives an empty optional.
Result<std::optional<LibraryBook>> get_book(Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(fmt::format("{} WHERE b.uuid = ?1", kBookQuery)));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<LibraryBook>();
  return std::optional<LibraryBook>(BQ_TRY(book_from_row(stmt, 0)));
}

// Returns the books in the order of the given uuids and leaves out unknown ones without an error:
// for b, a, b, x with no book x the result is b, a. The rows arrive in any order, so they are
// gathered in a map first.
Result<std::vector<LibraryBook>> get_books_by_uuids(Connection& conn,
                                                    std::span<const std::string> uuids) {
  std::vector<LibraryBook> result;
  if (uuids.empty()) return result;
  std::map<std::string, LibraryBook, std::less<>> found;
  // Chunks keep each statement under SQLite's limit on bound parameters. The last one may be
  // shorter, so the placeholder list is built from the chunk's real size.
  for (size_t start = 0; start < uuids.size(); start += kUuidChunkSize) {
    const auto chunk = uuids.subspan(start, std::min(kUuidChunkSize, uuids.size() - start));
    auto stmt = BQ_TRY(conn.prepare(
        fmt::format("{} WHERE b.uuid IN ({})", kBookQuery, numbered_placeholders(chunk.size()))));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    while (BQ_TRY(stmt.step())) {
      auto book = BQ_TRY(book_from_row(stmt, 0));
      // The key is copied out before the book is moved into the map, so it cannot depend on the
      // moved-from record.
      std::string key = book.uuid;
      // A uuid repeated in a later chunk is read a second time; the later record replaces the
      // earlier one.
      found.insert_or_assign(std::move(key), std::move(book));
    }
  }
  // Taking each record out of the map yields a uuid given twice only once.
  for (const auto& uuid : uuids) {
    auto node = found.extract(uuid);
    if (!node.empty()) result.push_back(std::move(node.mapped()));
  }
  return result;
}

// The query has no ORDER BY, so callers must not rely on the order of the result.
Result<std::vector<LibraryBook>> list_all_books(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(kBookQuery));
  return collect_books(stmt);
}

// Both sides are trimmed of spaces, so " Ann " finds books stored under "Ann". A book whose author
// is NULL matches no name, not even an empty one.
Result<std::vector<LibraryBook>> list_books_by_author(Connection& conn, std::string_view author) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("{} WHERE TRIM(b.author) = TRIM(?1){}", kBookQuery, kRecentReadOrder)));
  stmt.bind(1, author);
  return collect_books(stmt);
}

// With an author the most recently read books come first; without one the books come in rowid
// order, which does not change as they are read. Only three columns are fetched, so the revision
// table is not joined.
Result<std::vector<BookTitleForSearch>> list_book_titles_for_search(
    Connection& conn, const std::optional<std::string>& author) {
  std::string sql =
      "SELECT b.uuid, b.title, s.last_read_at FROM books b"
      " LEFT JOIN book_stats s ON s.book_uuid = b.uuid";
  if (author) {
    sql += " WHERE TRIM(b.author) = TRIM(?1)";
    sql += kRecentReadOrder;
  } else {
    sql += " ORDER BY b.rowid";
  }
  auto stmt = BQ_TRY(conn.prepare(sql));
  // Bound only when the SQL has the WHERE clause, since the other form has no parameter ?1.
  if (author) stmt.bind(1, *author);
  std::vector<BookTitleForSearch> out;
  while (BQ_TRY(stmt.step())) {
    BookTitleForSearch item;
    item.uuid = BQ_TRY(stmt.text(0));
    item.title = BQ_TRY(stmt.text(1));
    item.last_read_at = BQ_TRY(stmt.optional_integer(2));
    out.push_back(std::move(item));
  }
  return out;
}

// Unknown uuids are simply missing from the map, so callers must look up before use. A known book
// without a title or author has an entry with that value absent.
Result<std::map<std::string, BookTitleAndAuthor>> get_book_titles_and_authors(
    Connection& conn, std::span<const std::string> uuids) {
  std::vector<std::string> wanted;
  for (const auto& uuid : uuids) {
    if (!is_blank(uuid)) wanted.push_back(uuid);
  }
  // `unique` removes only neighbouring duplicates, so the sort must come first: b, blank, a, b
  // becomes a, b. Each uuid is then asked for once across all chunks.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::map<std::string, BookTitleAndAuthor> out;
  for (size_t start = 0; start < wanted.size(); start += kUuidChunkSize) {
    const size_t count = std::min(kUuidChunkSize, wanted.size() - start);
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "SELECT uuid, title, author FROM books WHERE uuid IN ({})", numbered_placeholders(count))));
    for (size_t i = 0; i < count; ++i) stmt.bind(static_cast<int>(i + 1), wanted[start + i]);
    while (BQ_TRY(stmt.step())) {
      std::string uuid = BQ_TRY(stmt.text(0));
      BookTitleAndAuthor entry;
      entry.title = BQ_TRY(stmt.optional_text(1));
      entry.author = BQ_TRY(stmt.optional_text(2));
      out.insert_or_assign(std::move(uuid), std::move(entry));
    }
  }
  return out;
}

Result<bool> book_uuid_exists(Connection& conn, std::string_view uuid) {
  // EXISTS gives one row with 0 or 1 for a known and an unknown uuid alike; the fallback to false
  // covers only the empty optional.
  auto exists = BQ_TRY(query_optional(conn, "SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)",
                                      &Statement::boolean, uuid));
  return exists.value_or(false);
}

Result<std::optional<std::string>> get_book_title(Connection& conn, std::string_view uuid) {
  return query_optional(conn, "SELECT title FROM books WHERE uuid = ?1", &Statement::text, uuid);
}

// The title is written as given. A blank or absent author, publisher or description clears the
// column to NULL, so callers must pass the values they want kept. A blank source type instead
// keeps the stored one through COALESCE. An unknown uuid matches no row, which SQL does not treat
// as an error.
Status update_book_metadata_row(Connection& conn, std::string_view uuid, std::string_view title,
                                const std::optional<std::string>& author,
                                const std::optional<std::string>& publisher,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& source_type, int64_t updated_at) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE books SET title = ?1, author = ?2, publisher = ?3, description = ?4, "
                   "source_type = COALESCE(?5, source_type), updated_at = ?6 WHERE uuid = ?7"));
  stmt.bind_all(title, trimmed_or_none(author), trimmed_or_none(publisher),
                trimmed_or_none(description), trimmed_or_none(source_type), updated_at, uuid);
  return stmt.run();
}

// Points an existing book at its imported file and fills gaps from the file's metadata, with
// stored values winning. It reads the row and then writes it back, so a change made in between
// would be overwritten unless the caller's transaction covers both. `updated_at` is not set here.
Status attach_imported_book_row(Connection& conn, std::string_view uuid, std::string_view path,
                                uint64_t size, const BookMetadata& metadata,
                                const std::optional<std::string>& direction) {
  auto current = BQ_TRY(get_book(conn, uuid));
  if (!current) return fail(book_not_found_error());
  const LibraryBook& book = *current;

  std::string title = book.title;
  // The title is not merged like the other fields: a stored title that is not blank stays exactly
  // as it is, untrimmed, and when both are blank the stored one remains instead of becoming NULL.
  if (is_blank(book.title)) {
    if (auto extracted = trimmed_or_none(metadata.title)) title = std::move(*extracted);
  }
  const auto author = merge_column(book.author, metadata.author);
  const auto publisher = merge_column(book.publisher, metadata.publisher);
  const auto description = merge_column(book.description, metadata.description);
  const auto cover_path = merge_column(book.cover_path, metadata.cover_path);
  const auto cover_sha256 = merge_column(book.cover_sha256, metadata.cover_sha256);
  const auto cover_mime = merge_column(book.cover_mime, metadata.cover_mime);

  // A stored cover path, even a blank one, keeps the stored source type.
  std::string cover_source_type = book.cover_source_type;
  if (!book.cover_path) {
    if (auto extracted = trimmed_or_none(metadata.cover_source_type)) {
      cover_source_type = std::move(*extracted);
    } else {
      // No path was stored, so a merged path can only come from the metadata. A path without a
      // source type is labelled "calibre"; no path at all gives "none".
      cover_source_type = cover_path ? "calibre" : "none";
    }
  }
  // An absent or unrecognised direction becomes "ltr". The result replaces the stored page
  // direction and is not merged with it.
  const std::string_view page_direction = is_rtl(direction) ? "rtl" : "ltr";

  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE books SET title = ?1, path = ?2, author = ?3, publisher = ?4, description = ?5, "
      "cover_path = ?6, cover_sha256 = ?7, cover_mime = ?8, cover_source_type = ?9, size = ?10, "
      "source_type = 'local', page_progression_direction = ?11 WHERE uuid = ?12"));
  // The values follow ?1 to ?12 in order, with the uuid last for the WHERE clause. `source_type`
  // takes no value because the SQL sets it to 'local'.
  stmt.bind_all(title, path, author, publisher, description, cover_path, cover_sha256, cover_mime,
                cover_source_type, size, page_direction, uuid);
  return stmt.run();
}

}  // namespace bq::db
