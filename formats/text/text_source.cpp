#include "formats/text/text_source.h"

#include <fmt/format.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "formats/text/encoding.h"
#include "formats/text/unicode.h"

namespace bq::formats::text {
namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

struct DetectorCloser {
  void operator()(uchardet* d) const { uchardet_delete(d); }
};

// Names uchardet reports that the standard's label table does not list.
const Encoding* encoding_for_detector_name(std::string_view name) {
  if (const Encoding* e = encoding_for_label(name)) return e;
  const std::string lower = ascii_lower(name);
  if (lower == "uhc" || lower == "cp949") return encoding_for_label("euc-kr");
  if (lower == "mac-cyrillic") return encoding_for_label("x-mac-cyrillic");
  if (lower == "mac-centraleurope") return encoding_for_label("windows-1250");
  if (lower == "euc-tw") return encoding_for_label("big5");
  if (lower == "ibm855") return encoding_for_label("windows-1251");
  return nullptr;
}

const Encoding* guess_encoding(std::string_view bytes) {
  std::unique_ptr<uchardet, DetectorCloser> detector(uchardet_new());
  if (!detector) return nullptr;
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return nullptr;
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  if (name == nullptr || *name == '\0') return nullptr;
  return encoding_for_detector_name(name);
}

// A single-byte guess is overruled when most of the input is valid UTF-8 and
// that UTF-8 holds non-ASCII characters: such a file is UTF-8 with a few
// damaged bytes, not a legacy encoding.
bool looks_like_damaged_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t valid_sum = 0;
  bool non_ascii_in_valid_run = false;
  std::size_t run_start = 0;
  std::size_t pos = 0;
  bool run_has_non_ascii = false;
  while (pos < n) {
    if (pos == run_start && is_valid_utf8(bytes.substr(pos))) {
      // The remainder is valid: the whole input counts.
      valid_sum = n;
      for (std::size_t p = pos; p < n; ++p) {
        if (static_cast<unsigned char>(bytes[p]) >= 0x80) run_has_non_ascii = true;
      }
      non_ascii_in_valid_run = non_ascii_in_valid_run || run_has_non_ascii;
      break;
    }
    const Utf8Step step = utf8_step(bytes, pos);
    if (step.valid) {
      if (step.value >= 0x80) run_has_non_ascii = true;
      pos += step.length;
      continue;
    }
    if (step.truncated) {
      valid_sum += pos - run_start;
      non_ascii_in_valid_run = non_ascii_in_valid_run || run_has_non_ascii;
      break;
    }
    valid_sum += pos - run_start;
    non_ascii_in_valid_run = non_ascii_in_valid_run || run_has_non_ascii;
    pos += step.length;
    run_start = pos;
    run_has_non_ascii = false;
  }
  return valid_sum >= n - n / 4 && non_ascii_in_valid_run;
}

}  // namespace

Utf16Pattern utf16_pattern(std::string_view bytes) {
  if (bytes.size() < 8) return Utf16Pattern::kNone;
  const std::size_t window = std::min<std::size_t>(bytes.size(), 4096);
  const std::size_t pairs = window / 2;
  std::size_t le = 0, be = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const char a = bytes[2 * i], b = bytes[2 * i + 1];
    if (a != 0 && b == 0) ++le;
    if (a == 0 && b != 0) ++be;
  }
  const std::size_t threshold = (3 * pairs + 4) / 5;
  if (le >= threshold && be < le) return Utf16Pattern::kLittleEndian;
  if (be > le && be >= threshold) return Utf16Pattern::kBigEndian;
  return Utf16Pattern::kNone;
}

namespace {

constexpr std::string_view kUtf32LeMark("\xFF\xFE\0\0", 4);
constexpr std::string_view kUtf32BeMark("\0\0\xFE\xFF", 4);

// Four bytes to a code point; one that is none (a surrogate, past U+10FFFF)
// and bytes left over at the end become U+FFFD.
std::string decode_utf32(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size() / 4);
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const auto b = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k]));
    };
    const char32_t cp = little ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24
                               : b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
    append_utf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : cp);
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

// UTF-16 without a byte-order mark in a script whose code units hold no
// zero byte (Chinese, Japanese, Korean, Cyrillic, Greek): the byte pattern
// above sees none, and the bytes read as UTF-8 control characters or as a
// legacy encoding's letters. A text file in any encoding but UTF-16 holds no
// NUL byte, while a UTF-16 one holds one in each line end, space and digit;
// so bytes that hold one are UTF-16 in the byte order where that NUL stands
// with such a character in a code unit, and where nearly every code unit is
// a character of a script written in books.
bool written_code_unit(char16_t u) {
  if (u == 0x09 || u == 0x0A || u == 0x0D) return true;
  return (u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0x24F) || (u >= 0x370 && u <= 0x4FF) ||
         (u >= 0x590 && u <= 0x6FF) || (u >= 0x900 && u <= 0xDFF) || (u >= 0xE00 && u <= 0xE7F) ||
         (u >= 0x2010 && u <= 0x205E) || (u >= 0x3000 && u <= 0x30FF) ||
         (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xFF00 && u <= 0xFFEF);
}

// How many of the code units are written characters, read in one byte
// order; none when no line end, space or ASCII sign stands in a unit.
std::size_t written_units(std::string_view bytes, bool little) {
  std::size_t written = 0;
  bool ascii_unit = false;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    const auto unit = static_cast<char16_t>(hi << 8 | lo);
    if (hi == 0 && lo != 0 && written_code_unit(unit)) ascii_unit = true;
    if (written_code_unit(unit)) ++written;
  }
  return ascii_unit ? written : 0;
}

