// The keyset cursor of the library book and shelf pages, the projection
// revision that makes a cursor stale, and the reply of a book page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/setting_values.h"
#include "core/json/record.h"
#include "core/utils/error.h"
#include "core/utils/error_codes.h"

namespace bq::library::queries {

inline constexpr uint32_t kLibraryPageBlockSize = 120;
inline constexpr int64_t kLibraryPageQueryLimit = kLibraryPageBlockSize + 1;
inline constexpr uint8_t kLibraryPageLookaheadBlocks = 1;

inline constexpr std::string_view kInvalidLibraryPageCursor = "invalid library page cursor";
inline constexpr std::string_view kStaleLibraryPageCursor = "library page cursor is stale";

// The refusal of a cursor made before the list changed, under the code that
// tells the interface to read the list again from the top.
inline Error stale_cursor(std::string_view message) {
  return Error(error_code::kStaleCursor, std::string(message));
}

struct LibraryPageCursor {
  domain::LibrarySortField field = domain::LibrarySortField::kRecentRead;
  domain::LibrarySortOrder order = domain::LibrarySortOrder::kDescending;
  std::string last_uuid;
  std::string revision;
  std::optional<std::string> scope;
};
BQ_JSON_RECORD(LibraryPageCursor, "LibraryPageCursor", field("field", &LibraryPageCursor::field),
               field("order", &LibraryPageCursor::order),
               field("last_uuid", &LibraryPageCursor::last_uuid),
               field("revision", &LibraryPageCursor::revision),
               field("scope", &LibraryPageCursor::scope, null_when_absent))
inline bool operator==(const LibraryPageCursor& a, const LibraryPageCursor& b) {
  return ::bq::json::equal(a, b);
}

// What a library page says besides its items: where the next page starts
// and how far ahead the view fetches.
struct LibraryPagePosition {
  std::optional<std::string> next_cursor;
  bool has_more = false;
  std::string projection_revision;
  uint32_t effective_block_size = kLibraryPageBlockSize;
  uint8_t lookahead_block_count = kLibraryPageLookaheadBlocks;
};
BQ_JSON_RECORD(LibraryPagePosition, "LibraryPagePosition",
               field("next_cursor", &LibraryPagePosition::next_cursor, null_when_absent),
               field("has_more", &LibraryPagePosition::has_more),
               field("projection_revision", &LibraryPagePosition::projection_revision),
               field("effective_block_size", &LibraryPagePosition::effective_block_size),
               field("lookahead_block_count", &LibraryPagePosition::lookahead_block_count))

struct LibraryBookPage : LibraryPagePosition {
  std::vector<db::LibraryBook> items;
};
BQ_JSON_RECORD(LibraryBookPage, "LibraryBookPage", field("items", &LibraryBookPage::items),
               fields_of<LibraryPagePosition>())

Result<LibraryPageCursor> decode_library_page_cursor(std::string_view text);
std::string encode_library_page_cursor(const LibraryPageCursor& cursor);

Result<std::string> library_projection_revision(db::Connection& conn,
                                                domain::LibrarySortField field);

// Decodes `text` and accepts it only for this field, order, revision and
// scope; anything else is stale.
Result<LibraryPageCursor> validate_library_page_cursor(std::string_view text,
                                                       domain::LibrarySortField field,
                                                       domain::LibrarySortOrder order,
                                                       std::string_view revision,
                                                       const std::optional<std::string>& scope);

// Begins a transaction with the connection's default behaviour when none is
// open and rolls it back when destroyed; inside an open one it does nothing.
class PageReadTransaction {
 public:
  static Result<PageReadTransaction> begin(db::Connection& conn);

 private:
  explicit PageReadTransaction(std::optional<db::Transaction> transaction)
      : transaction_(std::move(transaction)) {}
  std::optional<db::Transaction> transaction_;
};

}  // namespace bq::library::queries
