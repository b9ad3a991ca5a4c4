/*
 * Finds the text after the last dot of a file name, its case kept.
 */
#include "formats/fb2/fb2_file.h"

#include "formats/text/unicode.h"

namespace bq::formats::fb2 {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A name like ".fb2" has no extension, while "book." gives an empty one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace bq::formats::fb2
