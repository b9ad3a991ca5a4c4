// libFuzzer entry: FB2 section walking, description and cover reading over
// arbitrary bytes must never crash, and a chunk's label is never longer than
// a chunk carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utils/text.h"
#include "formats/fb2/fb2_metadata.h"
#include "formats/fb2/fb2_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fb2 = bq::formats::fb2;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string storage;
  auto decoded = fb2::decode_fb2_bytes(bytes, storage);
  if (!decoded) return 0;
  if (auto sections = fb2::read_fb2_sections(*decoded)) {
    for (const auto& chunk : fb2::build_fb2_chunks(*sections)) {
      if (chunk.chapter_label &&
          bq::utf8_length(*chunk.chapter_label) > bq::formats::book_extractor::kChapterLabelChars) {
        std::abort();
      }
    }
  }
  // A small binary bound, so that the refusal of a binary over it is reached.
  (void)fb2::read_fb2_sections(*decoded, 16);
  (void)fb2::read_fb2_description(*decoded);
  (void)fb2::read_fb2_cover(*decoded);
  return 0;
}
