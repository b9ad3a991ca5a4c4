/*
 * Works out which weights a font offers and what the font calls them. The names are read once for
 * the whole file, then each face is tried as a variable font and, failing that, read as a static
 * one. The first face with a weight axis decides the whole answer and discards static weights
 * gathered before it; otherwise the static faces are merged by weight. Both paths collect into an
 * ordered map, which is what makes the options ascending and unique by weight.
 */
#include "core/services/user_fonts/font_weight_reader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "core/services/user_fonts/font_names.h"
#include "core/services/user_fonts/freetype_faces.h"

namespace bq::user_fonts {

namespace {

using domain::FontWeightName;
using domain::FontWeightOptions;
using WeightNames = std::map<uint16_t, std::vector<FontWeightName>>;

// Bounds the work that a font's own instance count can cause.
constexpr FT_UInt kMaxInstances = 8192;
constexpr size_t kOs2WeightEnd = 78;  // a version-0 table's length

// Halves away from zero, then into 1..1000.
uint16_t css_weight(double value) {
  return static_cast<uint16_t>(std::clamp(std::round(value), 1.0, 1000.0));
}

// FreeType gives axis values in 16.16 fixed point: 26214400 is 400.0.
double from_fixed(FT_Fixed value) { return static_cast<double>(value) / 65536.0; }

std::vector<FontWeightName> names_with_id(const std::vector<FontNameRecord>& names,
                                          uint32_t face_index, uint32_t name_id) {
  std::vector<FontWeightName> out;
  for (const auto& record : names) {
    if (record.face_index != face_index || record.name_id != name_id) continue;
    domain::add_unique_names(out, {{record.language, record.value}});
  }
  return out;
}

FontWeightOptions answer_of(uint16_t default_weight, WeightNames options) {
  FontWeightOptions answer{default_weight, {}};
  for (auto& [weight, names] : options) answer.options.push_back({weight, std::move(names)});
  return answer;
}

// A variable face's answer; none when the face has no weight axis.
std::optional<FontWeightOptions> variable_face(FT_Face face, uint32_t face_index,
                                               const std::vector<FontNameRecord>& names) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return std::nullopt;
  FT_MM_Var* mm = nullptr;
  // The early returns come before there is anything to free; from here on, control must reach
  // FT_Done_MM_Var below.
  if (FT_Get_MM_Var(face, &mm) != 0 || mm == nullptr) return std::nullopt;
  std::optional<FontWeightOptions> answer;
  std::optional<FT_UInt> wght;
  for (FT_UInt a = 0; a < mm->num_axis && !wght; ++a) {
    if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) wght = a;
  }
  if (wght) {
    const FT_Var_Axis& axis = mm->axis[*wght];
    WeightNames options;
    for (FT_UInt i = 0; i < std::min(mm->num_namedstyles, kMaxInstances); ++i) {
      const FT_Var_Named_Style& style = mm->namedstyle[i];
      // An instance counts only when its other axes sit at their defaults. A bold italic or
      // condensed bold instance would otherwise offer a weight that setting `wght` alone does not
      // reproduce.
      bool on_defaults = true;
      for (FT_UInt a = 0; a < mm->num_axis && on_defaults; ++a) {
        if (a == *wght) continue;
        on_defaults = std::fabs(from_fixed(style.coords[a]) - from_fixed(mm->axis[a].def)) <= 0.001;
      }
      if (!on_defaults) continue;
      auto& option = options[css_weight(from_fixed(style.coords[*wght]))];
      domain::add_unique_names(option, names_with_id(names, face_index, style.strid));
    }
    // Without a usable instance, the hundreds within the axis range stand in, unnamed: an axis of
    // 200 to 650 gives 200, 300, 400, 500 and 600.
    if (options.empty()) {
      const double minimum = from_fixed(axis.minimum), maximum = from_fixed(axis.maximum);
      for (int w = 100; w <= 900; w += 100) {
        // Indexing alone creates the entry, with an empty name list.
        if (w >= minimum && w <= maximum) options[static_cast<uint16_t>(w)];
      }
    }
    const uint16_t default_weight = css_weight(from_fixed(axis.def));
    // A range that holds no hundred, such as 410 to 490, offers just its default.
    if (options.empty()) options[default_weight];
    answer = answer_of(default_weight, std::move(options));
  }
  FT_Done_MM_Var(face->glyph->library, mm);
  return answer;
}

// 400 when the table is short or its value lies outside 1..1000.
uint16_t os2_weight_class(FT_Face face) {
  // With no buffer and a length of 0, FreeType reports the table's size instead of copying it.
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, nullptr, &length) != 0 || length < kOs2WeightEnd) {
    return 400;
  }
  std::array<FT_Byte, 6> head{};
  FT_ULong head_length = head.size();
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, head.data(), &head_length) != 0) return 400;
  // The weight class is the big-endian 16-bit value at byte 4: 0x02 0xBC is 700.
  const uint16_t weight = static_cast<uint16_t>(head[4] << 8 | head[5]);
  return weight >= 1 && weight <= 1000 ? weight : 400;
}

}  // namespace

FontWeightOptions read_font_weight_capabilities(std::span<const uint8_t> bytes) {
  const std::vector<FontNameRecord> names = read_font_names(bytes);
  std::optional<FontWeightOptions> variable;
  WeightNames statics;
  std::optional<uint16_t> first_weight;
  for_each_font_face(bytes, [&](FT_Face face, uint32_t index) {
    // The visitor cannot stop the iteration, so the faces after a variable one are passed over
    // here.
    if (variable) return;
    if ((variable = variable_face(face, index, names))) return;
    const uint16_t weight = os2_weight_class(face);
    auto& option = statics[weight];
    // Name 17 is the typographic subfamily and name 2 the plain one, which is used only when the
    // face has no name 17.
    auto typographic = names_with_id(names, index, 17);
    domain::add_unique_names(option,
                             typographic.empty() ? names_with_id(names, index, 2) : typographic);
    // The default is the first face's weight, not the lightest: faces of 700 and then 400 give
    // default 700 with options 400 and 700.
    if (!first_weight) first_weight = weight;
  });
  if (variable) return *variable;
  if (!first_weight) return FontWeightOptions{400, {{400, {}}}};
  return answer_of(*first_weight, std::move(statics));
}

}  // namespace bq::user_fonts
