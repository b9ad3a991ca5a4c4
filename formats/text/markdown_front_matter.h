// The metadata block that pandoc-style Markdown may open with: a line "---",
// lines of YAML, and a closing line "---" or "...". Only the simplest YAML is
// read: top-level "key: value" scalars (plain, 'single' or "double" quoted)
// and block lists of "- item" under a key. Anything else in the block is
// ignored, never an error; a block whose lines do not look like a YAML
// mapping at all is not taken for metadata, so it stays Markdown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::text {

// A block must close within this many bytes of the start.
inline constexpr std::size_t kMaxFrontMatterBytes = 65536;

struct MarkdownFrontMatter {
  // Bytes of the block from the start of the text, its closing line and
  // that line's end included.
  std::size_t length = 0;
  std::optional<std::string> title;
  std::vector<std::string> authors;
  // A language tag such as "en" or "zh-Hans".
  std::optional<std::string> language;
  // "YYYY", "YYYY-MM" or "YYYY-MM-DD".
  std::optional<std::string> date;
};

// None when the text does not begin with a metadata block. A leading byte
// order mark is allowed; line ends may be "\n" or "\r\n".
std::optional<MarkdownFrontMatter> read_markdown_front_matter(std::string_view text);

}  // namespace bq::formats::text
