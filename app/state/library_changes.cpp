/*
 * Builds the change batches that commands publish after a write, and holds a few operations they
 * share. The batch builders start from a fresh batch, name their books in one or more lists and
 * pass it through `normalized`; the one-book builders do so by way of `batch_naming`, which is
 * told the lists as member pointers. The suppression delete pairs its database write with a batch
 * that reports it.
 */
#include "app/state/library_changes.h"

#include <initializer_list>

#include "core/utils/text.h"

namespace bq::app {

namespace {

// Normalising trims, drops blanks and duplicates and sorts: {" b2 ", "b1", "b2", ""} becomes
// {"b1", "b2"}. It can also set flags that follow from a list, such as `ai_profile_changed` for
// highlights.
domain::CoreDomainChangeBatch normalized(domain::CoreDomainChangeBatch batch) {
  domain::normalize_change_batch(batch);
  return batch;
}

using BookUuidList = std::vector<std::string> domain::CoreDomainChangeBatch::*;

// A normalised batch that names `book_uuid` in each of `lists`.
domain::CoreDomainChangeBatch batch_naming(std::string_view book_uuid,
                                           std::initializer_list<BookUuidList> lists) {
  auto batch = domain::new_change_batch();
  for (BookUuidList list : lists) (batch.*list).emplace_back(book_uuid);
  return normalized(std::move(batch));
}

}  // namespace

domain::CoreDomainChangeBatch change_batch_for_books(std::vector<std::string> book_uuids) {
  auto batch = domain::new_change_batch();
  batch.library_book_uuids = std::move(book_uuids);
  return normalized(std::move(batch));
}

domain::CoreDomainChangeBatch change_batch_for_book_placement(std::string_view book_uuid) {
  auto batch = batch_naming(book_uuid, {&domain::CoreDomainChangeBatch::library_book_uuids});
  // With this flag set the batch is not empty even if normalising dropped a blank uuid.
  batch.library_structure_changed = true;
  return batch;
}

domain::CoreDomainChangeBatch change_batch_for_book_bookmarks(std::string_view book_uuid) {
  return batch_naming(book_uuid, {&domain::CoreDomainChangeBatch::bookmark_book_uuids});
}

domain::CoreDomainChangeBatch change_batch_for_book_highlights(std::string_view book_uuid) {
  return batch_naming(book_uuid, {&domain::CoreDomainChangeBatch::highlight_book_uuids});
}

domain::CoreDomainChangeBatch library_book_change_notice(std::string_view book_uuid) {
  return batch_naming(book_uuid, {&domain::CoreDomainChangeBatch::library_book_uuids});
}

domain::CoreDomainChangeBatch reading_activity_change_notice(std::string_view book_uuid) {
  return batch_naming(book_uuid, {&domain::CoreDomainChangeBatch::library_book_uuids,
                                  &domain::CoreDomainChangeBatch::reading_statistics_book_uuids});
}

// The decode error is dropped here, so a caller that wants its detail must log it first.
Error invalid_library_page_cursor_error(const Error&) {
  return Error("invalid library page cursor");
}

Error invalid_book_picker_cursor_error(const Error&) { return Error("invalid book picker cursor"); }

Error channel_closed_error() { return Error("channel closed"); }

Result<ReadingHomeSuppressionRemoval> delete_reading_home_suppression(db::Connection& conn,
                                                                      std::string_view book_uuid) {
  const std::string_view trimmed = trim_unicode_whitespace(book_uuid);
  // A blank uuid is refused before the database is touched.
  if (trimmed.empty()) return fail("book uuid cannot be empty");
  auto statement =
      BQ_TRY(conn.prepare("DELETE FROM reading_home_suppressions WHERE book_uuid = ?1"));
  statement.bind(1, trimmed);
  BQ_CHECK(statement.run());
  // `changes()` speaks of the latest write on this connection, so it must be read before another
  // statement runs. Deleting a row gives 1 and `changed` is true; a repeat gives 0, which is a
  // success with an empty batch.
  ReadingHomeSuppressionRemoval removal{domain::new_change_batch(), conn.changes() > 0};
  removal.batch.reading_home_changed = removal.changed;
  return removal;
}

bool take_cancelled_concept_stream(std::set<std::string>& cancelled, std::string_view stream_id) {
  auto it = cancelled.find(std::string(stream_id));
  if (it == cancelled.end()) return false;
  // Erasing makes the answer true once per cancellation; a second call for the same id returns
  // false.
  cancelled.erase(it);
  return true;
}

}  // namespace bq::app
