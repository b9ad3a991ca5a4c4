/*
 * Decides from names alone, without touching the file system, which files count as books, archives
 * or text sources. The path functions cut out the extension and pass it through
 * normalize_file_extension, and the yes-or-no functions normalise their argument too, so callers
 * may pass ".EPUB" or " Md ".
 */
#include "core/utils/extensions.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/utils/text.h"

namespace bq {

namespace {

// Entries must be lower case and without a dot, since lookups normalise only the caller's text.
// importable_book_extensions() hands out this order unchanged.
constexpr std::array<std::string_view, 12> kBookExtensions = {
    "epub", "mobi", "azw", "azw3", "kf8", "fb2", "fbz", "cbz", "txt", "md", "markdown", "pdf"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string normalize_file_extension(std::string_view extension) {
  // White space goes first, because a dot behind it would not be at the front.
  std::string_view trimmed = trim_unicode_whitespace(extension);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  return ascii_lower(trimmed);
}

std::optional<std::string_view> file_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A dot at 0 marks a hidden name, so ".md" has no extension, while "book." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string normalized_file_extension(std::string_view path) {
  return normalize_file_extension(file_extension(path).value_or(""));
}

std::string book_file_kind(std::string_view path) {
  // Tested before the general rule, which sees only the last dot and would answer "zip" for
  // "tale.fb2.zip".
  if (ascii_lower(trim_unicode_whitespace(path)).ends_with(".fb2.zip")) return "fbz";
  return normalized_file_extension(path);
}

bool is_importable_book_extension(std::string_view extension) {
  return contains(kBookExtensions, normalize_file_extension(extension));
}

bool is_importable_extension(std::string_view extension) {
  const std::string normalized = normalize_file_extension(extension);
  return normalized == "zip" || contains(kBookExtensions, normalized);
}

bool is_text_source_extension(std::string_view extension) {
  const std::string normalized = normalize_file_extension(extension);
  return normalized == "txt" || normalized == "md" || normalized == "markdown";
}

bool is_text_source_path(std::string_view path) {
  return is_text_source_extension(file_extension(path).value_or(""));
}

std::vector<std::string> importable_book_extensions() {
  std::vector<std::string> out(kBookExtensions.begin(), kBookExtensions.end());
  out.emplace_back("zip");
  return out;
}

}  // namespace bq
