// An opened MOBI-family file as the text extraction sees it: the file, the
// record table and the MOBI header in use. Records are read from the file
// when they are asked for, so only the records in use are held.
#pragma once

#include <cstdint>
#include <vector>

#include "core/utils/error.h"
#include "formats/mobi/bytes.h"
#include "formats/mobi/palmdb.h"

namespace bq::formats::mobi {

struct KindleHeaderContext {
  archive::ArchiveSource file;
  std::vector<PalmRecord> records;
  std::uint64_t header_record = 0;
  MobiHeader header;

  // The record's bytes read from the file; "record index {n} out of bounds"
  // when it is not in the table.
  Result<std::vector<std::uint8_t>> record(std::uint64_t index) const;
};

// "record index {n} out of bounds".
bq::Error record_out_of_bounds(std::uint64_t index);

Result<KindleHeaderContext> read_kindle_header(archive::ArchiveSource file,
                                               std::vector<PalmRecord> records,
                                               std::uint64_t record_index);

}  // namespace bq::formats::mobi
