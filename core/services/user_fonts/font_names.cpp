/*
 * Reads the name records of a font's faces and picks from them a family name to show for an
 * interface language. read_font_names goes through the faces FreeType opens, drops records it
 * cannot decode or does not need, and returns one sorted list under limits shared by all faces.
 * read_font_family_name then works on that list alone, ranking the records of face 0 by language,
 * name id and platform. Language tags are compared in lower case with hyphens, so a tag must pass
 * normalize_language_tag before language_tag_script sees it.
 */
#include "core/services/user_fonts/font_names.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <array>
#include <utility>

#include "core/services/user_fonts/freetype_faces.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::user_fonts {

namespace {

// Code points of the Mac Roman bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

struct LanguageId {
  uint16_t id;
  std::string_view tag;
};

// Windows language ids (LCIDs) of the languages fonts name themselves in.
constexpr LanguageId kWindowsLanguages[] = {
    {0x0401, "ar-SA"}, {0x0402, "bg-BG"}, {0x0403, "ca-ES"}, {0x0404, "zh-TW"}, {0x0405, "cs-CZ"},
    {0x0406, "da-DK"}, {0x0407, "de-DE"}, {0x0408, "el-GR"}, {0x0409, "en-US"}, {0x040A, "es-ES"},
    {0x040B, "fi-FI"}, {0x040C, "fr-FR"}, {0x040D, "he-IL"}, {0x040E, "hu-HU"}, {0x040F, "is-IS"},
    {0x0410, "it-IT"}, {0x0411, "ja-JP"}, {0x0412, "ko-KR"}, {0x0413, "nl-NL"}, {0x0414, "nb-NO"},
    {0x0415, "pl-PL"}, {0x0416, "pt-BR"}, {0x0418, "ro-RO"}, {0x0419, "ru-RU"}, {0x041A, "hr-HR"},
    {0x041B, "sk-SK"}, {0x041C, "sq-AL"}, {0x041D, "sv-SE"}, {0x041E, "th-TH"}, {0x041F, "tr-TR"},
    {0x0420, "ur-PK"}, {0x0421, "id-ID"}, {0x0422, "uk-UA"}, {0x0423, "be-BY"}, {0x0424, "sl-SI"},
    {0x0425, "et-EE"}, {0x0426, "lv-LV"}, {0x0427, "lt-LT"}, {0x0429, "fa-IR"}, {0x042A, "vi-VN"},
    {0x042D, "eu-ES"}, {0x0439, "hi-IN"}, {0x043E, "ms-MY"}, {0x0804, "zh-CN"}, {0x0807, "de-CH"},
    {0x0809, "en-GB"}, {0x080A, "es-MX"}, {0x080C, "fr-BE"}, {0x0810, "it-CH"}, {0x0813, "nl-BE"},
    {0x0814, "nn-NO"}, {0x0816, "pt-PT"}, {0x0C04, "zh-HK"}, {0x0C07, "de-AT"}, {0x0C09, "en-AU"},
    {0x0C0A, "es-ES"}, {0x0C0C, "fr-CA"}, {0x1004, "zh-SG"}, {0x1009, "en-CA"}, {0x100C, "fr-CH"},
    {0x1404, "zh-MO"}, {0x1409, "en-NZ"}, {0x1809, "en-IE"}};

// Macintosh language codes.
constexpr LanguageId kMacLanguages[] = {
    {0, "en"},  {1, "fr"},  {2, "de"},  {3, "it"},  {4, "nl"},       {5, "sv"},       {6, "es"},
    {7, "da"},  {8, "pt"},  {9, "nb"},  {10, "he"}, {11, "ja"},      {12, "ar"},      {13, "fi"},
    {14, "el"}, {15, "is"}, {16, "mt"}, {17, "tr"}, {18, "hr"},      {19, "zh-Hant"}, {20, "ur"},
    {21, "hi"}, {22, "th"}, {23, "ko"}, {24, "lt"}, {25, "pl"},      {26, "hu"},      {27, "et"},
    {28, "lv"}, {30, "fo"}, {31, "fa"}, {32, "ru"}, {33, "zh-Hans"}, {34, "nl"},      {35, "ga"},
    {36, "sq"}, {37, "ro"}, {38, "cs"}, {39, "sk"}, {40, "sl"},      {80, "vi"}};

// In the OpenType numbering these are the family, style, full and PostScript names and the
// typographic and WWS variants. Ids above 255 are defined by the font itself, for example for
// variation instances.
bool is_kept_name_id(uint16_t id) {
  switch (id) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 16:
    case 17:
    case 21:
    case 22:
      return true;
    default:
      return id > 255;
  }
}

bool is_utf16_record(uint16_t platform, uint16_t encoding) {
  return platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10));
}

// Lower is better: Windows, Unicode, Macintosh, the rest.
int platform_preference(uint16_t platform) {
  switch (platform) {
    case 3:
      return 0;
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 3;
  }
}

// Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An odd byte at the end is ignored, and an unpaired surrogate becomes the replacement
// character.
std::string decode_utf16be(const uint8_t* data, size_t length) {
  std::string out;
  for (size_t i = 0; i + 1 < length; i += 2) {
    char32_t c = static_cast<char32_t>(data[i] << 8 | data[i + 1]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length) {
      const char32_t low = static_cast<char32_t>(data[i + 2] << 8 | data[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // Only the high unit is replaced; i stays on it, so the next unit is decoded in its own
        // right.
        c = kReplacementChar;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;  // an unpaired surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

std::string decode_mac_roman(const uint8_t* data, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // Byte 0x8E, for example, takes entry 14 of the table, which is 0x00E9.
    append_utf8(out, data[i] < 0x80 ? char32_t{data[i]} : char32_t{kMacRomanHigh[data[i] - 0x80]});
  }
  return out;
}

std::optional<std::string> decode_name(const FT_SfntName& name) {
  if (name.string == nullptr && name.string_len != 0) return std::nullopt;
  if (is_utf16_record(name.platform_id, name.encoding_id)) {
    return decode_utf16be(name.string, name.string_len);
  }
  if (name.platform_id == 1 && name.encoding_id == 0) {
    return decode_mac_roman(name.string, name.string_len);
  }
  return std::nullopt;
}

std::string record_language(FT_Face face, uint16_t platform, uint16_t language) {
  if (language >= 0x8000) {
    FT_SfntLangTag tag;
    if (FT_Get_Sfnt_LangTag(face, language, &tag) == 0 && tag.string != nullptr) {
      std::string text = decode_utf16be(tag.string, tag.string_len);
      if (!text.empty()) return text;
    }
    return "und";
  }
  return platform_language_tag(platform, language);
}

// Whether the face's `name` table holds at least its record directory.
bool name_table_is_whole(FT_Face face) {
  FT_ULong length = 0;
  // With a null buffer and length 0, FreeType only reports the table's size. Fewer than 6 bytes
  // cannot hold the header.
  if (FT_Load_Sfnt_Table(face, TTAG_name, 0, nullptr, &length) != 0 || length < 6) return false;
  std::array<FT_Byte, 6> header{};
  FT_ULong header_length = header.size();
  if (FT_Load_Sfnt_Table(face, TTAG_name, 0, header.data(), &header_length) != 0) return false;
  const size_t count = static_cast<size_t>(header[2] << 8 | header[3]);
  // Each record takes 12 bytes after the 6-byte header, so a count of 3 needs at least 42 bytes.
  // The ranges of the strings themselves are not checked here.
  return length >= 6 + 12 * count;
}

// The key holds views into r and must not outlive it. For the same face, name id and language,
// Windows records sort before Unicode and Macintosh ones.
auto sort_key(const FontNameRecord& r) {
  return std::make_tuple(r.face_index, r.name_id, std::string_view(r.language),
                         platform_preference(r.platform_id), std::string_view(r.value),
                         r.encoding_id, r.language_id);
}

std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find('-')); }

}  // namespace

// Platforms other than 3 and 1 leave the span empty, so the loop does nothing and the result is
// "und".
std::string platform_language_tag(uint16_t platform_id, uint16_t language_id) {
  std::span<const LanguageId> table;
  if (platform_id == 3) table = kWindowsLanguages;
  if (platform_id == 1) table = kMacLanguages;
  for (const auto& entry : table) {
    if (entry.id == language_id) return std::string(entry.tag);
  }
  return "und";
}

std::vector<FontNameRecord> read_font_names(std::span<const uint8_t> bytes) {
  std::vector<FontNameRecord> out;
  // Counted over all faces, as out.size() is, so the faces of a collection share one budget.
  size_t text_bytes = 0;
  for_each_font_face(bytes, [&](FT_Face face, uint32_t face_index) {
    // Returns from the lambda, which skips this face and not the rest of the font.
    if (!name_table_is_whole(face)) return;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName name;
      if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
      if (!is_kept_name_id(name.name_id) || name.string_len > kMaxNameBytes) continue;
      // decode_utf16be would silently drop the last byte, so an odd length is refused beforehand.
      if (is_utf16_record(name.platform_id, name.encoding_id) && name.string_len % 2 != 0) {
        continue;
      }
      const auto decoded = decode_name(name);
      if (!decoded) continue;
      const std::string_view value = trim_unicode_whitespace(*decoded);
      // The size is tested again because UTF-8 can be longer than the source: 2048 UTF-16 units
      // fill 4096 bytes but may become 6144. The last test looks for U+FFFD and so refuses a name
      // with an unpaired surrogate.
      if (value.empty() || value.size() > kMaxNameBytes ||
          value.find('\0') != std::string_view::npos ||
          value.find("\xEF\xBF\xBD") != std::string_view::npos) {
        continue;
      }
      // Tested before adding, so the totals may reach the limits exactly but never pass them.
      if (out.size() >= kMaxNameRecords || text_bytes + value.size() > kMaxNameTextBytes) {
        break;  // the rest of this face is not examined; the next face still is
      }
      text_bytes += value.size();
      out.push_back({face_index, name.name_id, name.platform_id, name.encoding_id, name.language_id,
                     record_language(face, name.platform_id, name.language_id),
                     std::string(value)});
    }
  });
  std::stable_sort(out.begin(), out.end(), [](const FontNameRecord& a, const FontNameRecord& b) {
    return sort_key(a) < sort_key(b);
  });
  // std::unique removes only neighbouring repeats, so it depends on the sort above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string normalize_language_tag(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) c = c == '_' ? '-' : ascii_lower(c);
  return out;
}

