// How a book's source file is opened in the reader: which publication format
// the resource server serves it as, decided on its file name, the normalised
// extension the reader is told, and the messages shown when the source
// cannot be found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::app::reader {

inline constexpr std::string_view kNoReadableSourceMessage =
    "This book has no attached file to read.";
inline constexpr std::string_view kMissingSourceMessage =
    "The book's source file does not exist, so the reader cannot open it.";

// None for a format the resource server does not serve, a file name that is
// not valid UTF-8 and a path without a file name.
std::optional<reader_resource::ReaderFormat> reader_format_for_source(
    const std::filesystem::path& source);

// The file name's extension trimmed, without leading dots and in lower
// case; none when the name has no extension, it is not valid UTF-8 or
// nothing remains.
std::optional<std::string> reader_source_format(const std::filesystem::path& source);

// The two source-lookup failures under their codes ("no_readable_file",
// "book_file_missing") and sentences; any other error unchanged.
Error reader_source_error(Error error);

}  // namespace bq::app::reader
