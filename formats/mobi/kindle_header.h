// An opened MOBI-family file as the text extraction sees it: the bytes, the
// record table and the MOBI header in use.
#pragma once

#include <cstdint>
#include <vector>

#include "core/utils/error.h"
#include "formats/mobi/bytes.h"
#include "formats/mobi/palmdb.h"

namespace bq::formats::mobi {

struct KindleHeaderContext {
  ByteSpan bytes;  // the whole file, owned by the caller
  std::vector<PalmRecord> records;
  std::uint64_t header_record = 0;
  MobiHeader header;

  // The record's bytes, or nothing when it is not in the table.
  std::optional<ByteSpan> record(std::uint64_t index) const {
    if (index >= records.size()) return std::nullopt;
    return record_bytes(bytes, records[index]);
  }
};

// "record index {n} out of bounds".
bq::Error record_out_of_bounds(std::uint64_t index);

Result<KindleHeaderContext> read_kindle_header(ByteSpan bytes, std::vector<PalmRecord> records,
                                               std::uint64_t record_index);

}  // namespace bq::formats::mobi
