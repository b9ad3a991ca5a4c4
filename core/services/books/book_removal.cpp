/*
 * Deletes books from the database and then clears away what belonged to them: stored files, search
 * documents, note indexing and the reading profile. The database transaction comes first and is
 * the only step whose error fails the call. Each later step runs even if an earlier one failed,
 * and its error is logged and collected in the result. The file removal can also be run alone for
 * a known deletion outcome, where it stops at the first error.
 */
#include "core/services/books/book_removal.h"

#include <fmt/format.h>

#include <system_error>

#include "core/utils/app_paths.h"
#include "core/utils/log.h"

namespace bq::books {

namespace {

// An empty path, a missing file or something other than a regular file counts as done, so the
// removal can be repeated after a partial failure.
Status remove_regular_file(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  // remove() also returns false when the file vanished after the status check; only a set error
  // code is a failure.
  if (!std::filesystem::remove(path, ec) && ec) {
    return fail(Error::from_error_code(ec).context(fmt::format("remove {}", path.string())));
  }
  return {};
}

// The manifest is looked up in the same folder as the text.
Status remove_derived_markdown_files(const std::filesystem::path& markdown) {
  BQ_CHECK(remove_regular_file(markdown));
  return remove_regular_file(markdown.parent_path() / "manifest.json");
}

Status remove_book_files(const std::filesystem::path& app_dir,
                         const library::books::DeletedBook& book) {
  BQ_CHECK(remove_regular_file(resolve_optional_app_path(app_dir, book.path)));
  BQ_CHECK(remove_derived_markdown_files(derived_markdown_path(app_dir, book.uuid)));
  const auto epub_cache = app_dir / "reader-cache" / sanitize_path_component(book.uuid);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link is found too, and remove_all then
  // deletes the link and not its target.
  if (std::filesystem::exists(std::filesystem::symlink_status(epub_cache, ec))) {
    std::filesystem::remove_all(epub_cache, ec);
    if (ec) {
      return fail(
          Error::from_error_code(ec).context(fmt::format("remove {}", epub_cache.string())));
    }
  }
  if (book.cover_path) {
    BQ_CHECK(remove_regular_file(resolve_optional_app_path(app_dir, *book.cover_path)));
  }
  // The book's own folders go with it: what the index derived beside the
  // text (its manifest, its sections), the folder of the stored source and
  // the folder of its covers (with the covers that earlier ones replaced).
  const std::string segment = sanitize_path_component(book.uuid);
  // An empty segment would make the paths below name the shared area folders, such as "md", and
  // remove_all would take the files of every book.
  if (segment.empty()) return {};
  for (const char* area : {"md", "src", "covers"}) {
    const auto folder = app_dir / area / segment;
    // A missing folder is skipped, and so is a symbolic link, because the link itself is not a
    // directory.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
    std::filesystem::remove_all(folder, ec);
    if (ec)
      return fail(Error::from_error_code(ec).context(fmt::format("remove {}", folder.string())));
  }
  return {};
}

}  // namespace

Status remove_book_derived_files(const std::filesystem::path& app_dir,
                                 const library::books::BookDeletionOutcome& outcome) {
  // Returns at the first failure, leaving the files of later books in place.
  for (const auto& book : outcome.deleted_books) BQ_CHECK(remove_book_files(app_dir, book));
  return {};
}

// An error from the transaction is returned as it is, before any file or search document is
// touched.
Result<BookDeletionResult> delete_books_with_follow_up(db::Connection& conn,
                                                       SearchDocumentRemover& search,
                                                       const std::filesystem::path& app_dir,
                                                       const std::vector<std::string>& book_uuids,
                                                       bool single) {
  auto outcome = BQ_TRY(library::books::delete_books_transaction(conn, book_uuids));
  BookDeletionResult result;
  if (outcome.deleted_books.empty()) {
    // With `single` set, an unknown book is an error; otherwise finding nothing to delete is a
    // success with a new batch and no leftovers.
    if (single) return fail(db::book_not_found_error());
    result.batch = domain::new_change_batch();
    return result;
  }
  result.batch = library::books::book_deletion_change_batch(outcome);
  // The deletion is committed: what fails from here on is left over and
  // reported, never turned into a failed deletion.
  auto leftover = [&](const Error& error, std::string_view step) {
    std::string text = fmt::format("{}: {}", step, error.display());
    log::warn("book deletion left work undone: {}", text);
    result.leftovers.push_back(std::move(text));
  };
  // A failure ends the file removal of that one book only; the loop goes on with the next.
  for (const auto& book : outcome.deleted_books) {
    if (auto st = remove_book_files(app_dir, book); !st) {
      leftover(st.error(), fmt::format("stored files of book {}", book.uuid));
    }
  }
  for (const auto& book : outcome.deleted_books) {
    if (auto st = search.remove_book_documents(book.uuid); !st) {
      leftover(st.error(), fmt::format("search documents of book {}", book.uuid));
    }
  }
  // These notes are indexed again, not removed, and only after the deletion, so the indexing reads
  // the database without the books.
  for (const auto& note : outcome.note_uuids) {
    if (auto st = search.reindex_note(conn, note); !st) {
      leftover(st.error(), fmt::format("search document of note {}", note));
    }
  }
  if (auto st = library::books::refresh_profile_after_book_deletion(conn, outcome); !st) {
    leftover(st.error(), "reading profile");
  }
  return result;
}

Result<BookDeletionResult> delete_single_book(db::Connection& conn, SearchDocumentRemover& search,
                                              const std::filesystem::path& app_dir,
                                              std::string_view book_uuid) {
  // Passing true makes a uuid that matches no book come back as the not-found error.
  return delete_books_with_follow_up(conn, search, app_dir, {std::string(book_uuid)}, true);
}

}  // namespace bq::books
