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

// A ZIP-reader failure as an archive error of `phase`: its own code, except
// that "invalid_archive" (any fault without a code of its own) becomes
// `default_code`.
bq::Error zip_error_to_archive_error(const bq::Error& error, std::string_view phase,
                                     std::optional<std::string> entry_name,
                                     std::string_view default_code);

// A failure while decoding an entry as an archive error of `phase`.
bq::Error map_decode_io_error(const bq::Error& failure, std::string_view phase,
                              std::optional<std::string> entry_name);

}  // namespace bq::formats::archive
