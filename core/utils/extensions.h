// Book-file extension rules: normalisation and the importable formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bq {

// Trims Unicode white space, removes every leading "." and lower-cases ASCII
// letters (" ..tar.GZ" gives "tar.gz").
std::string normalize_file_extension(std::string_view extension);

// One of the twelve book formats.
bool is_importable_book_extension(std::string_view extension);

// A book format or "zip" (an archive of books).
bool is_importable_extension(std::string_view extension);

// "txt", "md" or "markdown": sources converted to EPUB.
bool is_text_source_extension(std::string_view extension);

// The book formats followed by "zip", in their fixed order.
std::vector<std::string> importable_book_extensions();

}  // namespace bq
