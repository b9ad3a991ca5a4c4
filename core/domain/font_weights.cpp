/*
 * Reads font bytes into the weights a font offers, each with its names by language. The path runs
 * from face offsets to each face's table directory, then to its name records, and from there to a
 * variable answer or a static one. The first face with a usable weight axis decides the whole
 * answer; otherwise the static faces are gathered by weight. Offsets and lengths come from the
 * file, so a range is checked with has() before it is read, and unreadable parts are skipped
 * rather than reported.
 */
#include "core/domain/font_weights.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/utils/text.h"

namespace bq::domain {

namespace {

// These caps bound the work that counts read from the file can cause. Faces and instances beyond
// their cap are ignored, while too many axes make the variable reading give up.
constexpr uint32_t kMaxFaces = 256;
constexpr uint32_t kMaxAxes = 64;
constexpr uint32_t kMaxInstances = 8192;

using Bytes = std::span<const uint8_t>;

// Big-endian access to a byte range. The number readers do not check bounds, so callers must call
// has() first.
struct Reader {
  Bytes data;
  bool has(size_t offset, size_t length) const {
    // Subtracting after the first test avoids offset + length, which could wrap round for huge
    // values.
    return offset <= data.size() && length <= data.size() - offset;
  }
  uint16_t u16(size_t o) const { return static_cast<uint16_t>(data[o] << 8 | data[o + 1]); }
  uint32_t u32(size_t o) const { return static_cast<uint32_t>(u16(o)) << 16 | u16(o + 2); }
  // Signed 16.16 fixed point: 0x01900000 is 26214400, and divided by 65536 that gives 400.0.
  double fixed(size_t o) const { return static_cast<int32_t>(u32(o)) / 65536.0; }
};

struct Table {
  size_t offset = 0;
  size_t length = 0;
};

struct Face {
  std::optional<Table> fvar, os2, name;
};

// Walks the 16-byte table records after the 12-byte header. Table offsets count from the start of
// the file, not of the face, and a table that does not fit in the file is treated as absent. If a
// tag repeats, the last fitting record wins.
std::optional<Face> read_face(const Reader& r, size_t offset) {
  if (!r.has(offset, 12)) return std::nullopt;
  const uint16_t count = r.u16(offset + 4);
  if (!r.has(offset + 12, size_t{count} * 16)) return std::nullopt;
  Face face;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t rec = offset + 12 + size_t{i} * 16;
    const uint32_t tag = r.u32(rec);
    Table t{r.u32(rec + 8), r.u32(rec + 12)};
    if (!r.has(t.offset, t.length)) continue;
    if (tag == 0x66766172)
      face.fvar = t;  // 'fvar'
    else if (tag == 0x4F532F32)
      face.os2 = t;  // 'OS/2'
    else if (tag == 0x6E616D65)
      face.name = t;  // 'name'
  }
  return face;
}

// A file without the collection tag is one face at offset 0. A collection lists its face offsets
// from byte 12, and a list cut short yields the entries that are still whole.
std::vector<size_t> face_offsets(const Reader& r) {
  if (!r.has(0, 4)) return {};
  if (r.u32(0) != 0x74746366) return {0};  // not 'ttcf'
  if (!r.has(0, 12)) return {};
  const uint32_t count = std::min(r.u32(8), kMaxFaces);
  std::vector<size_t> out;
  for (uint32_t i = 0; i < count && r.has(12 + size_t{i} * 4, 4); ++i) {
    out.push_back(r.u32(12 + size_t{i} * 4));
  }
  return out;
}

std::string language_text(uint16_t platform, uint16_t language) {
  if (platform == 3) {
    switch (language) {
      case 0x0409:
        return "en";
      case 0x0804:
        return "zh-Hans";
      case 0x0404:
        return "zh-TW";
      case 0x0C04:
        return "zh-HK";
      case 0x0411:
        return "ja";
      case 0x0412:
        return "ko";
      case 0x0407:
        return "de";
      case 0x040C:
        return "fr";
      default:
        // Keeps unlisted languages apart from one another: 0x0410 becomes "windows-0410".
        return fmt::format("windows-{:04x}", language);
    }
  }
  if (platform == 1 && language == 0) return "en";
  return "und";
}

std::string decode_name(Bytes raw, uint16_t platform, uint16_t encoding) {
  std::string out;
  if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10 || encoding == 0))) {
    // Two bytes make one UTF-16 unit, so an odd last byte is dropped.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      char32_t c = static_cast<char32_t>(raw[i] << 8 | raw[i + 1]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < raw.size()) {
        const char32_t low = static_cast<char32_t>(raw[i + 2] << 8 | raw[i + 3]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
          // step of i skips the low half just used.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      append_utf8(out, c);
    }
    return out;
  }
  // Mac Roman and others: ASCII kept, the rest shown as U+FFFD.
  for (uint8_t b : raw) append_utf8(out, b < 0x80 ? b : kReplacementChar);
  return out;
}

