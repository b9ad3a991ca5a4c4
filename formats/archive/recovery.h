// Book-mode repairs of damaged archives: a corrected view of the file through
// a SourceOverlay, never a change of the file itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/archive/archive_source.h"
#include "formats/archive/zip_format.h"
#include "formats/archive/zip_reader.h"

namespace bq::formats::archive {

struct EocdLocation {
  std::uint64_t position = 0;
  EocdRecord record;
};

// True when file 0 is an intact stored "mimetype" entry at offset 0 whose
// local header lost only its signature.
bq::Result<bool> detect_damaged_mimetype_header(const ArchiveSource& source, const ZipFile& file0);

// Appends `eocd` to `buffer`, installs {w, buffer} as the overlay and ends the
// source there.
EocdLocation install_directory_overlay(ArchiveSource& source, std::uint64_t w,
                                       std::vector<std::uint8_t> buffer, const EocdRecord& eocd);

// The end record of a file that starts with a local header but has none that
// is usable: rebuilt from a cut record, or else from the local headers.
bq::Result<EocdLocation> rebuild_end_record(ArchiveSource& source, const ArchiveLimits& limits);

// Rebuilds the missing central-directory records from the local headers.
bq::Result<EocdLocation> recover_book_directory(ArchiveSource& source, const ArchiveLimits& limits);

// True when the end record's count differs from the ZIP reader's only through
// repeated directory entries.
bq::Result<bool> reconcile_entry_count(const ArchiveSource& source, std::uint64_t total_entries,
                                       std::uint64_t cd_size, std::uint64_t cd_offset,
                                       std::uint64_t archive_start, std::uint64_t file_count,
                                       const ArchiveLimits& limits);

}  // namespace bq::formats::archive
