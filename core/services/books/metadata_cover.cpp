/*
 * Reads what a staged book says about itself and settles which description and cover the import
 * will store. The file is read first, then the directions of replaced texts are dropped, then the
 * book's values fill the gaps in the input, and only then is the cover decided, because that
 * choice depends on the merged values. Values already in the input win over those of the book. The
 * book text, when it was read along the way, is carried past the merge to the result.
 */
#include "core/services/books/metadata_cover.h"

#include <sys/stat.h>

#include "core/domain/appearance_defaults.h"
#include "core/services/books/host_import.h"
#include "core/services/covers/svg_cover.h"
#include "core/utils/base64.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "formats/book_extractor/dispatch/book_metadata_reader.h"
#include "formats/book_extractor/metadata_completion.h"
#include "formats/epub/epub_metadata.h"

namespace bq::books {

namespace fs = std::filesystem;
namespace bx = formats::book_extractor;

namespace {

// Absent and whitespace-only count the same here, unlike in the merge below, which looks only at
// absence.
bool blank(const std::optional<std::string>& text) {
  return !text || trim_unicode_whitespace(*text).empty();
}

}  // namespace

Result<ImportMetadata> read_book_metadata(const BookIngestInput& input,
                                          const std::function<bool()>& cancelled) {
  const fs::path path(input.incoming_source_path);
  // A view into the input's own string, valid because the input outlives every use of it in this
  // call.
  std::optional<std::string_view> name;
  if (input.original_filename) name = *input.original_filename;
  auto ext = bx::lowercase_extension(path, name);
  if (!ext) return fail("unsupported book metadata format: ");
  ImportMetadata m;
  bx::ExtractedBookMetadata extracted;
  if (input.source_kind == kSourceCloudBuffer && *ext == "epub") {
    // A downloaded book is indexed right after it is stored: its text is
    // read in this same open of the file.
    auto both = BQ_TRY(formats::epub::read_epub_metadata_and_text(path));
    extracted = std::move(both.metadata);
    // The metadata can arrive without any text; the book is then still described and the text
    // simply stays unset.
    if (both.text) {
      m.text = std::make_shared<bx::BookTextExtraction>(
          bx::into_book_text_extraction(std::move(*both.text)));
    }
  } else {
    extracted = BQ_TRY(bx::read_metadata_for_extension(*ext, path, name, cancelled));
  }
  // Runs for both ways of reading, so a downloaded EPUB gets the same defaults as any other book.
  extracted = bx::complete_metadata_defaults(std::move(extracted), name, path);
  m.title = std::move(extracted.title);
  m.author = std::move(extracted.author);
  m.publisher = std::move(extracted.publisher);
  m.description = std::move(extracted.description);
  if (extracted.cover_bytes && covers::looks_like_svg(*extracted.cover_bytes)) {
    // A cover drawn as SVG is stored as the picture it draws, in a format
    // the library decodes; one that cannot be drawn leaves the book to its
    // default cover.
    auto file = covers::svg_cover_as_file(*extracted.cover_bytes);
    // Bytes, MIME type and source type are set together or not at all, so a failed drawing leaves
    // no half-described cover for the merge to pick up.
    if (file) {
      m.cover_bytes_base64 = base64_encode(
          {reinterpret_cast<const uint8_t*>(file->bytes.data()), file->bytes.size()});
      m.cover_mime = std::move(file->mime);
      m.cover_source_type = "native";
    } else {
      log::warn("The SVG cover of {} is not drawn: {}", path.string(), file.error().display());
    }
  } else if (extracted.cover_bytes) {
    m.cover_bytes_base64 = base64_encode(*extracted.cover_bytes);
    m.cover_mime = std::move(extracted.cover_mime);
    m.cover_source_type = "native";
  }
  m.page_progression_direction = std::move(extracted.page_progression_direction);
  m.language = std::move(extracted.language);
  m.title_direction = std::move(extracted.title_direction);
  m.author_direction = std::move(extracted.author_direction);
  return m;
}

// A direction belongs to the text found in the book, so it is dropped when the input brings a
// different text. Given "Night" against the book's " Night " the direction stays, as both are
// trimmed; given "Day", or when the book has no title, it goes. Without a given value nothing
// changes.
void drop_directions_of_given_values(const ImportDescription& input, ImportMetadata& metadata) {
  const auto replaced = [](const std::optional<std::string>& given,
                           const std::optional<std::string>& own) {
    return given && (!own || trim_unicode_whitespace(*given) != trim_unicode_whitespace(*own));
  };
  if (replaced(input.title, metadata.title)) metadata.title_direction.reset();
  if (replaced(input.author, metadata.author)) metadata.author_direction.reset();
}

// Fills only the fields the input lacks, each on its own. An empty string counts as given and is
// kept, since the test is for presence and not for content.
void merge_metadata_into_input(BookIngestInput& input, ImportMetadata metadata) {
  auto take = [](std::optional<std::string>& into, std::optional<std::string>& from) {
    if (!into) into = std::move(from);
  };
  take(input.title, metadata.title);
  take(input.author, metadata.author);
  take(input.publisher, metadata.publisher);
  take(input.description, metadata.description);
  take(input.cover_bytes_base64, metadata.cover_bytes_base64);
  take(input.cover_mime, metadata.cover_mime);
  take(input.cover_source_type, metadata.cover_source_type);
}

// Wraps the connection in a function, so the settings are loaded only if the other overload asks
// for them. Capturing by reference is fine because the function is called before this call
// returns.
Result<ImportMetadata> read_import_metadata_and_cover(db::Connection& conn, BookIngestInput input,
                                                      const covers::CoverRenderer* renderer,
                                                      std::string_view book_uuid,
                                                      const std::function<bool()>& cancelled) {
  return read_import_metadata_and_cover(
      [&conn] { return covers::load_default_cover_settings(conn); }, std::move(input), renderer,
      book_uuid, cancelled);
}

Result<ImportMetadata> read_import_metadata_and_cover(
    const std::function<Result<domain::DefaultCoverSettings>()>& local_settings,
    BookIngestInput input, const covers::CoverRenderer* renderer, std::string_view book_uuid,
    const std::function<bool()>& cancelled) {
  const std::string path(trim_unicode_whitespace(input.incoming_source_path));
  struct stat st {};
  // Checked before the extraction, so a lost file or a folder gets an error of its own instead of
  // one from a format reader.
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read imported file metadata: " + path);
  if (!S_ISREG(st.st_mode)) return fail("imported path is not a file");
  auto extracted = BQ_TRY(read_book_metadata(input, cancelled));
  // Must precede the merge: it compares the input's values with the book's, and afterwards the two
  // can no longer be told apart.
  drop_directions_of_given_values(input, extracted);
  // The merge consumes the extracted record but has no place for these values in the input, so
  // they are set aside first.
  auto direction = extracted.page_progression_direction;
  auto language = extracted.language;
  auto title_direction = extracted.title_direction;
  auto author_direction = extracted.author_direction;
  auto text = std::move(extracted.text);
  merge_metadata_into_input(input, std::move(extracted));

  // Only a local import asks for the user's settings, and an error in loading them ends the
  // import. Other kinds take the built-in preferences and cannot fail here.
  domain::DefaultCoverSettings preferences = input.source_kind == kSourceLocal
                                                 ? BQ_TRY(local_settings())
                                                 : domain::default_cover_preferences();
  // After the merge this covers both a cover given with the input and one found in the book;
  // either way nothing is drawn. A source type that is already set is kept.
  if (!blank(input.cover_bytes_base64)) {
    if (!input.cover_source_type) input.cover_source_type = "native";
  } else if (input.source_kind == kSourceCloudBuffer && preferences.mode == "system") {
    // A downloaded book is readable before its drawn cover exists: the
    // import queues the drawing, which runs behind the downloads.
    input.cover_source_type = "generated";
  } else if (renderer) {
    covers::DefaultCoverSubject subject;
    // The key goes from the input's identity to the caller's and at last to a fixed word, so the
    // drawing never gets an empty one.
    subject.key = input.book_uuid.value_or(std::string(book_uuid));
    if (subject.key.empty()) subject.key = "pending-book";
    // A book without a title of its own is listed under its file's name: its cover says so too.
    subject.title = blank(input.title)
                        ? fallback_book_title(input.original_filename, input.incoming_source_path)
                        : *input.title;
    subject.author = input.author;
    // Taken as the name spells it, so "Book.EPUB" gives "EPUB", not the lower-case form used to
    // pick the reader.
    subject.format = import_input_extension(input);
    subject.language = language;
    subject.title_direction = title_direction;
    subject.author_direction = author_direction;
    auto made = covers::render_book_default_cover(fs::path(input.app_directory), preferences,
                                                  subject, input.publisher, *renderer);
    if (made) {
      input.cover_bytes_base64 = std::move(made->cover.bytes_base64);
      input.cover_mime = std::move(made->cover.mime);
      input.cover_source_type = std::move(made->source_type);
    } else if (covers::is_pending_default_cover_image(made.error())) {
      return fail(made.error());
    } else {
      log::error("Default cover for {} not drawn: {}", subject.key, made.error().display());
    }
  } else if (preferences.mode != "system") {
    return fail("default cover rendering unavailable");
  }
  ImportMetadata out;
  // Assigns only the description part of the input; the path, the identity and the other source
  // fields are not carried into the result.
  static_cast<ImportDescription&>(out) = std::move(input);
  out.text = std::move(text);
  out.page_progression_direction = std::move(direction);
  out.title_direction = std::move(title_direction);
  out.author_direction = std::move(author_direction);
  return out;
}

}  // namespace bq::books
