/*
 * Chooses, decodes and opens the fonts for cover text. A JSON manifest maps code point ranges to
 * bundled WOFF2 files; select_cover_faces finds the files a text needs, CoverFontCache::load
 * returns their decoded bytes, and CoverFontSet opens those with FreeType to find and measure
 * glyphs. Face 0 is the main one throughout: it is selected for every text, must have a weight
 * axis and sets the line metrics. System fallbacks join after opening, and set_weight changes only
 * the faces present when it runs, so add fallbacks first and measure last.
 */
#include "core/services/covers/cover_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_ADVANCES_H
#include <fmt/format.h>
#include <woff2/decode.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/utils/text.h"

namespace bq::covers {

namespace {

constexpr FT_ULong kWeightTag = FT_MAKE_TAG('w', 'g', 'h', 't');

// Accepts decoded fonts and collections only. WOFF2 data begins with "wOF2" and is refused, so it
// has to go through CoverFontCache::load first.
bool has_font_signature(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return false;
  const uint32_t tag = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                       (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
  return tag == 0x00010000u || std::memcmp(bytes.data(), "OTTO", 4) == 0 ||
         std::memcmp(bytes.data(), "true", 4) == 0 || std::memcmp(bytes.data(), "ttcf", 4) == 0;
}

// The weight axis of a face: its index and range, or none.
struct WeightAxis {
  FT_UInt index = 0;
  FT_UInt count = 0;
  double minimum = 0;
  double def = 0;
  double maximum = 0;
  std::vector<FT_Fixed> defaults;
};

// A face without variations makes FT_Get_MM_Var fail and gives none. Axis values are 16.16 fixed
// point, so 45875200 / 65536 = 700.
std::optional<WeightAxis> weight_axis(FT_Library library, FT_Face face) {
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(face, &mm) != 0 || !mm) return std::nullopt;
  std::optional<WeightAxis> found;
  WeightAxis axis;
  axis.count = mm->num_axis;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    axis.defaults.push_back(mm->axis[i].def);
    if (mm->axis[i].tag == kWeightTag && !found) {
      axis.index = i;
      axis.minimum = mm->axis[i].minimum / 65536.0;
      axis.def = mm->axis[i].def / 65536.0;
      axis.maximum = mm->axis[i].maximum / 65536.0;
      found = axis;
    }
  }
  // `found` was copied when the weight axis turned up, with the defaults only up to that axis.
  // FreeType is later given `count` coordinates, so the full list replaces them.
  if (found) found->defaults = axis.defaults;
  FT_Done_MM_Var(library, mm);
  return found;
}

// The file and face index of the installed serif font that fontconfig
// prefers for `c`, or none.
std::optional<std::pair<std::string, int>> system_serif_for(char32_t c) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("serif"));
  if (!pattern) return std::nullopt;
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The sort ranks fonts by closeness, and the character set is just one of its criteria. A
  // high-ranked font may lack `c`, hence the check on each candidate below.
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  std::optional<std::pair<std::string, int>> found;
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
        !FcCharSetHasChar(has, c) ||
        FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) {
      continue;
    }
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    // The file name belongs to the font set, so it is copied before the set is destroyed.
    found = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

Result<CoverFontManifest> parse_cover_font_manifest(std::string_view json) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // fails the first check.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  CoverFontManifest manifest;
  const auto bad = [] { return fail("checked bundled font manifest"); };
  if (!doc.is_object() || !doc.contains("faces") || !doc["faces"].is_array()) return bad();
  for (const auto& face : doc["faces"]) {
    if (!face.is_object() || !face.contains("file") || !face["file"].is_string()) return bad();
    if (!face.contains("ranges") || !face["ranges"].is_array()) return bad();
    const auto index = static_cast<uint32_t>(manifest.files.size());
    manifest.files.push_back(face["file"].get<std::string>());
    for (const auto& range : face["ranges"]) {
      if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() ||
          !range[1].is_number_unsigned()) {
        return bad();
      }
      manifest.ranges.push_back({range[0].get<uint32_t>(), range[1].get<uint32_t>(), index});
    }
  }
  if (manifest.files.empty()) return bad();
  // select_cover_faces does a binary search on this order and looks at one range per character, so
  // ranges must not overlap.
  std::sort(manifest.ranges.begin(), manifest.ranges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return manifest;
}

