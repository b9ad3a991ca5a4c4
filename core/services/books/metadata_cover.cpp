#include "core/services/books/metadata_cover.h"

#include <sys/stat.h>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/appearance_defaults.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"
#include "formats/book_extractor/metadata_completion.h"
#include "formats/cbz/cbz_metadata.h"
#include "formats/epub/epub_metadata.h"
#include "formats/fb2/fb2_metadata.h"
#include "formats/mobi/mobi_metadata.h"
#include "formats/pdf/pdf_metadata.h"

namespace bq::books {

namespace fs = std::filesystem;
namespace bx = formats::book_extractor;

namespace {

Result<domain::DefaultCoverSettings> load_default_cover_settings(db::Connection& conn) {
  auto row = BQ_TRY(db::read_setting_row(conn, db::kDefaultCoverSettingKey));
  if (!row) return domain::default_cover_preferences();
  return domain::parse_default_cover_preferences(row->value);
}

// `name` is the file name the book was imported under, when known.
Result<bx::ExtractedBookMetadata> read_by_extension(const std::string& ext, const fs::path& path,
                                                    std::optional<std::string_view> name,
                                                    const BookIngestInput& input) {
  if (ext == "epub") return formats::epub::read_epub_metadata(path);
  if (ext == "mobi" || ext == "azw3" || ext == "azw" || ext == "kf8")
    return formats::mobi::read_mobi_metadata(path);
  if (ext == "pdf") return formats::pdf::read_pdf_metadata(path);
  if (ext == "fb2") return formats::fb2::read_fb2_metadata(path);
  if (ext == "fbz") return formats::fb2::read_fbz_metadata(path);
  if (ext == "cbz") return formats::cbz::read_cbz_metadata(path, name);
  if (ext == "txt" || ext == "md" || ext == "markdown") {
    bx::ExtractedBookMetadata m;
    if (name) m.title = bx::title_from_file_stem(*name);
    if (!m.title) m.title = bx::title_from_file_stem(utf8_lossy(input.incoming_source_path));
    return m;
  }
  return fail("unsupported book metadata format: " + ext);
}

bool blank(const std::optional<std::string>& text) {
  return !text || trim_unicode_whitespace(*text).empty();
}

}  // namespace

Result<ImportMetadata> read_book_metadata(const BookIngestInput& input) {
  const fs::path path(input.incoming_source_path);
  std::optional<std::string_view> name;
  if (input.original_filename) name = *input.original_filename;
  auto ext = bx::lowercase_extension(path, name);
  if (!ext) return fail("unsupported book metadata format: ");
  auto extracted = BQ_TRY(read_by_extension(*ext, path, name, input));
  extracted = bx::complete_metadata_defaults(std::move(extracted), name, path);
  ImportMetadata m;
  m.title = std::move(extracted.title);
  m.author = std::move(extracted.author);
  m.publisher = std::move(extracted.publisher);
  m.description = std::move(extracted.description);
  if (extracted.cover_bytes) {
    m.cover_bytes_base64 = base64_encode(*extracted.cover_bytes);
    m.cover_mime = std::move(extracted.cover_mime);
    m.cover_source_type = "native";
  }
  m.page_progression_direction = std::move(extracted.page_progression_direction);
  return m;
}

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

Result<ImportMetadata> read_import_metadata_and_cover(db::Connection& conn, BookIngestInput input) {
  const std::string path(trim_unicode_whitespace(input.incoming_source_path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read imported file metadata: " + path);
  if (!S_ISREG(st.st_mode)) return fail("imported path is not a file");
  auto extracted = BQ_TRY(read_book_metadata(input));
  auto direction = extracted.page_progression_direction;
  merge_metadata_into_input(input, std::move(extracted));

  domain::DefaultCoverSettings preferences = input.source_kind == kSourceLocal
                                                 ? BQ_TRY(load_default_cover_settings(conn))
                                                 : domain::default_cover_preferences();
  if (!blank(input.cover_bytes_base64)) {
    if (!input.cover_source_type) input.cover_source_type = "native";
  } else if (preferences.mode != "system") {
    // No default cover is rendered here: in the "system" mode a book without
    // a cover of its own is imported without one, other modes fail.
    return fail("default cover rendering unavailable");
  }
  ImportMetadata out;
  static_cast<ImportDescription&>(out) = std::move(input);
  out.page_progression_direction = std::move(direction);
  return out;
}

}  // namespace bq::books
