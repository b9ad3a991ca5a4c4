// Converter revisions of text and Markdown books in a restore: a book must
// never end with a revision that cannot have produced its publication.
#include <fmt/format.h>

#include <optional>

#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/domain/text_epub_revision.h"
#include "core/services/data_export/restore/restore_merge.h"
#include "core/utils/extensions.h"

namespace bq::services::data_export::restore {

namespace {

using Revision = domain::TextEpubConverterRevision;

// A kind fits a text-derived source; "v3" needs no fit.
bool fits_source(Revision revision, std::string_view path) {
  // Checked before the path, so a v3 revision passes for any source, even one that is not text.
  if (revision == Revision::kV3) return true;
  if (!is_text_source_path(path)) return false;
  return domain::text_epub_revision_fits(revision, normalized_file_extension(path));
}

// Empty when the merged library has no such book, which the caller takes as a row to skip.
Result<std::optional<std::string>> merged_book_path(db::Connection& conn, std::string_view book) {
  auto stmt = BQ_TRY(conn.prepare("SELECT path FROM main.books WHERE uuid = ?1"));
  stmt.bind(1, book);
  if (!BQ_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(BQ_TRY(stmt.text(0)));
}

}  // namespace

// Brings the archive's revisions into the library, one book at a time. Books must be merged first,
// because the fit is judged by the path in main.books. Which revision wins depends on fit and on
// supersedes, not on the clock.
Status merge_restored_text_epub_revisions(db::Connection& conn) {
  BQ_CHECK(require_columns(conn, "main", "text_epub_revisions",
                           {"book_uuid", "revision", "updated_at"}));
  BQ_CHECK(require_columns(conn, "restored", "text_epub_revisions",
                           {"book_uuid", "revision", "updated_at"}));
  struct Row {
    std::string book;
    std::string revision;
    int64_t updated_at = 0;
  };
  // Read in full first, so that the writes below do not run under an open SELECT.
  std::vector<Row> rows;
  {
    auto stmt = BQ_TRY(
        conn.prepare("SELECT book_uuid, revision, updated_at FROM restored.text_epub_revisions "
                     "ORDER BY book_uuid"));
    while (BQ_TRY(stmt.step())) {
      rows.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.integer(2))});
    }
  }
  auto local = BQ_TRY(conn.prepare(
      "SELECT revision, updated_at FROM main.text_epub_revisions WHERE book_uuid = ?1"));
  for (const Row& row : rows) {
    // Parsed before the book is looked up: an unreadable revision stops the restore even if its
    // book is not in the library.
    const Revision restored = BQ_TRY(db::parse_text_epub_converter_revision(row.revision));
    const auto path = BQ_TRY(merged_book_path(conn, row.book));
    if (!path) continue;
    if (!fits_source(restored, *path)) {
      return fail("restored text EPUB revision does not match its source format");
    }
    BQ_CHECK(local.reset());
    local.bind(1, row.book);
    if (!BQ_TRY(local.step())) {
      // With no row on either side to keep, v3 is not written: the book simply stays without a
      // row.
      if (restored != Revision::kV3) {
        BQ_CHECK(db::set_text_epub_revision(conn, row.book, restored, row.updated_at));
      }
      continue;
    }
    const Revision current = BQ_TRY(db::parse_text_epub_converter_revision(BQ_TRY(local.text(0))));
    const int64_t local_at = BQ_TRY(local.integer(1));
    // The library's revision stays only if it is not v3, fits the merged path and is not
    // superseded by the archive's. A library revision that no longer fits, say after the merge
    // changed the path, gives way.
    const bool keep_local = current != Revision::kV3 && fits_source(current, *path) &&
                            !domain::text_epub_revision_supersedes(restored, current);
    const Revision chosen = keep_local ? current : restored;
    // The clock never goes back: with 50 in the library and 40 in the archive, the archive's
    // revision is stored at 50.
    const int64_t at = keep_local ? local_at : std::max(local_at, row.updated_at);
    // Nothing would change, so nothing is written, and restoring the same archive again leaves the
    // row alone.
    if (chosen == current && at == local_at) continue;
    BQ_CHECK(db::set_text_epub_revision(conn, row.book, chosen, at));
  }
  return {};
}

// A check on the final state, for use after the merges. It covers every book the archive names
// that has a revision in the library, including those whose revision row came from the library
// alone. Books the archive does not hold are not looked at.
Status verify_restored_text_epub_revisions(db::Connection& conn) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT r.book_uuid, r.revision, b.path FROM main.text_epub_revisions AS r "
                   "JOIN main.books AS b ON b.uuid = r.book_uuid "
                   "WHERE r.book_uuid IN (SELECT uuid FROM restored.books) ORDER BY r.book_uuid"));
  while (BQ_TRY(stmt.step())) {
    const std::string book = BQ_TRY(stmt.text(0));
    const Revision revision = BQ_TRY(db::parse_text_epub_converter_revision(BQ_TRY(stmt.text(1))));
    if (!fits_source(revision, BQ_TRY(stmt.text(2)))) {
      return fail(fmt::format(
          "text EPUB revision for restored book {} does not match its source format", book));
    }
  }
  return {};
}

}  // namespace bq::services::data_export::restore
