// libFuzzer entry: the name records, family names and weights of font bytes,
// and the header sizes of theme background images, over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/services/book_themes/theme_backgrounds.h"
#include "core/services/user_fonts/font_names.h"
#include "core/services/user_fonts/font_weight_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto names = bq::user_fonts::read_font_names(bytes);
  if (names.size() > bq::user_fonts::kMaxNameRecords) __builtin_trap();
  size_t text = 0;
  for (const auto& name : names) text += name.value.size();
  if (text > bq::user_fonts::kMaxNameTextBytes) __builtin_trap();
  for (const char* language : {"en", "zh-Hans", "zh_TW", "und"}) {
    (void)bq::user_fonts::read_font_family_name(names, language);
  }
  const auto weights = bq::user_fonts::read_font_weight_capabilities(bytes);
  if (weights.options.empty()) __builtin_trap();
  for (const char* extension : {"png", "gif", "jpg", "webp"}) {
    (void)bq::book_themes::image_header_dimensions(bytes, extension);
  }
  return 0;
}
