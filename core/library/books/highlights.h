// Highlight removal and restyling: the soft delete of one highlight and the
// transactional operations behind the reader's highlight commands. Every
// operation that changes highlights records one structured change under the
// book's coalesce key, one "highlight:" key per changed highlight in change
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"

namespace bq::library::books {

inline constexpr std::string_view kInvalidHighlightStyle = "invalid highlight style";
// The line colour of an excerpt whose highlight colour has no hex form.
inline constexpr std::string_view kDefaultLineColor = "#F6D768";

// Live highlights of the book, oldest first (uuid breaks ties).
Result<std::vector<db::BookHighlight>> list_live_highlights(db::Connection& conn,
                                                            std::string_view book_uuid);

// Inside the caller's transaction: unlinks the excerpts that quote the
// highlight, marks it deleted (again, when it already was) and withdraws its
// profile evidence. Returns the row as it was, or none without a row.
Result<std::optional<db::BookHighlight>> soft_delete_highlight(db::Connection& conn,
                                                               std::string_view highlight_uuid,
                                                               int64_t now);

Result<std::optional<db::BookHighlight>> delete_highlight_by_uuid(db::Connection& conn,
                                                                  std::string_view highlight_uuid,
                                                                  int64_t now);

// Removes the highlights of the book at the trimmed range; returns the first
// live one as it was, or none.
Result<std::optional<db::BookHighlight>> remove_book_highlight(db::Connection& conn,
                                                               std::string_view book_uuid,
                                                               std::string_view cfi_range,
                                                               int64_t now);

// The trimmed, non-empty matching ranges, or the trimmed selection range
// when the list is empty.
Result<std::vector<db::BookHighlight>> clear_highlight_selection(
    db::Connection& conn, std::string_view book_uuid, std::string_view selection_cfi_range,
    const std::vector<std::string>& matching_cfi_ranges, int64_t now);

// Without matching ranges the payload is stored as one highlight; with them,
// the book's live highlights at those ranges take the payload's colour and
// style. Returns the highlights created or changed.
Result<std::vector<db::BookHighlight>> apply_highlight_appearance(
    db::Connection& conn, std::string_view book_uuid, const db::BookHighlightUpsert& payload,
    const std::vector<std::string>& matching_cfi_ranges, int64_t now);

// Gives the book's live highlight a new range (the same text found again at
// another place), keeping its uuid, colour and the excerpts that quote it,
// whose range follows. Returns the highlight as changed, or none when the
// book has no such live highlight or it is at that range already.
Result<std::optional<db::BookHighlight>> move_highlight(db::Connection& conn,
                                                        std::string_view book_uuid,
                                                        std::string_view highlight_uuid,
                                                        std::string_view cfi_range, int64_t now);

}  // namespace bq::library::books
