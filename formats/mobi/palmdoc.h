// Trailing entries of text records and PalmDOC (LZ77) decompression.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/mobi/bytes.h"
#include "formats/mobi/mobi_error.h"
#include "formats/mobi/mobi_output.h"

namespace bq::formats::mobi {

// The leading part of a text record that holds its compressed text.
bq::Result<ByteSpan> strip_trailing_entries(ByteSpan record, std::uint16_t trailing_flags);

bq::Result<std::vector<std::uint8_t>> decompress_palmdoc(ByteSpan input, std::uint64_t limit);
// Limit 64 MiB; returns the bytes written.
bq::Result<std::uint64_t> decompress_palmdoc_to_writer(ByteSpan input, const MobiWriter& writer);

}  // namespace bq::formats::mobi
