/*
 * Parses the accepted UUID spellings into 16 bytes and writes them back in one canonical spelling.
 * The length selects the form; any wrapper is cut off, hyphens are checked and dropped, and the
 * remaining 32 digits are read in pairs. A text is canonical when it equals the rewritten spelling
 * of its own value, so upper-case or wrapped texts parse without being canonical.
 */
#include "core/services/theme_packages/uuid_text.h"

#include <fmt/format.h>

#include "core/utils/hex.h"

namespace bq::theme_packages {

namespace {

bool read_simple(std::string_view text, Uuid& out) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: "a5" gives 10 << 4 | 5, which is 165.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool read_hyphenated(std::string_view text, Uuid& out) {
  if (text.size() != 36) return false;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses both a missing hyphen and one in a wrong place, so exactly 32 characters reach
    // read_simple.
    if ((text[i] == '-') != hyphen_place) return false;
    if (!hyphen_place) digits += text[i];
  }
  return read_simple(digits, out);
}

}  // namespace

Result<Uuid> parse_uuid_text(std::string_view text) {
  Uuid uuid{};
  bool ok = false;
  if (text.size() == 32) {
    ok = read_simple(text, uuid);
  } else if (text.size() == 36) {
    ok = read_hyphenated(text, uuid);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = read_hyphenated(text.substr(1, 36), uuid);
  } else if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    ok = read_hyphenated(text.substr(9), uuid);
  }
  if (!ok) return fail(fmt::format("invalid UUID text: {}", text));
  return uuid;
}

std::string canonical_uuid_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens are placed by byte, two digits each: before byte 4 means after 8 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[uuid[i] >> 4];
    out += kDigits[uuid[i] & 0x0f];
  }
  return out;
}

bool is_canonical_uuid_text(std::string_view text, const Uuid& uuid) {
  return text.size() == 36 && text == canonical_uuid_text(uuid);
}

bool is_canonical_uuid_text(std::string_view text) {
  auto uuid = parse_uuid_text(text);
  return uuid && is_canonical_uuid_text(text, *uuid);
}

}  // namespace bq::theme_packages
