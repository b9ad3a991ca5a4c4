// Plain-text and Markdown books as cached EPUBs under `reader-cache`: the
// cache file name carries every input the output depends on, so a cached
// file is reused as it stands and never modified.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/services/text_epub/text_epub_writer.h"
#include "core/utils/error.h"

namespace bq::text_epub {

// Passed by value into the conversion, which moves the profile out of it.
struct TextEpubConversionRequest {
  std::filesystem::path data_dir;
  std::string book_uuid;
  std::filesystem::path source_path;
  // May be blank; the conversion then uses "Untitled Book".
  std::string title;
  std::optional<std::string> author;
  // Unset means the default sectioning profile.
  std::optional<domain::TextSectioningProfile> profile;
  // Unset means the current revision for the source's extension; a set one must fit that extension
  // or the conversion fails.
  std::optional<TextEpubConverterRevision> revision;
};

struct TextEpubConversion {
  std::filesystem::path epub_path;
  // Hash of the file's raw bytes, taken before any decoding.
  std::string source_sha256;
  TextEpubConverterRevision revision = TextEpubConverterRevision::kTxtV5;
};

// Fails when the source cannot be hashed, the revision does not fit, the profile is invalid or
// writing fails.
Result<TextEpubConversion> convert_text_to_epub(TextEpubConversionRequest request);
Status remove_text_epub_cache(const std::filesystem::path& data_dir, std::string_view book_uuid);
// Does nothing for a path without a file name.
void remove_text_decoder_marker(const std::filesystem::path& epub_path);

std::string effective_title(std::string_view title);
std::optional<std::string> effective_author(const std::optional<std::string>& author);
// Expects the title and author already passed through the two functions above; raw ones give
// another key.
std::string text_epub_revision_key(TextEpubConverterRevision revision, std::string_view title,
                                   const std::optional<std::string>& author,
                                   const domain::TextSectioningProfile& profile,
                                   std::string_view extension);

std::string sanitize_cache_component(std::string_view text);
std::filesystem::path text_epub_cache_dir(const std::filesystem::path& data_dir,
                                          std::string_view book_uuid);
// Only builds the path; it neither creates folders nor looks at the disk.
std::filesystem::path text_epub_output_path(const std::filesystem::path& data_dir,
                                            std::string_view book_uuid,
                                            std::string_view source_sha256,
                                            TextEpubConverterRevision revision,
                                            std::string_view revision_key);
// For "x.v3.epub" this is ".x.v3.epub.decoder" in the same folder.
std::filesystem::path text_decoder_marker_path(const std::filesystem::path& epub_path);

}  // namespace bq::text_epub
