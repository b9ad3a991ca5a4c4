#include "core/library/books/book_metadata.h"

#include <optional>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/library/books/book_deletion.h"
#include "core/library/queries/local_change_recording.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::library::books {

namespace {

std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<std::string> apply_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                        const db::BookMetadata& metadata, int64_t now) {
  auto before = BQ_TRY(db::get_book(conn, book_uuid));
  if (!before) return fail(db::book_not_found_error());
  const std::string title = given(metadata.title).value_or(before->title);
  const auto cover_path = given(metadata.cover_path);
  std::string source_type = "none";
  if (cover_path) {
    if (auto type = given(metadata.cover_source_type)) {
      source_type = *type;
    } else if (before->cover_path != cover_path) {
      source_type = "manual";
    } else {
      source_type = before->cover_source_type;
    }
  }
  auto stmt = BQ_TRY(
      // A title or author changed here no longer has the book's declared
      // direction; its letters decide.
      conn.prepare("UPDATE books SET title = ?2, author = ?3, publisher = ?4, description = ?5, "
                   "cover_path = ?6, cover_sha256 = ?7, cover_mime = ?8, cover_source_type = ?9, "
                   "updated_at = ?10, "
                   "title_direction = CASE WHEN title IS ?2 THEN title_direction END, "
                   "author_direction = CASE WHEN author IS ?3 THEN author_direction END "
                   "WHERE uuid = ?1"));
  stmt.bind_all(book_uuid, title, given(metadata.author), given(metadata.publisher),
                given(metadata.description), cover_path, given(metadata.cover_sha256),
                given(metadata.cover_mime), source_type, now);
  BQ_CHECK(stmt.run());
  BQ_CHECK(db::set_generated_cover_refresh(conn, *before));
  BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, book_uuid, now));
  return title;
}

Result<db::LibraryBook> update_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                             const db::BookMetadata& metadata) {
  auto now = static_cast<int64_t>(unix_now_secs());
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, conn.default_transaction_kind()));
  const std::string uuid(book_uuid);
  auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "author", {&uuid, 1}));
  const auto before = BQ_TRY(db::get_book(conn, book_uuid));
  // Devices keep the book's newest metadata, told by its time: an edit made
  // while the metadata it replaces is stamped later than this computer's
  // clock (the clock was set back, or an edit came from a device whose
  // clock is ahead) is stamped just past it, so that the replaced title or
  // author does not come back from the account.
  if (before) now = stamp_past(before->updated_at, now);
  (void)BQ_TRY(apply_book_metadata(conn, book_uuid, metadata, now));
  // A changed cover becomes the book's new cover selection, to be published.
  const auto after = BQ_TRY(db::get_book(conn, book_uuid));
  if (before && after &&
      (before->cover_path != after->cover_path || before->cover_sha256 != after->cover_sha256 ||
       before->cover_mime != after->cover_mime ||
       before->cover_source_type != after->cover_source_type)) {
    BQ_CHECK(sync::local_state::save_book_cover_selection(conn, book_uuid, now));
  }
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  BQ_CHECK(queries::record_book_local_mutation(conn, book_uuid, {}, now));
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book) return fail(std::string(kBookNotFoundAfterMetadataUpdate));
  BQ_CHECK(tx.commit());
  return *book;
}

}  // namespace bq::library::books
