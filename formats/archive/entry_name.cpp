/*
 * Turns raw entry names into UTF-8 text and decides which names are acceptable as relative paths.
 * decode_entry_name picks the encoding; the other two functions work on text and apply different
 * policies. normalize_entry_name repairs what it can and returns a new name, whereas
 * check_entry_name changes nothing and refuses names with backslashes or "." components that the
 * former would clean up.
 */
#include "formats/archive/entry_name.h"

#include <array>
#include <vector>

#include "core/utils/text.h"

namespace bq::formats::archive {

namespace {

// Code points for bytes 0x80 to 0xFF, indexed by byte minus 0x80: byte 0x82 is entry 2, U+00E9.
// Lower bytes are ASCII and bypass the table.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Byte offset of the second character of a UTF-8 text.
std::size_t second_char_offset(std::string_view s) {
  if (s.empty()) return 0;
  // Continuation bytes have the form 10xxxxxx, so skipping them ends at the next character: 1 for
  // "C:x", 2 when the first character is U+00E9.
  std::size_t i = 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

bool second_char_is_colon(std::string_view s) {
  const std::size_t i = second_char_offset(s);
  return i < s.size() && s[i] == ':';
}

}  // namespace

std::string decode_entry_name(std::string_view raw, std::uint16_t flags) {
  // Info-ZIP's zip and most book tools store UTF-8 names without setting the
  // flag, and EPUB's container requires UTF-8 names whatever the flag says:
  // a name that is valid UTF-8 is taken as UTF-8 before code page 437.
  if ((flags & 0x0800u) != 0 || is_valid_utf8(raw)) return utf8_lossy(raw);
  std::string out;
  // Only an estimate: box-drawing characters such as U+2500 take three bytes, and the string then
  // grows by itself.
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

std::optional<std::string> normalize_entry_name(std::string_view name) {
  std::string s(name);
  // Has to precede the checks below, so that "\etc" is recognised as absolute and "a\..\b" as
  // holding "..".
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (!s.empty() && s.front() == '/') return std::nullopt;
  if (s.find('\0') != std::string::npos) return std::nullopt;
  if (second_char_is_colon(s)) return std::nullopt;
  // The parts are views into s, which must stay unchanged until the result is joined.
  std::vector<std::string_view> parts;
  std::string_view rest(s);
  for (;;) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // A parent component is refused, not resolved, even where it would stay inside, as in
    // "OEBPS/../x". Names like "..a" pass because the whole component is compared.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Keeps the mark of a directory: "./images//" becomes "images/". With no parts left, "./" gives
  // an empty string, since a lone "/" would be absolute.
  if (!parts.empty() && !s.empty() && s.back() == '/') out += '/';
  return out;
}

bool check_entry_name(std::string_view name, std::uint64_t raw_length, std::uint64_t max_name_bytes,
                      bool accept_drive_like) {
  // The limit applies to the stored length passed in, which can differ from name.size() once the
  // name has been decoded.
  if (raw_length > max_name_bytes || name.empty()) return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (name.front() == '/' || (!accept_drive_like && second_char_is_colon(name))) return false;
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // Empty components are allowed, so "a//b" and the trailing slash of "dir/" pass.
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace bq::formats::archive
