/*
 * Finds the file the reader opens for a book. load_reader_book_source first collects what the
 * database knows into a bundle, then resolves it to a path. The second step takes no connection,
 * so it can run apart from the first. A source that is not text is returned as it is, while a text
 * source is converted and the path of the resulting EPUB is returned instead.
 */
#include "core/services/reader_source/reader_source.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/library/books/book_files.h"
#include "core/services/text_epub/text_epub_conversion.h"
#include "core/utils/app_paths.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::reader_source {

namespace fs = std::filesystem;

Result<ReaderBookBundle> load_reader_book_bundle(db::Connection& conn,
                                                 const db::LibraryBook& book) {
  ReaderBookBundle bundle;
  bundle.book = book;
  bundle.revision = BQ_TRY(db::get_text_epub_revision(conn, book.uuid));
  // The row is absent until the setting is stored, and the pattern then stays empty.
  if (auto row = BQ_TRY(db::read_setting_row(conn, kTextHeadingRegexKey))) {
    bundle.heading_pattern = row->value;
  }
  return bundle;
}

Result<fs::path> resolve_reader_source_path(const fs::path& app_dir,
                                            const ReaderBookBundle& bundle) {
  const auto stored = trim_unicode_whitespace(bundle.book.path);
  if (stored.empty()) return fail(std::string(library::books::kNoAttachedSource));
  auto resolved = resolve_app_relative_path(app_dir, stored);
  // A path that cannot be resolved is reported just like a blank one, as the test's `../../x.txt`
  // shows.
  if (!resolved || resolved->empty()) return fail(std::string(library::books::kNoAttachedSource));
  std::error_code ec;
  const auto status = fs::status(*resolved, ec);
  // A missing file may come back with `ec` set or only as a not-found status. ENOENT fills in for
  // the second case, so the message ends in a system error either way.
  if (ec || !fs::exists(status)) {
    return fail(fmt::format("book source file does not exist: path={} app_directory={} error={}",
                            utf8_lossy(resolved->native()), utf8_lossy(app_dir.native()),
                            Error::from_errno(ec ? ec.value() : ENOENT).display()));
  }
  if (!is_text_source_path(resolved->native())) return *resolved;

  text_epub::TextEpubConversionRequest request;
  request.data_dir = app_dir;
  request.book_uuid = bundle.book.uuid;
  request.source_path = *resolved;
  request.title = bundle.book.title;
  request.author = bundle.book.author;
  // Without a pattern the request keeps its default profile; a pattern that yields no profile
  // fails the whole call.
  if (bundle.heading_pattern) {
    request.profile =
        BQ_TRY(domain::text_sectioning_profile_from_heading_pattern(*bundle.heading_pattern));
  }
  // The cast carries the number over between two separate enums, so a revision must have the same
  // value in both.
  request.revision = static_cast<text_epub::TextEpubConverterRevision>(bundle.revision);
  auto converted = BQ_TRY(text_epub::convert_text_to_epub(std::move(request)));
  return converted.epub_path;
}

Result<fs::path> load_reader_book_source(db::Connection& conn, const fs::path& app_dir,
                                         const db::LibraryBook& book) {
  const auto bundle = BQ_TRY(load_reader_book_bundle(conn, book));
  return resolve_reader_source_path(app_dir, bundle);
}

}  // namespace bq::reader_source
