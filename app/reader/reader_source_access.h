// Direct access of the reader to its book's source file: the check that a
// path the front end names is that file, and the read of one byte range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::app::reader {

inline constexpr std::uint64_t kReaderRangeLimit = 1'048'576;
inline constexpr std::string_view kRangeTooLarge = "Reader range request is too large.";
inline constexpr std::string_view kSourcePathMismatch =
    "Reader source path does not match the requested book.";

// Succeeds only when both paths resolve, symbolic links and "." and ".."
// followed, to the same existing file.
Status resolve_reader_source_path(const std::filesystem::path& book_path,
                                  std::string_view requested_path);

// At most `length` bytes from `offset`; fewer only where the file ends, and
// none at or beyond its end. A file that ends before the bytes its size
// promised (it shrank while being read) is an error, never a short reply.
Result<std::vector<std::uint8_t>> read_source_range(const std::filesystem::path& path,
                                                    std::uint64_t offset, std::uint64_t length);

}  // namespace bq::app::reader