std::vector<size_t> select_cover_faces(const CoverFontManifest& manifest, std::string_view text) {
  std::vector<bool> wanted(manifest.files.size(), false);
  if (!wanted.empty()) wanted[0] = true;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    // Moves on by at least one byte, so a unit of length 0 can't stall the loop.
    pos += std::max<size_t>(unit.length, 1);
    const char32_t c = unit.code_point;
    // Finds the last range that starts at or before `c`. With ranges 0x20-0x7E and 0x400-0x4FF,
    // 0x416 steps back to the second and marks its face; 0x100 steps back to the first, whose end
    // is too low, and marks none.
    auto it = std::upper_bound(manifest.ranges.begin(), manifest.ranges.end(), uint32_t(c),
                               [](uint32_t v, const auto& r) { return v < r.first; });
    if (it == manifest.ranges.begin()) continue;
    --it;
    if (it->last >= c && it->face < wanted.size()) wanted[it->face] = true;
  }
  std::vector<size_t> faces;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i]) faces.push_back(i);
  }
  return faces;
}

// The result keeps the order of `faces`, which CoverFontSet relies on for its main face. The lock
// is held while decoding, so two callers can't decode the same file at once.
Result<std::vector<FontBytes>> CoverFontCache::load(const CoverFontAssets& assets,
                                                    const CoverFontManifest& manifest,
                                                    const std::vector<size_t>& faces) {
  auto guard = BQ_TRY(state_.lock_or_fail("font cache poisoned"));
  State& state = *guard;
  std::vector<FontBytes> out;
  for (size_t face : faces) {
    const std::string& file = manifest.files.at(face);
    auto hit = std::find_if(state.entries.begin(), state.entries.end(),
                            [&](const auto& e) { return e.first == file; });
    if (hit != state.entries.end()) {
      // The list runs from least to most recently used. A hit moves to the end without copying,
      // which is why back() is the entry just found.
      state.entries.splice(state.entries.end(), state.entries, hit);
      out.push_back(state.entries.back().second);
      continue;
    }
    const std::string_view woff2 = BQ_TRY(assets.slice(file));
    if (woff2.size() < 4 || woff2.substr(0, 4) != "wOF2") {
      return fail("bundled font asset missing: " + file);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(woff2.data());
    const size_t size = woff2::ComputeWOFF2FinalSize(data, woff2.size());
    if (size == 0) return fail("invalid WOFF2 slice " + file);
    auto decoded = std::make_shared<std::vector<uint8_t>>(size, 0);
    if (!woff2::ConvertWOFF2ToTTF(decoded->data(), decoded->size(), data, woff2.size())) {
      return fail("invalid WOFF2 slice " + file);
    }
    ++state.decodes;
    state.entries.emplace_back(file, decoded);
    state.bytes += decoded->size();
    // Drops the least recently used first: with a budget of 100, adding 40 to entries of 60 and 30
    // drops the 60 and leaves 70. A font larger than the budget removes itself too, but `decoded`
    // still holds it for the caller.
    while (state.bytes > budget_ && !state.entries.empty()) {
      state.bytes -= state.entries.front().second->size();
      state.entries.pop_front();
    }
    out.push_back(std::move(decoded));
  }
  return out;
}

std::vector<std::string> CoverFontCache::files() const {
  auto guard = state_.lock();
  std::vector<std::string> out;
  for (const auto& e : guard->entries) out.push_back(e.first);
  return out;
}

// Counts successful decodes, so a hit leaves it alone and a file loaded again after eviction adds
// one.
size_t CoverFontCache::decode_count() const { return state_.lock()->decodes; }
size_t CoverFontCache::total_bytes() const { return state_.lock()->bytes; }

CoverFontCache& cover_font_cache() {
  static CoverFontCache cache;
  return cache;
}

Result<std::unique_ptr<CoverFontSet>> CoverFontSet::open(std::vector<FontBytes> faces) {
  // Owned from the start, so each early return below releases the library and the faces opened so
  // far.
  std::unique_ptr<CoverFontSet> set(new CoverFontSet());
  if (FT_Init_FreeType(&set->library_) != 0) return fail("invalid font slice");
  for (const FontBytes& bytes : faces) {
    if (!bytes || !has_font_signature(*bytes)) return fail("invalid font slice");
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(set->library_, bytes->data(), static_cast<FT_Long>(bytes->size()), 0,
                           &face) != 0) {
      return fail("invalid font slice");
    }
    set->faces_.push_back(face);
    // FreeType reads from this buffer for as long as the face is open. Sharing ownership keeps it
    // alive even after the cache evicts the font.
    set->bytes_.push_back(bytes);
  }
  if (set->faces_.empty()) return fail("invalid font slice");
  const auto axis = weight_axis(set->library_, set->faces_[0]);
  if (!axis) return fail("generated cover font is missing the wght variation axis");
  if (axis->minimum > 400 || axis->maximum < 700) {
    return fail("generated cover font wght axis does not cover required 400...700 range");
  }
  return set;
}

