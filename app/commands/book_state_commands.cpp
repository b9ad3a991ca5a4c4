/*
 * Stores a book's rating, comment and finished mark, and replies with its updated statistics. Both
 * commands check their arguments and read the clock first, then queue a change that runs later on
 * the database connection. The change returns the statistics for the reply together with the
 * notice to publish.
 */
#include <optional>
#include <string>

#include "app/commands/book_commands.h"
#include "app/commands/book_local_date.h"
#include "app/commands/library_command.h"
#include "app/state/library_changes.h"
#include "core/library/books/book_state.h"

namespace bq::app::commands {

namespace {

// An empty field means no value was given. An empty string still counts as given, so it can clear
// what is stored.
struct ReviewArgs {
  std::optional<std::string> rating;
  std::optional<std::string> comment;
};

Result<ReviewArgs> take_review_args(const InvokeRequest& request) {
  ReviewArgs args;
  args.rating = BQ_TRY(take_optional_arg<std::string>(request, "userRating"));
  args.comment = BQ_TRY(take_optional_arg<std::string>(request, "userComment"));
  return args;
}

}  // namespace

void set_book_review(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto review = take_review_args(request);
  if (!review) return reply_error(request, review.error());
  // Read before queueing, so time spent waiting in the queue does not shift the stored time.
  const int64_t now = command_now();
  // In the reader's order: after its place saves, which may finish the book.
  run_queued_change(app, std::move(request), SyncIntent::kSend,
                    [=](db::Connection& conn) -> Result<Changed<db::LibraryBookStats>> {
                      // Both fields are written together: a comment sent without a rating clears
                      // the stored rating.
                      auto stats = BQ_TRY(library::books::set_book_review(
                          conn, *book, review->rating, review->comment, now));
                      return Changed<db::LibraryBookStats>{std::move(stats),
                                                           reading_activity_change_notice(*book)};
                    });
}

void set_book_finished_state(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto finished = take_arg<bool>(request, "isFinished");
  if (!finished) return reply_error(request, finished.error());
  auto date = take_optional_arg<std::string>(request, "finishedLocalDate");
  if (!date) return reply_error(request, date.error());
  auto review = take_review_args(request);
  if (!review) return reply_error(request, review.error());
  const int64_t now = command_now();
  std::optional<int64_t> finished_at;
  // The date matters only when marking. When unmarking, `finished_at` stays empty, which clears
  // the mark, and even a malformed date text is ignored.
  if (*finished) {
    auto at = finished_at_for(*date, now);
    if (!at) return reply_error(request, at.error());
    finished_at = *at;
  }
  // With neither field given the stored review is left alone, so unmarking a book keeps its rating
  // and comment.
  const bool with_review = review->rating.has_value() || review->comment.has_value();
  // After the place saves queued before it: a place at the end that
  // finishes the book cannot overwrite the state chosen after it.
  run_queued_change(
      app, std::move(request), SyncIntent::kSend,
      [=](db::Connection& conn) -> Result<Changed<db::LibraryBookStats>> {
        auto stats = BQ_TRY(library::books::set_book_finished_state(conn, *book, finished_at, now));
        auto notice = reading_activity_change_notice(*book);
        if (with_review) {
          // A separate transaction: when it fails the finished
          // mark stays stored and the error is the reply.
          stats = BQ_TRY(
              library::books::set_book_review(conn, *book, review->rating, review->comment, now));
          // Both notices are joined into one, so listeners hear of the mark and the review once.
          domain::merge_change_batch(notice, reading_activity_change_notice(*book));
        }
        return Changed<db::LibraryBookStats>{std::move(stats), std::move(notice)};
      });
}

}  // namespace bq::app::commands
