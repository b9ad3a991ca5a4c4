// One section of a text-derived EPUB, as the sectioners hand it to the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bq::text_epub {

inline constexpr std::uint8_t kUntitledLevel = 255;

struct TextEpubSection {
  std::optional<std::string> title;
  std::optional<std::string> group;
  std::optional<std::string> text;
  std::optional<std::string> xhtml;
  // 0 chapter, 1 group heading, 2 and above an entry outside any group.
  std::uint8_t level = kUntitledLevel;
};

}  // namespace bq::text_epub
