// Row access to `book_tags` and the tag-name rule applied before a tag is
// stored, looked up or compared. A tag row is never deleted here; a later
// upsert of the same name on the same book revives a soft-deleted row.
// Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/shelf_records.h"

namespace bq::db {

// Longest tag name in UTF-8 bytes.
inline constexpr size_t kMaxTagNameBytes = 120;

using domain::BookTagRecord;
BQ_ROW_RECORD(BookTagRecord, BQ_ROW_COLUMNS(BookTagRecord, uuid, book_uuid, name, normalized_name,
                                            created_at, updated_at, deleted_at))

// A tag row with its local sync state.
struct BookTag : BookTagRecord {
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const BookTag&) const = default;
};
BQ_ROW_RECORD(BookTag, columns_of<BookTagRecord>(),
              BQ_ROW_COLUMNS(BookTag, sync_status, last_synced_at, last_sync_error))

struct NormalizedTagName {
  // The words of the raw text joined by single spaces.
  std::string name;
  // The Unicode lower-case form of `name`: the key for comparison.
  std::string normalized_name;

  bool operator==(const NormalizedTagName&) const = default;
};

// "SELECT <the ten tag columns> FROM book_tags".
extern const std::string kBookTagSelect;

// Fails with "tag name cannot be empty" or "tag name is too long".
Result<NormalizedTagName> normalize_tag_name(std::string_view raw);

// Reads columns first_column to first_column + 9.
inline constexpr RowReader<BookTag> book_tag_from_row{};

Result<BookTag> upsert_book_tag(Connection& conn, std::string_view book_uuid,
                                std::string_view raw_name, int64_t now);
// Soft-deleted rows included.
Result<std::optional<BookTag>> get_book_tag_by_uuid(Connection& conn, std::string_view tag_uuid);
// `normalized_name` must already be normalised. Soft-deleted rows included.
Result<std::optional<BookTag>> get_book_tag(Connection& conn, std::string_view book_uuid,
                                            std::string_view normalized_name);
// Every live tag, by normalised name, then book.
Result<std::vector<BookTag>> list_book_tags_rows(Connection& conn);
// The live tags of one book, by name ignoring ASCII case, then uuid.
Result<std::vector<BookTag>> select_book_tags(Connection& conn, std::string_view book_uuid);
// The book's tags still to be synchronised, soft-deleted ones included.
Result<std::vector<BookTag>> list_unsynced_book_tags(Connection& conn, std::string_view book_uuid);
// The live rows of one tag with their existing books: most recently read
// first, never-read books last by title, then by uuid.
Result<std::vector<std::pair<BookTag, LibraryBook>>> list_books_with_tags(
    Connection& conn, std::string_view raw_name);

}  // namespace bq::db
