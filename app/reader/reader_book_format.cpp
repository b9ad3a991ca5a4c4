#include "app/reader/reader_book_format.h"

#include "core/library/books/book_files.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::app::reader {

namespace fs = std::filesystem;
using reader_resource::ReaderFormat;

namespace {

struct FormatSuffix {
  std::string_view suffix;
  ReaderFormat format;
};

// The first suffix that matches wins, so ".fb2.zip" comes before any rule
// that a plain ZIP might match.
constexpr FormatSuffix kFormatSuffixes[] = {
    {".fb2.zip", ReaderFormat::kFbz}, {".fbz", ReaderFormat::kFbz},
    {".epub", ReaderFormat::kEpub},   {".fb2", ReaderFormat::kFb2},
    {".cbz", ReaderFormat::kCbz},     {".mobi", ReaderFormat::kMobi},
    {".azw", ReaderFormat::kMobi},    {".azw3", ReaderFormat::kMobi},
    {".kf8", ReaderFormat::kMobi},
};

constexpr std::string_view kMissingSourcePrefix = "book source file does not exist";

}  // namespace

std::optional<ReaderFormat> reader_format_for_source(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  const std::string lowered = ascii_lower(name);
  for (const auto& [suffix, format] : kFormatSuffixes) {
    if (std::string_view(lowered).ends_with(suffix)) return format;
  }
  return std::nullopt;
}

std::optional<std::string> reader_source_format(const fs::path& source) {
  const auto extension = file_extension(source.native());
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  std::string normalized = normalize_file_extension(*extension);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

std::string reader_source_error_message(std::string_view text) {
  if (text == library::books::kNoAttachedSource) return std::string(kNoReadableSourceMessage);
  if (text.starts_with(kMissingSourcePrefix)) return std::string(kMissingSourceMessage);
  return std::string(text);
}

}  // namespace bq::app::reader