void CoverFontSet::add_system_fallbacks(std::u32string_view text) {
  size_t added = 0;
  std::vector<char32_t> tried;
  for (char32_t c : text) {
    if (added >= kMaxFallbackFaces) return;
    // lookup also sees the fallbacks added earlier in this loop, so one font can serve many
    // characters without another search.
    if (c < 0x20 || lookup(c).index != 0) continue;
    if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
    // Recorded before the search, so a character that no font has is searched for once per call.
    tried.push_back(c);
    const auto font = system_serif_for(c);
    if (!font) continue;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, font->first.c_str(), font->second, &face) != 0) continue;
    if (FT_Get_Char_Index(face, c) == 0) {
      FT_Done_Face(face);
      continue;
    }
    faces_.push_back(face);
    ++added;
  }
}

CoverFontSet::~CoverFontSet() {
  // Faces go before the library, since FT_Done_FreeType frees the faces still open. The buffers in
  // `bytes_` outlive this body.
  for (FT_Face face : faces_) FT_Done_Face(face);
  if (library_) FT_Done_FreeType(library_);
}

// Each face is clamped to its own range: asked for 700, an axis of 200 to 600 gets 600, or
// 39321600 in 16.16. Other axes return to their defaults, and faces without a weight axis stay as
// they are.
void CoverFontSet::set_weight(double weight) {
  weight_ = weight;
  for (FT_Face face : faces_) {
    auto axis = weight_axis(library_, face);
    if (!axis) continue;
    std::vector<FT_Fixed> coords = axis->defaults;
    const double w = std::clamp(weight, axis->minimum, axis->maximum);
    coords[axis->index] = static_cast<FT_Fixed>(std::lround(w * 65536.0));
    // Design coordinates: FreeType normalises them and maps them through
    // the face's avar table.
    FT_Set_Var_Design_Coordinates(face, axis->count, coords.data());
  }
}

CoverFontSet::Glyph CoverFontSet::lookup(char32_t c) const {
  for (size_t i = 0; i < faces_.size(); ++i) {
    const FT_UInt index = FT_Get_Char_Index(faces_[i], c);
    if (index != 0) return {i, index};
  }
  // No face has the character: glyph 0 of the main face is its missing-glyph shape, which still
  // has an advance to measure.
  return {0, 0};
}

double CoverFontSet::advance(Glyph glyph, double size) const {
  FT_Face face = faces_[glyph.face];
  FT_Fixed units = 0;
  if (FT_Get_Advance(face, glyph.index, FT_LOAD_NO_SCALE, &units) != 0) return 0;
  const double per_em = face->units_per_EM ? face->units_per_EM : 1000.0;
  // Unscaled advances are in font units: 500 units at size 24 with 1000 units per em give 12.
  return double(units) * size / per_em;
}

// Adds up single advances, with no kerning or shaping between characters.
double CoverFontSet::measure(std::u32string_view text, double size) const {
  double width = 0;
  for (char32_t c : text) width += advance(lookup(c), size);
  return width;
}

std::pair<double, double> CoverFontSet::vertical_metrics(double size) const {
  FT_Face face = faces_[0];
  const double scale = face->units_per_EM ? size / face->units_per_EM : 1.0;
  // FreeType's descender is normally negative, so the sign is turned to give a depth below the
  // baseline: -200 at size 50 with 1000 units per em gives 10. Fallback faces don't affect the
  // result.
  return {face->ascender * scale, -face->descender * scale};
}

}  // namespace bq::covers
