// The EPUB 3 container of a plain-text or Markdown book: one XHTML document
// per section, the navigation and package documents, stored in a ZIP whose
// bytes depend only on the inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/text_epub_revision.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::text_epub {

using TextEpubConverterRevision = domain::TextEpubConverterRevision;
using domain::text_epub_revision_name;

enum class TextSourceKind { kPlainText, kMarkdown };

// Larger text sources cannot fit the section limits of one book; the import
// refuses them with the same message.
inline constexpr std::uint64_t kMaxTextSourceBytes = 1ull << 30;
inline constexpr std::string_view kTextSourceTooLarge = "text source exceeds the size limit";

inline constexpr std::size_t kSectionDocumentLimit = 131072;
inline constexpr std::size_t kMetadataBlockLimit = kSectionDocumentLimit - 64;
inline constexpr std::size_t kSoftDocumentBudget = 65536;

struct TextEpubDocument {
  std::string file_name;
  std::string xhtml;
  std::optional<std::string> nav_title;
  std::optional<std::string> group;
  std::uint8_t level = 0;
};

struct TextEpubWriteInput {
  std::filesystem::path staging_path;
  std::filesystem::path output_path;
  TextEpubConverterRevision revision = TextEpubConverterRevision::kTxtV5;
  TextSourceKind source_kind = TextSourceKind::kPlainText;
  std::filesystem::path source_path;
  std::string title;
  std::optional<std::string> author;
  std::string identifier;
  domain::TextSectioningProfile profile;
  Env* env = &Env::default_env();
};

Status write_text_epub(const TextEpubWriteInput& input);

std::string build_section_document(std::string_view title, const std::optional<std::string>& author,
                                   std::string_view body, bool with_heading, bool with_author);

// The decoded source with line ends normalised and characters XML 1.0
// forbids replaced.
Result<std::string> read_text_source_for_epub(const std::filesystem::path& source_path);

// The navigation list items of the sectioned revisions.
std::string build_navigation_items(const std::vector<TextEpubDocument>& documents);

// Writes the decoder marker beside a "v3" EPUB.
Status write_text_decoder_marker(const std::filesystem::path& epub_path,
                                 Env& env = Env::default_env());

}  // namespace bq::text_epub
