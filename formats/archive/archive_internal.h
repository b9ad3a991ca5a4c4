// What the index and materialisation share inside the archive layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/archive/archive.h"
#include "formats/archive/decode_failure.h"
#include "formats/archive/zip_reader.h"

namespace bq::formats::archive {

struct ArchiveIndex::Data {
  std::filesystem::path path;
  std::optional<SourceFingerprint> fingerprint;
  bool book_mode = false;
  ArchiveLimits limits;
  ArchiveSource source;
  ZipDirectory zip;
  std::vector<ArchiveEntry> entries;
  std::unordered_map<std::string, std::uint64_t> names;
  std::unordered_map<std::string, std::optional<std::uint64_t>> folded_names;
};

// A ZIP-reader failure as an archive error: I/O "io_error", a missing or
// invalid password "encrypted_archive", an unsupported method
// "unsupported_compression", the reader's own bounds "limit_exceeded", any
// other failure `default_code`.
ArchiveError zip_error_to_archive_error(const ZipError& error, std::string_view phase,
                                        std::optional<std::string> entry_name,
                                        std::string_view default_code);

// A failure while decoding an entry, classified by its kind and by whether
// the operating system reported it.
ArchiveError map_decode_io_error(const DecodeFailure& failure, std::string_view phase,
                                 std::optional<std::string> entry_name);

}  // namespace bq::formats::archive
