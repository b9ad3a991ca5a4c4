/*
 * Maps a book's file name to the format it is served as and to the extension the reader is told,
 * and rewords source-lookup errors for the user. The two name lookups are independent and may
 * disagree: "a.fb2.zip" is served as FBZ but reported as "zip".
 */
#include "app/reader/reader_book_format.h"

#include "core/library/books/book_files.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::app::reader {

namespace fs = std::filesystem;
using reader_resource::ReaderFormat;

namespace {

struct FormatKind {
  std::string_view kind;
  ReaderFormat format;
};

constexpr FormatKind kFormatKinds[] = {
    {"fbz", ReaderFormat::kFbz},   {"epub", ReaderFormat::kEpub}, {"fb2", ReaderFormat::kFb2},
    {"cbz", ReaderFormat::kCbz},   {"mobi", ReaderFormat::kMobi}, {"azw", ReaderFormat::kMobi},
    {"azw3", ReaderFormat::kMobi}, {"kf8", ReaderFormat::kMobi},
};

// Compared as a prefix, since the lookup's message may go on with the path and the system's error.
constexpr std::string_view kMissingSourcePrefix = "book source file does not exist";

}  // namespace

std::optional<ReaderFormat> reader_format_for_source(const fs::path& source) {
  const std::string name = source.filename().string();
  // A path ending in a slash has an empty file name.
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  std::string kind = book_file_kind(name);
  // A file named by an extension alone (".epub") is of that format too.
  if (kind.empty()) kind = normalize_file_extension(name);
  for (const auto& [known, format] : kFormatKinds) {
    if (kind == known) return format;
  }
  return std::nullopt;
}

std::optional<std::string> reader_source_format(const fs::path& source) {
  const auto extension = file_extension(source.native());
  // Only the extension has to be valid UTF-8 here, so "a\xff.epub" still yields "epub" while the
  // format lookup above refuses the whole name.
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  std::string normalized = normalize_file_extension(*extension);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

Error reader_source_error(Error error) {
  const std::string text = error.display();
  if (text == library::books::kNoAttachedSource) {
    return Error(error_code::kNoReadableFile, std::string(kNoReadableSourceMessage));
  }
  if (text.starts_with(kMissingSourcePrefix)) {
    Error missing("book_file_missing", std::string(kMissingSourceMessage));
    // The new sentence drops the path and the system's text, so the first error is kept as the
    // cause. It is moved only now, after its text has been compared.
    missing.cause = std::make_shared<const Error>(std::move(error));
    return missing;
  }
  return error;
}

}  // namespace bq::app::reader
