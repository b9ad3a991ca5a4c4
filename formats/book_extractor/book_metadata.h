// The metadata record every book reader returns, the value trees readers
// collect before building it, and the small text routines they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::formats::book_extractor {

struct ExtractedBookMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;       // several joined with ", "
  std::optional<std::string> publisher;    // several joined with ", "
  std::optional<std::string> description;  // plain text
  std::optional<std::vector<std::uint8_t>> cover_bytes;
  std::optional<std::string> cover_mime;                  // present exactly when cover_bytes is
  std::optional<std::string> page_progression_direction;  // "rtl" or "ltr"
  std::optional<std::string> language;                    // the book's first language tag
  // The writing direction ("rtl" or "ltr") the book declares for its title
  // and for its first author; none where it leaves it to the text.
  std::optional<std::string> title_direction;
  std::optional<std::string> author_direction;

  bool operator==(const ExtractedBookMetadata&) const = default;
};

struct MetadataEntry;

// A text, a list, or an ordered map whose keys may repeat.
struct MetadataValue {
  enum class Kind { kText, kList, kMap };
  Kind kind = Kind::kText;
  std::string text;
  std::vector<MetadataValue> items;
  // A struct of its own rather than std::pair, which needs a complete
  // MetadataValue where a vector of it is declared (clang with libstdc++).
  std::vector<MetadataEntry> pairs;

  static MetadataValue of_text(std::string t);
  static MetadataValue of_list(std::vector<MetadataValue> items);
  static MetadataValue of_map(std::vector<MetadataEntry> pairs);
};

// One key and value of a map.
struct MetadataEntry {
  std::string first;
  MetadataValue second;
};

struct RawBookMetadata {
  std::optional<MetadataValue> title;
  std::optional<MetadataValue> author;
  std::optional<MetadataValue> publisher;
  std::optional<MetadataValue> description;
  std::optional<std::string> title_direction;
  std::optional<std::string> author_direction;
};

struct ExtractedCover {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

ExtractedBookMetadata build_book_metadata(RawBookMetadata raw, std::optional<ExtractedCover> cover);

// The flattening of titles and descriptions.
std::optional<std::string> value_text(const MetadataValue& value);
// The flattening of authors and publishers.
std::optional<std::string> value_name_text(const MetadataValue& value);

// Markup removed (each '>' becomes a space), the five basic entities
// resolved, whitespace collapsed.
std::string html_to_text(std::string_view html);
std::string unescape_basic_entities(std::string_view text);
// "rtl" or "ltr" ignoring case and surrounding whitespace; nothing otherwise.
std::optional<std::string> normalize_page_progression_direction(std::string_view text);

// The text of the first element with the wanted local name that has any:
// its text and CDATA at every depth, each followed by a space, trimmed.
std::optional<std::string> first_element_text(std::string_view xml, std::string_view local_name);

}  // namespace bq::formats::book_extractor
