#include "formats/mobi/kindle_header.h"

#include <fmt/format.h>

namespace bq::formats::mobi {

bq::Error record_out_of_bounds(std::uint64_t index) {
  return bq::Error(fmt::format("record index {} out of bounds", index));
}

Result<KindleHeaderContext> read_kindle_header(ByteSpan bytes, std::vector<PalmRecord> records,
                                               std::uint64_t record_index) {
  if (record_index >= records.size()) return fail(record_out_of_bounds(record_index));
  auto header = parse_mobi_header(record_bytes(bytes, records[record_index]));
  if (!header) return fail(header.error().with_code_prefix());
  KindleHeaderContext context;
  context.bytes = bytes;
  context.records = std::move(records);
  context.header_record = record_index;
  context.header = *header;
  return context;
}

}  // namespace bq::formats::mobi
