// Font files for the font tests: fonts the system has (the tests skip
// without them), a variable serif decoded from the built front end, and real
// fonts whose `name` table is replaced by one the test writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bq::user_fonts::test_support {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSansBold =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// A collection of two faces with Chinese names.
inline constexpr const char* kWqyMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::optional<Bytes> read_system_font(const std::filesystem::path& path);

// The first serif slice of the built front end, decoded from WOFF2 to a
// TrueType variable font; none when the front end was not built.
std::optional<Bytes> variable_serif_font();

// One record of a written `name` table; `raw` is the string as stored.
struct NameEntry {
  uint16_t platform_id = 3;
  uint16_t encoding_id = 1;
  uint16_t language_id = 0x0409;
  uint16_t name_id = 1;
  std::string raw;
};
// UTF-16BE of an ASCII or BMP UTF-8 text.
std::string utf16be(const std::string& utf8);
// A version-0 `name` table; `shared_string` makes every record point at
// the first record's string.
Bytes name_table(const std::vector<NameEntry>& entries, bool shared_string = false);
// The font with its `name` table replaced (added when it has none).
Bytes with_name_table(const Bytes& font, const Bytes& table);

// A collection of `faces` faces that all are `font` (a single font).
Bytes collection_of(const Bytes& font, uint32_t faces);

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace bq::user_fonts::test_support
