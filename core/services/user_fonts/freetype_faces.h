// Opening font bytes with FreeType face by face: a collection gives its
// faces in order, a single font one face, bytes that are not a font none.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <functional>
#include <span>

namespace bq::user_fonts {

// More faces than any real collection holds; faces beyond it are not opened.
inline constexpr uint32_t kMaxFontFaces = 256;

// Calls `visit` with each face that opens and its index; faces that do not
// open are skipped. The faces live only for the call.
void for_each_font_face(std::span<const uint8_t> bytes,
                        const std::function<void(FT_Face face, uint32_t index)>& visit);

}  // namespace bq::user_fonts
