/*
 * Opens one record as the MOBI header and reads other records on demand. read_kindle_header stores
 * the file and the record table in the context first, because it fetches the header bytes through
 * the context's own record method.
 */
#include "formats/mobi/kindle_header.h"

#include <fmt/format.h>

namespace bq::formats::mobi {

bq::Error record_out_of_bounds(std::uint64_t index) {
  return bq::Error(fmt::format("record index {} out of bounds", index));
}

Result<std::vector<std::uint8_t>> KindleHeaderContext::record(std::uint64_t index) const {
  if (index >= records.size()) return fail(record_out_of_bounds(index));
  auto bytes = read_palmdb_record(file, records[index]);
  // A system error keeps its number; the reader's own errors read "code: message".
  if (!bytes && !bytes.error().code.empty()) return fail(bytes.error().with_code_prefix());
  return bytes;
}

Result<KindleHeaderContext> read_kindle_header(archive::ArchiveSource file,
                                               std::vector<PalmRecord> records,
                                               std::uint64_t record_index) {
  if (record_index >= records.size()) return fail(record_out_of_bounds(record_index));
  KindleHeaderContext context;
  // From here on the table is reached through the context, since the parameters are moved from;
  // the range check above has to come before this.
  context.file = std::move(file);
  context.records = std::move(records);
  const std::vector<std::uint8_t> record0 = BQ_TRY(context.record(record_index));
  auto header = parse_mobi_header(record0);
  if (!header) return fail(header.error().with_code_prefix());
  context.header_record = record_index;
  context.header = *header;
  return context;
}

}  // namespace bq::formats::mobi
