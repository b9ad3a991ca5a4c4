// The naming data of font files, read through FreeType: the bounded,
// filtered and ordered name records of every face, and the family name
// chosen for a user-interface language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/db/rows/fonts/user_font_rows.h"

namespace bq::user_fonts {

using db::FontNameRecord;

// Limits of one font's name list, so that a hostile font cannot inflate the
// cached metadata row.
inline constexpr size_t kMaxNameBytes = 4096;
inline constexpr size_t kMaxNameRecords = 8192;
inline constexpr size_t kMaxNameTextBytes = 1024 * 1024;

// Every face's kept records, sorted and without repeats. Never fails: bytes
// that are not a font give an empty list.
std::vector<FontNameRecord> read_font_names(std::span<const uint8_t> bytes);

// "_" becomes "-" and ASCII letters are lowercased; nothing else changes.
std::string normalize_language_tag(std::string_view tag);
// The script subtag used to compare Chinese tags of a normalised tag: a
// four-letter subtag, "hant", "hans" or "".
std::string language_tag_script(std::string_view normalized_tag);
// 0 or 1 for the requested language, 10 for English, 11 for undetermined,
// 12 for every other language.
int font_name_language_class(std::string_view record_language, std::string_view ui_language);

// The family name of face 0 for the language, none when no record qualifies.
std::optional<std::string> read_font_family_name(std::span<const FontNameRecord> names,
                                                 std::string_view ui_language);

// The distinct PostScript names (name id 6) in list order.
std::vector<std::string> collect_post_script_names(std::span<const FontNameRecord> names);

// The BCP 47 tag of a record's platform and language id, "und" when unknown.
// Language ids from 0x8000 in a version-1 table name the table's own tags,
// which only the font can tell; `read_font_names` resolves those.
std::string platform_language_tag(uint16_t platform_id, uint16_t language_id);

// The local key of a configured storage account: the provider kind
// ("webdav", "s3", "onedrive", "google_drive"), "-" and the SHA-256 of the
// identity text trimmed of white space.
std::string provider_account_key(std::string_view provider_kind, std::string_view identity);

}  // namespace bq::user_fonts