std::vector<FontNameRecord> name_records(const Reader& r, const std::optional<Table>& table) {
  std::vector<FontNameRecord> out;
  if (!table || table->length < 6) return out;
  // read_face kept only tables that lie inside the file, so this subspan is valid. From here on,
  // offsets count from the start of the table.
  const Reader t{r.data.subspan(table->offset, table->length)};
  const uint16_t count = t.u16(2);
  const size_t strings = t.u16(4);
  for (uint16_t i = 0; i < count && t.has(6 + size_t{i} * 12, 12); ++i) {
    const size_t rec = 6 + size_t{i} * 12;
    FontNameRecord n{t.u16(rec), t.u16(rec + 2), t.u16(rec + 4), t.u16(rec + 6), {}};
    const size_t length = t.u16(rec + 8);
    const size_t offset = strings + t.u16(rec + 10);
    // A string outside the table costs only its own record; the later ones are still read.
    if (!t.has(offset, length)) continue;
    n.text = decode_name(t.data.subspan(offset, length), n.platform_id, n.encoding_id);
    out.push_back(std::move(n));
  }
  return out;
}

// Picks the non-empty texts of one name id, in record order. Records from several platforms that
// decode to the same language and text become one entry.
std::vector<FontWeightName> names_with_id(const std::vector<FontNameRecord>& records,
                                          uint16_t name_id) {
  std::vector<FontWeightName> out;
  for (const auto& n : records) {
    if (n.name_id != name_id || n.text.empty()) continue;
    add_unique_names(out, {{language_text(n.platform_id, n.language_id), n.text}});
  }
  return out;
}

// Clamping before the cast keeps the value within uint16_t: 650.5 becomes 651 and 0 becomes 1.
uint16_t weight_of(double value) {
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<uint16_t>(std::clamp(rounded, 1.0, 1000.0));
}

FontWeightOptions to_answer(uint16_t default_weight,
                            std::map<uint16_t, std::vector<FontWeightName>> options) {
  FontWeightOptions answer{default_weight, {}};
  // The map iterates by key, which gives the ascending order that FontWeightOptions promises.
  for (auto& [weight, names] : options) answer.options.push_back({weight, std::move(names)});
  return answer;
}

// A variable face's answer; none when its fvar does not pass the checks.
std::optional<FontWeightOptions> variable_face(const Reader& r, const Face& face,
                                               const std::vector<FontNameRecord>& names) {
  // The 16 bytes cover all the header fields read below, the last of which starts at byte 14.
  if (!face.fvar || face.fvar->length < 16) return std::nullopt;
  const Reader t{r.data.subspan(face.fvar->offset, face.fvar->length)};
  const size_t axes_offset = t.u16(4);
  const uint32_t axis_count = t.u16(8);
  const size_t axis_size = t.u16(10);
  const uint32_t instance_count = t.u16(12);
  const size_t instance_size = t.u16(14);
  // The steps below assume 20-byte axis records, so another size is refused rather than misread.
  if (axis_size != 20 || axis_count > kMaxAxes || !t.has(axes_offset, axis_count * 20)) {
    return std::nullopt;
  }
  std::optional<uint32_t> wght;
  for (uint32_t i = 0; i < axis_count && !wght; ++i) {
    if (t.u32(axes_offset + i * 20) == 0x77676874) wght = i;  // 'wght'
  }
  if (!wght) return std::nullopt;
  // Field 0 is the minimum, 1 the default and 2 the maximum, stored after the axis's 4-byte tag.
  auto axis_value = [&](uint32_t axis, size_t field) {
    return t.fixed(axes_offset + axis * 20 + 4 + field * 4);
  };
  const double minimum = axis_value(*wght, 0), deflt = axis_value(*wght, 1),
               maximum = axis_value(*wght, 2);
  const uint16_t default_weight = weight_of(deflt);

  std::map<uint16_t, std::vector<FontWeightName>> options;
  const size_t instances_offset = axes_offset + axis_count * 20;
  // An instance needs a name id, two more bytes and one 4-byte coordinate per axis; longer records
  // are accepted and their tail ignored. The instances must fit as a whole, or none is used.
  const bool instances_ok = instance_count != 0 && instance_size >= 4 + 4 * axis_count &&
                            t.has(instances_offset, instance_count * instance_size);
  if (instances_ok) {
    for (uint32_t i = 0; i < std::min(instance_count, kMaxInstances); ++i) {
      const size_t rec = instances_offset + i * instance_size;
      bool counts = true;
      for (uint32_t a = 0; a < axis_count && counts; ++a) {
        // Only instances that differ from the default in weight alone count, so one with width 80
        // where the default is 100 is left out. The tolerance absorbs small fixed-point
        // differences.
        if (a != *wght && std::fabs(t.fixed(rec + 4 + a * 4) - axis_value(a, 1)) > 0.001) {
          counts = false;
        }
      }
      if (!counts) continue;
      // Instances that round to the same weight share one option and pool their names.
      auto& option = options[weight_of(t.fixed(rec + 4 + *wght * 4))];
      add_unique_names(option, names_with_id(names, t.u16(rec)));
    }
  }
  // Without usable instances, the hundreds within the axis range are offered: 200 to 750 gives
  // 200, 300, 400, 500, 600 and 700. Indexing the map is enough to create an option without names.
  if (options.empty()) {
    for (int w = 100; w <= 900; w += 100) {
      if (w >= minimum && w <= maximum) options[static_cast<uint16_t>(w)];
    }
  }
  // A range such as 420 to 480 holds no hundred, so the default is offered and the list is not
  // empty.
  if (options.empty()) options[default_weight];
  return to_answer(default_weight, std::move(options));
}

}  // namespace

