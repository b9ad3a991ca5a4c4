/*
 * Opens font bytes in a FreeType library made for the one call and hands each face to the visitor,
 * closing the face as soon as the visitor returns.
 */
#include "core/services/user_fonts/freetype_faces.h"

#include <algorithm>

namespace bq::user_fonts {

void for_each_font_face(std::span<const uint8_t> bytes,
                        const std::function<void(FT_Face face, uint32_t index)>& visit) {
  if (bytes.empty()) return;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  const auto* data = reinterpret_cast<const FT_Byte*>(bytes.data());
  const auto size = static_cast<FT_Long>(bytes.size());
  FT_Face probe = nullptr;
  // Index -1 opens no particular face; the probe only tells how many there are.
  if (FT_New_Memory_Face(library, data, size, -1, &probe) == 0) {
    const FT_Long count = std::min<FT_Long>(probe->num_faces, kMaxFontFaces);
    FT_Done_Face(probe);
    for (FT_Long i = 0; i < count; ++i) {
      FT_Face face = nullptr;
      // The index passed on stays the position in the file, even after a face that did not open.
      if (FT_New_Memory_Face(library, data, size, i, &face) != 0) continue;
      visit(face, static_cast<uint32_t>(i));
      FT_Done_Face(face);
    }
  }
  FT_Done_FreeType(library);
}

}  // namespace bq::user_fonts