std::optional<Utf16Pattern> utf16_by_script(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.size() % 2 != 0 || bytes.find('\0') == std::string_view::npos)
    return std::nullopt;
  const std::size_t units = bytes.size() / 2;
  const std::size_t needed = units - units / 20;
  const std::size_t le = written_units(bytes, true);
  const std::size_t be = written_units(bytes, false);
  if (le >= needed && le > be) return Utf16Pattern::kLittleEndian;
  if (be >= needed && be > le) return Utf16Pattern::kBigEndian;
  return std::nullopt;
}

// EBCDIC (the code page of IBM mainframes, 037 as in the US and Canada):
// its letters, digits and signs all lie at 0x40 and above, its space at
// 0x40, its line ends at 0x15 or 0x25; the detector takes them for a
// legacy encoding's accented letters. Bytes that hold no other byte below
// 0x40, no ASCII space or line end among them, and are nearly all EBCDIC
// letters, digits, spaces and common signs are such a text.
constexpr Encoding kEbcdic037{"IBM037", "ibm-37", EncodingKind::kSingleByte};

bool ebcdic_written(unsigned char b) {
  return b == 0x40 || (b >= 0x81 && b <= 0x89) || (b >= 0x91 && b <= 0x99) ||
         (b >= 0xA2 && b <= 0xA9) || (b >= 0xC1 && b <= 0xC9) || (b >= 0xD1 && b <= 0xD9) ||
         (b >= 0xE2 && b <= 0xE9) || (b >= 0xF0 && b <= 0xF9) || b == 0x4B || b == 0x4D ||
         b == 0x5D || b == 0x5A || b == 0x5E || b == 0x60 || b == 0x6B || b == 0x6F || b == 0x7A ||
         b == 0x7D || b == 0x7F;
}

bool looks_like_ebcdic(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  std::size_t spaces = 0;
  std::size_t written = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x40 && b != 0x05 && b != 0x0D && b != 0x15 && b != 0x25) return false;
    if (b == 0x40) ++spaces;
    if (ebcdic_written(b) || b == 0x15 || b == 0x25) ++written;
  }
  return spaces >= bytes.size() / 20 && written >= bytes.size() - bytes.size() / 10;
}

std::string decode_ebcdic(std::string_view bytes) {
  // The new-line control (0x15) decodes as U+0085, which the books' text
  // does not take for a line end.
  std::string text = decode_without_bom(kEbcdic037, bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\x85") == 0) {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool has_utf32_mark(std::string_view bytes) {
  return starts_with(bytes, kUtf32LeMark) || starts_with(bytes, kUtf32BeMark);
}

std::string decode_text_source(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (starts_with(bytes, "\xEF\xBB\xBF"))
    return decode_without_bom(utf8_encoding(), bytes.substr(3));
  // Before the UTF-16 marks: the little-endian one begins with one of them.
  if (starts_with(bytes, kUtf32LeMark)) return decode_utf32(bytes.substr(4), true);
  if (starts_with(bytes, kUtf32BeMark)) return decode_utf32(bytes.substr(4), false);
  if (starts_with(bytes, "\xFF\xFE"))
    return decode_without_bom(utf16le_encoding(), bytes.substr(2));
  if (starts_with(bytes, "\xFE\xFF"))
    return decode_without_bom(utf16be_encoding(), bytes.substr(2));
  switch (utf16_pattern(bytes)) {
    case Utf16Pattern::kLittleEndian:
      return decode_without_bom(utf16le_encoding(), bytes);
    case Utf16Pattern::kBigEndian:
      return decode_without_bom(utf16be_encoding(), bytes);
    case Utf16Pattern::kNone:
      break;
  }
  if (const auto order = utf16_by_script(bytes))
    return decode_without_bom(
        *order == Utf16Pattern::kLittleEndian ? utf16le_encoding() : utf16be_encoding(), bytes);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (looks_like_ebcdic(bytes)) return decode_ebcdic(bytes);
  std::size_t high = 0;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) ++high;
  }
  if (high <= 3) return utf8_lossy(bytes);
  const Encoding* guess = guess_encoding(bytes);
  if (guess == nullptr) return utf8_lossy(bytes);
  if (guess->name == "GBK") guess = &gb18030_encoding();
  if (is_single_byte_encoding(*guess) && n >= 16 && looks_like_damaged_utf8(bytes)) {
    return utf8_lossy(bytes);
  }
  return decode_without_bom(*guess, bytes);
}

bool utf16_without_mark(std::string_view bytes) {
  return utf16_pattern(bytes) != Utf16Pattern::kNone || utf16_by_script(bytes).has_value();
}

bool text_source_needs_decoding(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF") || starts_with(bytes, "\xFF\xFE") ||
      starts_with(bytes, "\xFE\xFF") || has_utf32_mark(bytes)) {
    return true;
  }
  if (!is_valid_utf8(bytes)) return true;
  return utf16_without_mark(bytes);
}

Result<std::string> read_text_source(const std::filesystem::path& path) {
  const std::string shown = utf8_lossy(path.string());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail(Error::from_errno(errno).context(fmt::format("cannot read {}", shown)));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) {
        return fail(
            Error::from_errno(errno ? errno : EIO).context(fmt::format("cannot read {}", shown)));
      }
      break;
    }
  }
  return decode_text_source(bytes);
}

}  // namespace bq::formats::text
