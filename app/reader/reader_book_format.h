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

inline constexpr std::string_view kNoReadableSourceMessage = "这本书当前没有可阅读的已附加文件。";
inline constexpr std::string_view kMissingSourceMessage = "书籍源文件不存在，无法打开阅读器。";

// None for a format the resource server does not serve, a file name that is
// not valid UTF-8 and a path without a file name.
std::optional<reader_resource::ReaderFormat> reader_format_for_source(
    const std::filesystem::path& source);

// The file name's extension trimmed, without leading dots and in lower
// case; none when the name has no extension, it is not valid UTF-8 or
// nothing remains.
std::optional<std::string> reader_source_format(const std::filesystem::path& source);

// The two source-lookup failures as the reader shows them; any other text
// unchanged.
std::string reader_source_error_message(std::string_view text);

}  // namespace bq::app::reader
