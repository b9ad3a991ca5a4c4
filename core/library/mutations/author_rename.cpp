/*
 * Writes a book's descriptive row and builds the library-wide author rename on top of it. The
 * rename lists the old author's books, moves any local rule to the new name, rewrites each book
 * through the shared metadata write, then settles which books are synchronised and commits. All of
 * this happens in one immediate transaction, so a failure at any book leaves every book as it was.
 * The shared write opens no transaction itself and relies on its caller for one.
 */
#include "core/library/mutations/author_rename.h"

#include <optional>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/library/mutations/change_batches.h"
#include "core/library/queries/local_change_recording.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::library::mutations {

namespace {

// Folds absent, empty and whitespace-only values into none, so that a blank field is stored as
// NULL and not as an empty string.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<std::string> apply_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                        const db::BookMetadata& metadata, int64_t now) {
  const auto found = BQ_TRY(db::get_book(conn, book_uuid));
  if (!found) return fail(db::book_not_found_error());
  const db::LibraryBook& before = *found;

  // The title has no cleared state: a blank one falls back to the stored title.
  const std::string title = given(metadata.title).value_or(before.title);
  const auto cover_path = given(metadata.cover_path);
  const auto cover_sha256 = given(metadata.cover_sha256);
  const auto cover_mime = given(metadata.cover_mime);
  std::optional<std::string> cover_source_type;
  if (cover_path) {
    // The source type follows the cover path. A given type wins; without one, a changed path
    // counts as "manual" and an unchanged path keeps its stored type. With no path it is "none",
    // whatever type was passed.
    if (auto type = given(metadata.cover_source_type)) {
      cover_source_type = std::move(type);
    } else if (before.cover_path != cover_path) {
      cover_source_type = "manual";
    } else {
      cover_source_type = before.cover_source_type;
    }
  } else {
    cover_source_type = "none";
  }

  // SQLite evaluates the right-hand sides against the old row, so each CASE compares the stored
  // text with the new one. An unchanged title or author keeps its direction and a changed one gets
  // NULL. IS also treats NULL and NULL as equal, which = would not.
  auto update = BQ_TRY(conn.prepare(
      "UPDATE books SET title = ?1, author = ?2, publisher = ?3, description = ?4, cover_path = "
      "?5, cover_sha256 = ?6, cover_mime = ?7, cover_source_type = ?8, updated_at = ?9, "
      "title_direction = CASE WHEN title IS ?1 THEN title_direction END, "
      "author_direction = CASE WHEN author IS ?2 THEN author_direction END "
      "WHERE uuid = ?10"));
  update.bind_all(title, given(metadata.author), given(metadata.publisher),
                  given(metadata.description), cover_path, cover_sha256, cover_mime,
                  cover_source_type, now, book_uuid);
  BQ_CHECK(update.run());
  // Takes the row as it was read before the update, so the earlier values are still at hand here.
  BQ_CHECK(db::set_generated_cover_refresh(conn, before));
  BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, book_uuid, now));
  return title;
}

Result<std::vector<db::LibraryBook>> rename_author(db::Connection& conn,
                                                   std::string_view old_author,
                                                   std::string_view new_author, int64_t now) {
  const std::string author(trim_unicode_whitespace(new_author));
  if (author.empty()) return fail("author name cannot be empty");
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const auto books = BQ_TRY(db::list_books_by_author(conn, old_author));
  // The rule moves before the books do, and the returned snapshot is handed to the reconcile step
  // once every row carries the new author.
  const auto snapshot =
      BQ_TRY(sync::local_state::move_local_book_group_rule(conn, "author", old_author, author));
  for (const db::LibraryBook& book : books) {
    // apply_book_metadata clears whatever is absent, so every field is copied over from the stored
    // book and only the author differs.
    db::BookMetadata metadata;
    metadata.title = book.title;
    metadata.author = author;
    metadata.publisher = book.publisher;
    metadata.description = book.description;
    metadata.cover_path = book.cover_path;
    metadata.cover_sha256 = book.cover_sha256;
    metadata.cover_mime = book.cover_mime;
    metadata.cover_source_type = book.cover_source_type;
    // Devices keep a book's newest metadata, told by its time: a rename
    // made while a book's metadata is stamped later than this computer's
    // clock (the clock was set back) is stamped just past it, so that the
    // old author does not come back from the account.
    BQ_CHECK(apply_book_metadata(conn, book.uuid, metadata, stamp_past(book.updated_at, now)));
    // The empty list adds no further entity keys: the intent names the book alone.
    BQ_CHECK(queries::record_book_local_mutation(conn, book.uuid, {}, now));
  }
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  auto renamed = BQ_TRY(db::list_books_by_author(conn, author));
  BQ_CHECK(tx.commit());
  return renamed;
}

Result<std::pair<std::vector<db::LibraryBook>, domain::CoreDomainChangeBatch>>
rename_author_with_change_batch(db::Connection& conn, std::string_view old_author,
                                std::string_view new_author, int64_t now) {
  // Collected before the rename, because afterwards no book is listed under the old author. The
  // returned books may also include ones that already had the new author; the batch leaves those
  // out.
  std::vector<std::string> uuids;
  for (const db::LibraryBook& book : BQ_TRY(db::list_books_by_author(conn, old_author))) {
    uuids.push_back(book.uuid);
  }
  auto books = BQ_TRY(rename_author(conn, old_author, new_author, now));
  auto batch =
      uuids.empty() ? domain::new_change_batch() : change_batch_for_books(std::move(uuids));
  return std::pair{std::move(books), std::move(batch)};
}

}  // namespace bq::library::mutations
