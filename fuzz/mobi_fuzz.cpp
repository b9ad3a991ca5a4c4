// libFuzzer entry: the MOBI/KF8 text extractor over any bytes (PalmDB table,
// headers, PalmDOC and HUFF/CDIC decoding, KF8 indexes, markup removal) and
// the metadata reader of record 0 (EXTH, cover).
#include <cstddef>
#include <cstdint>

#include "formats/mobi/kindle_text.h"
#include "formats/mobi/mobi_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bq::formats::mobi::ByteSpan bytes(data, size);
  (void)bq::formats::mobi::extract_kindle_text_from_bytes(bytes);
  (void)bq::formats::mobi::read_mobi_metadata_from_bytes(bytes);
  return 0;
}
