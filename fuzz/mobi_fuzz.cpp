// libFuzzer entry: the MOBI/KF8 text extractor over any bytes (PalmDB table,
// headers, PalmDOC and HUFF/CDIC decoding, KF8 indexes, markup removal).
#include <cstddef>
#include <cstdint>

#include "formats/mobi/kindle_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)bq::formats::mobi::extract_kindle_text_from_bytes(bq::formats::mobi::ByteSpan(data, size));
  return 0;
}