// Case and surrounding whitespace do not matter, and an unknown platform gets all nine hundreds.
// Each list contains the default of 400.
FontWeightOptions platform_font_weight_options(std::string_view platform) {
  const std::string p = ascii_lower(trim_unicode_whitespace(platform));
  std::vector<uint16_t> weights;
  if (p == "linux")
    weights = {300, 400, 500, 700};
  else if (p == "android")
    weights = {100, 300, 400, 500, 700, 900};
  else if (p == "windows")
    weights = {300, 350, 400, 600, 700};
  else
    weights = {100, 200, 300, 400, 500, 600, 700, 800, 900};
  FontWeightOptions answer{400, {}};
  for (uint16_t w : weights) answer.options.push_back({w, {}});
  return answer;
}

FontWeightOptions font_file_weight_options(std::span<const uint8_t> bytes) {
  const Reader r{bytes};
  std::map<uint16_t, std::vector<FontWeightName>> statics;
  std::optional<uint16_t> first_weight;
  for (size_t offset : face_offsets(r)) {
    const auto face = read_face(r, offset);
    if (!face) continue;
    const auto names = name_records(r, face->name);
    // A variable face ends the search and discards the static weights gathered so far.
    if (auto variable = variable_face(r, *face, names)) return *variable;
    uint16_t weight = 400;
    // A short table or a weight outside 1 to 1000, such as 0 or 1200, leaves the face at 400.
    if (face->os2 && face->os2->length >= 78) {
      const uint16_t declared = r.u16(face->os2->offset + 4);
      if (declared >= 1 && declared <= 1000) weight = declared;
    }
    auto& option = statics[weight];
    // Names with id 17 go in first, so they come before those with id 2 from the same face.
    add_unique_names(option, names_with_id(names, 17));
    add_unique_names(option, names_with_id(names, 2));
    // The default follows file order, not size: faces of 600 and then 300 give 600.
    if (!first_weight) first_weight = weight;
  }
  if (!first_weight) return FontWeightOptions{400, {{400, {}}}};
  return to_answer(*first_weight, std::move(statics));
}

std::vector<std::string> distinct_postscript_names(const std::vector<FontNameRecord>& records) {
  std::vector<std::string> out;
  for (const auto& n : records) {
    if (n.name_id == 6 && std::find(out.begin(), out.end(), n.text) == out.end()) {
      out.push_back(n.text);
    }
  }
  return out;
}

// Appends what is not yet held, keeping the order. Language and text must both match to count as
// held, so "Bold" in "en" and in "de" both stay.
void add_unique_names(std::vector<FontWeightName>& names,
                      const std::vector<FontWeightName>& further) {
  for (const auto& n : further) {
    const bool held = std::any_of(names.begin(), names.end(), [&](const FontWeightName& m) {
      return m.language == n.language && m.value == n.value;
    });
    if (!held) names.push_back(n);
  }
}

std::vector<FontNameRecord> font_file_name_records(std::span<const uint8_t> bytes) {
  const Reader r{bytes};
  for (size_t offset : face_offsets(r)) {
    // A face whose table directory does not fit is passed over; the first that reads ends the
    // search, even if it has no names.
    if (auto face = read_face(r, offset)) return name_records(r, face->name);
  }
  return {};
}

}  // namespace bq::domain