std::string language_tag_script(std::string_view normalized_tag) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dash = normalized_tag.find('-', start);
    // When no dash is left, the count is huge and substr cuts it to the rest of the text. parts
    // thus has at least one element, even for an empty tag, so parts[0] below exists.
    parts.push_back(normalized_tag.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // An explicit script wins over a region: "zh-hant-cn" gives "hant". Part 0 is the language and
  // is skipped.
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto p = parts[i];
    if (p.size() == 4 && std::all_of(p.begin(), p.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
      return std::string(p);
    }
  }
  if (parts[0] != "zh") return {};
  auto has = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(parts.begin() + 1, parts.end(), [&](std::string_view p) {
      return std::find(wanted.begin(), wanted.end(), p) != wanted.end();
    });
  };
  if (has({"tw", "hk", "mo"})) return "hant";
  if (has({"cn", "sg"})) return "hans";
  return {};
}

int font_name_language_class(std::string_view record_language, std::string_view ui_language) {
  const std::string record = normalize_language_tag(record_language);
  const std::string ui = normalize_language_tag(ui_language);
  if (record == ui) return 0;
  const std::string_view record_primary = primary_subtag(record);
  const std::string_view ui_primary = primary_subtag(ui);
  // "und" says nothing about the language, so it is not matched to "und-x" by its primary subtag.
  if (record != "und" && record_primary == ui_primary) {
    const std::string record_script = language_tag_script(record);
    const std::string ui_script = language_tag_script(ui);
    // For Chinese the scripts must be equal, even when one is unknown: "zh-CN" against "zh"
    // compares "hans" with "" and falls through to 12. For other languages an unstated script fits
    // any, so "sr-Latn" matches "sr".
    const bool compatible = ui_primary == "zh" ? record_script == ui_script
                                               : record_script.empty() || ui_script.empty() ||
                                                     record_script == ui_script;
    // 1 keeps an exact match ahead when the request names a region or script; a bare "ja" already
    // takes "ja-JP" as 0.
    if (compatible) return ui.find('-') != std::string::npos ? 1 : 0;
  }
  if (record == "en" || record.starts_with("en-")) return 10;
  if (record == "und" || record.empty()) return 11;
  return 12;
}

std::optional<std::string> read_font_family_name(std::span<const FontNameRecord> names,
                                                 std::string_view ui_language) {
  constexpr std::array<uint16_t, 4> kPreference = {16, 1, 4, 6};
  const FontNameRecord* best = nullptr;
  // Compared from left to right, so language outweighs name id, and name id outweighs platform.
  // The views point into names, which outlives the loop.
  std::tuple<int, size_t, int, std::string_view, std::string_view> best_key;
  for (const auto& record : names) {
    if (record.face_index != 0) continue;
    const auto at = std::find(kPreference.begin(), kPreference.end(), record.name_id);
    if (at == kPreference.end()) continue;
    const auto key = std::make_tuple(
        font_name_language_class(record.language, ui_language),
        static_cast<size_t>(at - kPreference.begin()), platform_preference(record.platform_id),
        std::string_view(record.language), std::string_view(record.value));
    // best is tested first because best_key means nothing until a record has been taken. On equal
    // keys the earlier record stays.
    if (!best || key < best_key) {
      best = &record;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return best->value;
}

std::vector<std::string> collect_post_script_names(std::span<const FontNameRecord> names) {
  std::vector<std::string> out;
  for (const auto& record : names) {
    if (record.name_id == 6 && std::find(out.begin(), out.end(), record.value) == out.end()) {
      out.push_back(record.value);
    }
  }
  return out;
}

// Only identity is trimmed; provider_kind goes in unchanged. The identity appears in the key just
// as a digest of 64 hex digits.
std::string provider_account_key(std::string_view provider_kind, std::string_view identity) {
  return std::string(provider_kind) + "-" + sha256_hex(trim_unicode_whitespace(identity));
}

}  // namespace bq::user_fonts
