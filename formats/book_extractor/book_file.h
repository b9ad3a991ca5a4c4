// A book file opened for positioned reads, so that readers of large books
// (MOBI records, PDF objects) take what they need from the file instead of
// holding all of it in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive_source.h"

namespace bq::formats::book_extractor {

// Opens `path` read-only. Failures are the plain system error (its errno
// kept), so that an import tells a missing file from an unreadable one.
Result<archive::ArchiveSource> open_book_file(const std::filesystem::path& path);

// Positioned reads over bytes that the caller keeps alive as long as the
// source and its clones.
archive::ArchiveSource book_bytes_source(std::span<const std::uint8_t> bytes);

// Exactly `length` bytes at `offset`; a read error is the system error, and
// the end of the file first is "file ended before the expected data" with
// code "io_error".
Result<std::vector<std::uint8_t>> read_book_file_range(const archive::ArchiveSource& file,
                                                       std::uint64_t offset, std::uint64_t length);

}  // namespace bq::formats::book_extractor
