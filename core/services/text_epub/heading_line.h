// Pure text operations of the text EPUB converter: the XML escape, the
// normalisation of one line into a heading text, chapter numbers in several
// scripts, and the line tests shared by heading detection and sectioning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/markup_escape.h"

namespace bq::text_epub {

struct HeadingLine {
  std::string collapsed;   // trimmed, NFKD, white space runs collapsed
  std::string normalized;  // `collapsed` without its decoration; never empty
  bool decorated = false;  // whether stripping the decoration changed anything
};

struct StrippedHeading {
  std::string text;
  bool changed = false;
};

inline constexpr std::size_t kHeadingLineMaxBytes = 512;
inline constexpr std::size_t kHeadingLineMaxGraphemes = 160;

// Markup characters become references; characters XML 1.0 forbids and
// ill-formed UTF-8 become U+FFFD.
std::string escape_xml_text(std::string_view text);
// The same with the caller's choice of quote escapes.
void append_xml_text(std::string& out, std::string_view text, MarkupEscapes escapes);

std::optional<HeadingLine> normalize_heading_line(std::string_view line);
StrippedHeading strip_heading_decoration(std::string_view text);
std::optional<std::uint64_t> parse_heading_number(std::string_view text);
bool looks_like_url(std::string_view text);
bool starts_with_code_fence(std::string_view text);
bool starts_with_list_marker(std::string_view text);
bool is_prose_line(std::string_view text);
std::string normalize_title_for_comparison(std::string_view text);

// Unicode services used by the heading rules.
std::string nfkd(std::string_view text);
std::size_t grapheme_count(std::string_view text);
// Alphabetic, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// The escaped length of one character under escape_xml_text.
std::size_t escaped_xml_length(char32_t c, std::size_t utf8_length);

}  // namespace bq::text_epub
