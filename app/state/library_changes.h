// Ready-made change batches for the common library changes, and the small
// operations and error texts that the library commands share.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/utils/error.h"

namespace bq::app {

// Each builds a new batch, sets the named fields and normalises it.
domain::CoreDomainChangeBatch change_batch_for_books(std::vector<std::string> book_uuids);
// The book and a library-structure change.
domain::CoreDomainChangeBatch change_batch_for_book_placement(std::string_view book_uuid);
domain::CoreDomainChangeBatch change_batch_for_book_bookmarks(std::string_view book_uuid);
domain::CoreDomainChangeBatch change_batch_for_book_highlights(std::string_view book_uuid);

// The one-book notices: the book itself, and the book with its reading
// statistics (which also marks the reading profile changed).
domain::CoreDomainChangeBatch library_book_change_notice(std::string_view book_uuid);
domain::CoreDomainChangeBatch reading_activity_change_notice(std::string_view book_uuid);

// The result with a new, empty batch (not normalised).
template <class T>
std::pair<T, domain::CoreDomainChangeBatch> pair_with_empty_change_batch(T result) {
  return {std::move(result), domain::new_change_batch()};
}

// Whatever went wrong decoding a cursor, the front end sees one fixed text.
Error invalid_library_page_cursor_error(const Error& decode_error);
Error invalid_book_picker_cursor_error(const Error& decode_error);

// "channel closed": the job queue's worker is gone.
Error channel_closed_error();

struct ReadingHomeSuppressionRemoval {
  domain::CoreDomainChangeBatch batch;
  bool changed = false;
};

// Shows a hidden book on the reading home again: deletes its suppression
// row. `changed` and the batch's `reading_home_changed` tell whether a row
// went.
Result<ReadingHomeSuppressionRemoval> delete_reading_home_suppression(db::Connection& conn,
                                                                      std::string_view book_uuid);

// Removes `stream_id` from the cancelled set (locked by the caller); true
// when it was there.
bool take_cancelled_concept_stream(std::set<std::string>& cancelled, std::string_view stream_id);

}  // namespace bq::app
