// The user's own state of a book outside its text: the pin, the review
// (rating and comment) and the finished mark. The review and the finished
// mark travel with the book's catalogue record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"

namespace bq::library::books {

inline constexpr std::string_view kInvalidBookRating = "invalid book rating";

struct BookReview {
  std::optional<std::string> rating;
  std::optional<std::string> comment;
  bool operator==(const BookReview&) const = default;
};

// Trims both. A rating must be exactly "good", "average" or "bad"; a blank
// one is no rating. A comment is kept (trimmed, blank as none) with or
// without a rating, so that what the user wrote is never dropped silently.
Result<BookReview> validate_book_rating(const std::optional<std::string>& rating,
                                        const std::optional<std::string>& comment);

// The book's `book_stats` row; none without one.
Result<std::optional<db::LibraryBookStats>> get_book_stats(db::Connection& conn,
                                                           std::string_view book_uuid);

struct PinResult {
  domain::CoreDomainChangeBatch batch;
  bool pinned = false;
};
// Records nothing for synchronisation; the batch names the book only when
// the flag changed.
Result<PinResult> set_book_pinned(db::Connection& conn, std::string_view book_uuid, bool pinned);

Result<db::LibraryBookStats> set_book_review(db::Connection& conn, std::string_view book_uuid,
                                             const std::optional<std::string>& rating,
                                             const std::optional<std::string>& comment,
                                             int64_t now);

// Sets or clears `finished_at`, keeping the rating and the comment.
Result<db::LibraryBookStats> set_book_finished_state(db::Connection& conn,
                                                     std::string_view book_uuid,
                                                     std::optional<int64_t> finished_at,
                                                     int64_t now);

}  // namespace bq::library::books
