// The weights a font file offers, read through FreeType: the `wght` axis and
// named instances of a variable face, or the `OS/2` weight class of a static
// one, each weight with the font's localized names for it.
#pragma once

#include <cstdint>
#include <span>

#include "core/domain/font_weights.h"

namespace bq::user_fonts {

// Options ascending by weight, one per weight. Never fails: bytes that
// offer no weight give the single option 400 without names.
domain::FontWeightOptions read_font_weight_capabilities(std::span<const uint8_t> bytes);

}  // namespace bq::user_fonts
