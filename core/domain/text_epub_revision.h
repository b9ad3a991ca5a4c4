// The converter revision that produced a book's readable publication from
// plain text or Markdown, and its stored name. Header-only so the converter
// and the database share it without linking each other.
#pragma once

#include <cstdint>
#include <string_view>

namespace bq::domain {

enum class TextEpubConverterRevision : std::uint8_t {
  kV3 = 0,
  kTxtV4 = 1,
  kTxtV5 = 2,
  kMarkdownV4 = 3
};

constexpr std::string_view text_epub_revision_name(TextEpubConverterRevision revision) {
  switch (revision) {
    case TextEpubConverterRevision::kV3:
      return "v3";
    case TextEpubConverterRevision::kTxtV4:
      return "txt-v4";
    case TextEpubConverterRevision::kTxtV5:
      return "txt-v5";
    case TextEpubConverterRevision::kMarkdownV4:
      return "markdown-v4";
  }
  return "v3";
}

}  // namespace bq::domain
