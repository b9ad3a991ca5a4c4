// The converter revision that produced a book's readable publication from
// plain text or Markdown, its stored name and which revision fits which
// source extension. Header-only so the converter and the database share it
// without linking each other.
#pragma once

#include <cstdint>
#include <string_view>

namespace bq::domain {

enum class TextEpubConverterRevision : std::uint8_t {
  kV3 = 0,
  kTxtV4 = 1,
  kTxtV5 = 2,
  kMarkdownV4 = 3,
  // Markdown after raw HTML and forbidden characters were made well-formed,
  // with the front matter read; books of "markdown-v4" keep their stored
  // value (stored files and other devices carry it) until they are upgraded.
  kMarkdownV5 = 4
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
    case TextEpubConverterRevision::kMarkdownV5:
      return "markdown-v5";
  }
  return "v3";
}

// The revision a new conversion of a source with this normalised extension
// uses: the plain-text converter for "txt", the Markdown one otherwise.
constexpr TextEpubConverterRevision current_text_epub_revision(std::string_view extension) {
  return extension == "txt" ? TextEpubConverterRevision::kTxtV5
                            : TextEpubConverterRevision::kMarkdownV5;
}

// Whether a conversion at `revision` fits a source with this normalised
// extension. The legacy "v3", which every book without a stored revision
// has, fits any source.
constexpr bool text_epub_revision_fits(TextEpubConverterRevision revision,
                                       std::string_view extension) {
  switch (revision) {
    case TextEpubConverterRevision::kTxtV4:
    case TextEpubConverterRevision::kTxtV5:
      return extension == "txt";
    case TextEpubConverterRevision::kMarkdownV4:
    case TextEpubConverterRevision::kMarkdownV5:
      return extension == "md" || extension == "markdown";
    case TextEpubConverterRevision::kV3:
      break;
  }
  return true;
}

// Whether `newer` is a later revision of the converter that made `older`
// (txt-v5 over txt-v4, markdown-v5 over markdown-v4): a book of `older`
// may take it, as an upgrade would.
constexpr bool text_epub_revision_supersedes(TextEpubConverterRevision newer,
                                             TextEpubConverterRevision older) {
  return (older == TextEpubConverterRevision::kTxtV4 &&
          newer == TextEpubConverterRevision::kTxtV5) ||
         (older == TextEpubConverterRevision::kMarkdownV4 &&
          newer == TextEpubConverterRevision::kMarkdownV5);
}

// Whether a device holding a book of `held` takes `offered` from another
// device's record of it (where `offered` fits its source): any revision
// over the legacy "v3", or a later revision of the same converter.
constexpr bool text_epub_revision_taken_over(TextEpubConverterRevision offered,
                                             TextEpubConverterRevision held) {
  return (held == TextEpubConverterRevision::kV3 && offered != TextEpubConverterRevision::kV3) ||
         text_epub_revision_supersedes(offered, held);
}

}  // namespace bq::domain
