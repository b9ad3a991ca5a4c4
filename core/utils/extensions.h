// Book-file extension rules: normalisation and the importable formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// Trims Unicode white space, removes every leading "." and lower-cases ASCII
// letters (" ..tar.GZ" gives "tar.gz").
std::string normalize_file_extension(std::string_view extension);

// The text after the last "." of the final name of a '/'-separated path, as
// it stands (possibly empty: "a." gives ""). None when the final name is
// empty (the path ends in "/"), "." or "..", has no "." or only a leading
// one (".profile").
std::optional<std::string_view> file_extension(std::string_view path);

// The file extension of `path`, normalised; empty when it has none.
std::string normalized_file_extension(std::string_view path);

// The book format a file's name says: "fbz" for a name ending ".fb2.zip"
// (a zipped FictionBook, in any case), else its normalised extension
// (empty when it has none).
std::string book_file_kind(std::string_view path);

// One of the twelve book formats.
bool is_importable_book_extension(std::string_view extension);

// A book format or "zip" (an archive of books).
bool is_importable_extension(std::string_view extension);

// "txt", "md" or "markdown": sources converted to EPUB.
bool is_text_source_extension(std::string_view extension);
// A path whose file extension is a text source extension.
bool is_text_source_path(std::string_view path);

// The book formats followed by "zip", in their fixed order.
std::vector<std::string> importable_book_extensions();

}  // namespace bq
