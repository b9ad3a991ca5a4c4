/*
 * Turns an encoding label into one of a fixed set of Encoding constants, and bytes in that
 * encoding into UTF-8. encoding_for_label finds the constant; decode_with_bom_sniff then lets a
 * byte order mark overrule it before handing the bytes to decode_without_bom, which picks a
 * decoder by the encoding's kind. UTF-16, windows-1252 and x-user-defined are decoded by hand
 * here, while the remaining legacy character sets go through an ICU converter whose output passes
 * through the same UTF-16 decoder. Malformed UTF-16 or ICU input becomes U+FFFD instead of an
 * error. encode_windows1252 goes the other way and gives up at the first character that does not
 * fit.
 */
#include "formats/text/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <vector>

#include "formats/text/unicode.h"

namespace bq::formats::text {
namespace {

// In each constant the second string is the ICU converter name and the kind selects the branch in
// decode_without_bom. The constants live as long as the program, so the pointers in kLabels and
// the references handed out below stay valid.
constexpr Encoding kUtf8{"UTF-8", "", EncodingKind::kUtf8};
constexpr Encoding kUtf16Le{"UTF-16LE", "", EncodingKind::kUtf16Le};
constexpr Encoding kUtf16Be{"UTF-16BE", "", EncodingKind::kUtf16Be};
constexpr Encoding kIbm866{"IBM866", "IBM866", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_2{"ISO-8859-2", "ISO-8859-2", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_3{"ISO-8859-3", "ISO-8859-3", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_4{"ISO-8859-4", "ISO-8859-4", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_5{"ISO-8859-5", "ISO-8859-5", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_6{"ISO-8859-6", "ISO-8859-6", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_7{"ISO-8859-7", "ISO-8859-7", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_8{"ISO-8859-8", "ISO-8859-8", EncodingKind::kSingleByte};
// Shares the ICU table of ISO-8859-8, as the bytes mean the same characters. It stays a separate
// entry so that labels such as "logical" can be told apart from "visual" by the name.
constexpr Encoding kIso8859_8I{"ISO-8859-8-I", "ISO-8859-8", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_10{"ISO-8859-10", "ISO-8859-10", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_13{"ISO-8859-13", "ISO-8859-13", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_14{"ISO-8859-14", "ISO-8859-14", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_15{"ISO-8859-15", "ISO-8859-15", EncodingKind::kSingleByte};
constexpr Encoding kIso8859_16{"ISO-8859-16", "ISO-8859-16", EncodingKind::kSingleByte};
constexpr Encoding kKoi8R{"KOI8-R", "KOI8-R", EncodingKind::kSingleByte};
constexpr Encoding kKoi8U{"KOI8-U", "KOI8-U", EncodingKind::kSingleByte};
constexpr Encoding kMacintosh{"macintosh", "macintosh", EncodingKind::kSingleByte};
constexpr Encoding kWindows874{"windows-874", "windows-874", EncodingKind::kSingleByte};
constexpr Encoding kWindows1250{"windows-1250", "windows-1250", EncodingKind::kSingleByte};
constexpr Encoding kWindows1251{"windows-1251", "windows-1251", EncodingKind::kSingleByte};
// Built in: the standard maps the five bytes that Microsoft leaves undefined
// to C1 controls, which ICU's table does not.
constexpr Encoding kWindows1252{"windows-1252", "", EncodingKind::kSingleByte};
constexpr Encoding kWindows1253{"windows-1253", "windows-1253", EncodingKind::kSingleByte};
constexpr Encoding kWindows1254{"windows-1254", "windows-1254", EncodingKind::kSingleByte};
constexpr Encoding kWindows1255{"windows-1255", "windows-1255", EncodingKind::kSingleByte};
constexpr Encoding kWindows1256{"windows-1256", "windows-1256", EncodingKind::kSingleByte};
constexpr Encoding kWindows1257{"windows-1257", "windows-1257", EncodingKind::kSingleByte};
constexpr Encoding kWindows1258{"windows-1258", "windows-1258", EncodingKind::kSingleByte};
constexpr Encoding kMacCyrillic{"x-mac-cyrillic", "x-mac-cyrillic", EncodingKind::kSingleByte};
// Decoded with the GB18030 converter, which also covers GBK text; only the reported name differs
// from the next entry.
constexpr Encoding kGbk{"GBK", "GB18030", EncodingKind::kMultiByte};
constexpr Encoding kGb18030{"gb18030", "GB18030", EncodingKind::kMultiByte};
constexpr Encoding kBig5{"Big5", "Big5-HKSCS", EncodingKind::kMultiByte};
constexpr Encoding kEucJp{"EUC-JP", "EUC-JP", EncodingKind::kMultiByte};
constexpr Encoding kIso2022Jp{"ISO-2022-JP", "ISO-2022-JP", EncodingKind::kMultiByte};
// The converter is the Windows variant because the labels ms932 and windows-31j lead here as well,
// and their text may hold vendor characters that plain Shift_JIS lacks.
constexpr Encoding kShiftJis{"Shift_JIS", "windows-31j", EncodingKind::kMultiByte};
// windows-949 extends EUC-KR with more Hangul syllables, and its own label maps to this entry too.
constexpr Encoding kEucKr{"EUC-KR", "windows-949", EncodingKind::kMultiByte};
// Stands for encodings such as iso-2022-kr and hz-gb-2312, whose bytes are deliberately not
// decoded.
constexpr Encoding kReplacement{"replacement", "", EncodingKind::kReplacement};
constexpr Encoding kUserDefined{"x-user-defined", "", EncodingKind::kUserDefined};

// One row of the lookup. The label has to be written in lower case without outer spaces, because
// encoding_for_label compares it with a trimmed, lowered key and a row with a capital letter would
// never match. Many labels may share a constant: "ascii" and "latin1" both give windows-1252.
struct Label {
  std::string_view label;
  const Encoding* encoding;
};

// The label table of the Encoding Standard.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", &kUtf8},
    {"unicode11utf8", &kUtf8},
    {"unicode20utf8", &kUtf8},
    {"utf-8", &kUtf8},
    {"utf8", &kUtf8},
    {"x-unicode20utf8", &kUtf8},
    {"866", &kIbm866},
    {"cp866", &kIbm866},
    {"csibm866", &kIbm866},
    {"ibm866", &kIbm866},
    {"csisolatin2", &kIso8859_2},
    {"iso-8859-2", &kIso8859_2},
    {"iso-ir-101", &kIso8859_2},
    {"iso8859-2", &kIso8859_2},
    {"iso88592", &kIso8859_2},
    {"iso_8859-2", &kIso8859_2},
    {"iso_8859-2:1987", &kIso8859_2},
    {"l2", &kIso8859_2},
    {"latin2", &kIso8859_2},
    {"csisolatin3", &kIso8859_3},
    {"iso-8859-3", &kIso8859_3},
    {"iso-ir-109", &kIso8859_3},
    {"iso8859-3", &kIso8859_3},
    {"iso88593", &kIso8859_3},
    {"iso_8859-3", &kIso8859_3},
    {"iso_8859-3:1988", &kIso8859_3},
    {"l3", &kIso8859_3},
    {"latin3", &kIso8859_3},
    {"csisolatin4", &kIso8859_4},
    {"iso-8859-4", &kIso8859_4},
    {"iso-ir-110", &kIso8859_4},
    {"iso8859-4", &kIso8859_4},
    {"iso88594", &kIso8859_4},
    {"iso_8859-4", &kIso8859_4},
    {"iso_8859-4:1988", &kIso8859_4},
    {"l4", &kIso8859_4},
    {"latin4", &kIso8859_4},
    {"csisolatincyrillic", &kIso8859_5},
    {"cyrillic", &kIso8859_5},
    {"iso-8859-5", &kIso8859_5},
    {"iso-ir-144", &kIso8859_5},
    {"iso8859-5", &kIso8859_5},
    {"iso88595", &kIso8859_5},
    {"iso_8859-5", &kIso8859_5},
    {"iso_8859-5:1988", &kIso8859_5},
    {"arabic", &kIso8859_6},
    {"asmo-708", &kIso8859_6},
    {"csiso88596e", &kIso8859_6},
    {"csiso88596i", &kIso8859_6},
    {"csisolatinarabic", &kIso8859_6},
    {"ecma-114", &kIso8859_6},
    {"iso-8859-6", &kIso8859_6},
    {"iso-8859-6-e", &kIso8859_6},
    {"iso-8859-6-i", &kIso8859_6},
    {"iso-ir-127", &kIso8859_6},
    {"iso8859-6", &kIso8859_6},
    {"iso88596", &kIso8859_6},
    {"iso_8859-6", &kIso8859_6},
    {"iso_8859-6:1987", &kIso8859_6},
    {"csisolatingreek", &kIso8859_7},
    {"ecma-118", &kIso8859_7},
    {"elot_928", &kIso8859_7},
    {"greek", &kIso8859_7},
    {"greek8", &kIso8859_7},
    {"iso-8859-7", &kIso8859_7},
    {"iso-ir-126", &kIso8859_7},
    {"iso8859-7", &kIso8859_7},
    {"iso88597", &kIso8859_7},
    {"iso_8859-7", &kIso8859_7},
    {"iso_8859-7:1987", &kIso8859_7},
    {"sun_eu_greek", &kIso8859_7},
    {"csiso88598e", &kIso8859_8},
    {"csisolatinhebrew", &kIso8859_8},
    {"hebrew", &kIso8859_8},
    {"iso-8859-8", &kIso8859_8},
    {"iso-8859-8-e", &kIso8859_8},
    {"iso-ir-138", &kIso8859_8},
    {"iso8859-8", &kIso8859_8},
    {"iso88598", &kIso8859_8},
    {"iso_8859-8", &kIso8859_8},
    {"iso_8859-8:1988", &kIso8859_8},
    {"visual", &kIso8859_8},
    {"csiso88598i", &kIso8859_8I},
    {"iso-8859-8-i", &kIso8859_8I},
    {"logical", &kIso8859_8I},
    {"csisolatin6", &kIso8859_10},
    {"iso-8859-10", &kIso8859_10},
    {"iso-ir-157", &kIso8859_10},
    {"iso8859-10", &kIso8859_10},
    {"iso885910", &kIso8859_10},
    {"l6", &kIso8859_10},
    {"latin6", &kIso8859_10},
    {"iso-8859-13", &kIso8859_13},
    {"iso8859-13", &kIso8859_13},
    {"iso885913", &kIso8859_13},
    {"iso-8859-14", &kIso8859_14},
    {"iso8859-14", &kIso8859_14},
    {"iso885914", &kIso8859_14},
    {"csisolatin9", &kIso8859_15},
    {"iso-8859-15", &kIso8859_15},
    {"iso8859-15", &kIso8859_15},
    {"iso885915", &kIso8859_15},
    {"iso_8859-15", &kIso8859_15},
    {"l9", &kIso8859_15},
    {"iso-8859-16", &kIso8859_16},
    {"cskoi8r", &kKoi8R},
    {"koi", &kKoi8R},
    {"koi8", &kKoi8R},
    {"koi8-r", &kKoi8R},
    {"koi8_r", &kKoi8R},
    {"koi8-ru", &kKoi8U},
    {"koi8-u", &kKoi8U},
    {"csmacintosh", &kMacintosh},
    {"mac", &kMacintosh},
    {"macintosh", &kMacintosh},
    {"x-mac-roman", &kMacintosh},
    {"dos-874", &kWindows874},
    {"iso-8859-11", &kWindows874},
    {"iso8859-11", &kWindows874},
    {"iso885911", &kWindows874},
    {"tis-620", &kWindows874},
    {"windows-874", &kWindows874},
    {"cp1250", &kWindows1250},
    {"windows-1250", &kWindows1250},
    {"x-cp1250", &kWindows1250},
    {"cp1251", &kWindows1251},
    {"windows-1251", &kWindows1251},
    {"x-cp1251", &kWindows1251},
    {"ansi_x3.4-1968", &kWindows1252},
    {"ascii", &kWindows1252},
    {"cp1252", &kWindows1252},
    {"cp819", &kWindows1252},
    {"csisolatin1", &kWindows1252},
    {"ibm819", &kWindows1252},
    {"iso-8859-1", &kWindows1252},
    {"iso-ir-100", &kWindows1252},
    {"iso8859-1", &kWindows1252},
    {"iso88591", &kWindows1252},
    {"iso_8859-1", &kWindows1252},
    {"iso_8859-1:1987", &kWindows1252},
    {"l1", &kWindows1252},
    {"latin1", &kWindows1252},
    {"us-ascii", &kWindows1252},
    {"windows-1252", &kWindows1252},
    {"x-cp1252", &kWindows1252},
    {"cp1253", &kWindows1253},
    {"windows-1253", &kWindows1253},
    {"x-cp1253", &kWindows1253},
    {"cp1254", &kWindows1254},
    {"csisolatin5", &kWindows1254},
    {"iso-8859-9", &kWindows1254},
    {"iso-ir-148", &kWindows1254},
    {"iso8859-9", &kWindows1254},
    {"iso88599", &kWindows1254},
    {"iso_8859-9", &kWindows1254},
    {"iso_8859-9:1989", &kWindows1254},
    {"l5", &kWindows1254},
    {"latin5", &kWindows1254},
    {"windows-1254", &kWindows1254},
    {"x-cp1254", &kWindows1254},
    {"cp1255", &kWindows1255},
    {"windows-1255", &kWindows1255},
    {"x-cp1255", &kWindows1255},
    {"cp1256", &kWindows1256},
    {"windows-1256", &kWindows1256},
    {"x-cp1256", &kWindows1256},
    {"cp1257", &kWindows1257},
    {"windows-1257", &kWindows1257},
    {"x-cp1257", &kWindows1257},
    {"cp1258", &kWindows1258},
    {"windows-1258", &kWindows1258},
    {"x-cp1258", &kWindows1258},
    {"x-mac-cyrillic", &kMacCyrillic},
    {"x-mac-ukrainian", &kMacCyrillic},
    {"chinese", &kGbk},
    {"csgb2312", &kGbk},
    {"csiso58gb231280", &kGbk},
    {"gb2312", &kGbk},
    {"gb_2312", &kGbk},
    {"gb_2312-80", &kGbk},
    {"gbk", &kGbk},
    {"iso-ir-58", &kGbk},
    {"x-gbk", &kGbk},
    {"gb18030", &kGb18030},
    {"big5", &kBig5},
    {"big5-hkscs", &kBig5},
    {"cn-big5", &kBig5},
    {"csbig5", &kBig5},
    {"x-x-big5", &kBig5},
    {"cseucpkdfmtjapanese", &kEucJp},
    {"euc-jp", &kEucJp},
    {"x-euc-jp", &kEucJp},
    {"csiso2022jp", &kIso2022Jp},
    {"iso-2022-jp", &kIso2022Jp},
    {"csshiftjis", &kShiftJis},
    {"ms932", &kShiftJis},
    {"ms_kanji", &kShiftJis},
    {"shift-jis", &kShiftJis},
    {"shift_jis", &kShiftJis},
    {"sjis", &kShiftJis},
    {"windows-31j", &kShiftJis},
    {"x-sjis", &kShiftJis},
    {"cseuckr", &kEucKr},
    {"csksc56011987", &kEucKr},
    {"euc-kr", &kEucKr},
    {"iso-ir-149", &kEucKr},
    {"korean", &kEucKr},
    {"ks_c_5601-1987", &kEucKr},
    {"ks_c_5601-1989", &kEucKr},
    {"ksc5601", &kEucKr},
    {"ksc_5601", &kEucKr},
    {"windows-949", &kEucKr},
    {"csiso2022kr", &kReplacement},
    {"hz-gb-2312", &kReplacement},
    {"iso-2022-cn", &kReplacement},
    {"iso-2022-cn-ext", &kReplacement},
    {"iso-2022-kr", &kReplacement},
    {"replacement", &kReplacement},
    {"unicodefffe", &kUtf16Be},
    {"utf-16be", &kUtf16Be},
    {"csunicode", &kUtf16Le},
    {"iso-10646-ucs-2", &kUtf16Le},
    {"ucs-2", &kUtf16Le},
    {"unicode", &kUtf16Le},
    {"unicodefeff", &kUtf16Le},
    {"utf-16", &kUtf16Le},
    {"utf-16le", &kUtf16Le},
    {"x-user-defined", &kUserDefined},
};

// windows-1252 bytes 0x80 to 0x9F; the others are their own code points.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Covers just these five characters, whatever the locale; unlike std::isspace it does not accept
// the vertical tab.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Reads two bytes per unit, joins surrogate pairs into one code point and writes U+FFFD for
// whatever cannot be paired. It is used for UTF-16 input and also for the output of decode_icu.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  // Only a starting size: a unit of two bytes can need three in UTF-8, in which case the string
  // grows.
  out.reserve(bytes.size());
  // Reads the bytes at i and i + 1 without a check, so every caller must first test that i + 1 is
  // below the size.
  const auto unit = [&](std::size_t i) -> char16_t {
    // The cast to unsigned char matters where char is signed: 0xE9 would otherwise widen to a
    // negative number and overwrite the other half of the unit.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    return little_endian ? static_cast<char16_t>(a | (b << 8))
                         : static_cast<char16_t>((a << 8) | b);
  };
  std::size_t i = 0;
  // Written as i + 1 < size, not i < size - 1, because the unsigned subtraction would wrap around
  // on empty input.
  while (i + 1 < bytes.size()) {
    const char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate may be the last whole unit, so the bounds are tested again before looking
      // ahead.
      if (i + 1 < bytes.size()) {
        const char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // The second unit is consumed only once it is known to be a low surrogate. In D800 0041
          // the first unit becomes U+FFFD and the letter A is still decoded on the next round.
          i += 2;
          // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacementChar);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate that arrives here had no high one before it, since a valid pair is
      // consumed whole above.
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd length leaves one byte over, which is reported as a final U+FFFD instead of being
  // dropped.
  if (i < bytes.size()) append_utf8(out, kReplacementChar);
  return out;
}

// ICU calls this when it meets bytes it cannot convert. Clearing the error code tells ICU that the
// problem is dealt with, so conversion goes on after the bad sequence instead of stopping there.
void to_u_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                  UConverterCallbackReason reason, UErrorCode* err) {
  // The values above UCNV_IRREGULAR announce a reset, close or clone of the converter. They are
  // not conversion errors, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

// Lets unique_ptr release the converter on each way out of decode_icu.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts in two steps, from bytes to UTF-16 units with ICU and from those units to UTF-8 with
// decode_utf16.
std::string decode_icu(std::string_view icu_name, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  // The name is copied into a std::string because ucnv_open needs a terminating zero, which a
  // string_view does not promise.
  std::unique_ptr<UConverter, ConverterCloser> conv(
      ucnv_open(std::string(icu_name).c_str(), &status));
  // Without a converter of that name the bytes are treated as UTF-8, so the caller gets text and
  // no sign of the failure.
  if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
  ucnv_setToUCallBack(conv.get(), to_u_replace, nullptr, nullptr, nullptr, &status);
  // Usually enough for the whole result in one round; the added 16 keeps the buffer from having
  // zero length on empty input.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  std::vector<UChar> all;
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  // Each round fills units from the start and appends what was written to all. ICU advances src
  // and keeps its own state in the converter, so the next round continues where the last one
  // stopped.
  for (;;) {
    UChar* target = units.data();
    // Has to be reset every round, because ICU functions return at once when the status passed in
    // already holds a failure, as it does after an overflow.
    status = U_ZERO_ERROR;
    // The flush argument is true because all the input is present: a multibyte character cut off
    // at the end is then reported as an error instead of being held back for more bytes.
    ucnv_toUnicode(conv.get(), &target, units.data() + units.size(), &src, src_end, nullptr, true,
                   &status);
    all.insert(all.end(), units.data(), target);
    // Overflow just means that the buffer was full and more output is waiting. Success and any
    // other error both end the loop, and the units gathered so far are kept.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  std::string le;
  le.reserve(all.size() * 2);
  for (UChar u : all) {
    // The low byte is written first whatever the byte order of the machine, to match the
    // little-endian flag passed to decode_utf16 below.
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  std::string out = decode_utf16(le, true);
  return out;
}

}  // namespace

const Encoding& utf8_encoding() { return kUtf8; }
const Encoding& utf16le_encoding() { return kUtf16Le; }
const Encoding& utf16be_encoding() { return kUtf16Be; }
const Encoding& windows1252_encoding() { return kWindows1252; }
const Encoding& gb18030_encoding() { return kGb18030; }

// Trims and lowers the label, then searches the table from the top, so " UTF8 " finds the same
// constant as "utf-8". The result points to a constant and must not be freed.
const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  const std::string key = ascii_lower(label);
  for (const Label& entry : kLabels) {
    if (entry.label == key) return entry.encoding;
  }
  // An unknown or blank label gives a null pointer, which the caller has to test before passing
  // the encoding on to a decoder.
  return nullptr;
}

// x-user-defined counts as well, since it also maps each byte to exactly one character.
bool is_single_byte_encoding(const Encoding& encoding) {
  return encoding.kind == EncodingKind::kSingleByte || encoding.kind == EncodingKind::kUserDefined;
}

// Decodes all the bytes as the given encoding and does not itself look for a byte order mark; that
// is left to decode_with_bom_sniff.
std::string decode_without_bom(const Encoding& encoding, std::string_view bytes) {
  switch (encoding.kind) {
    case EncodingKind::kUtf8:
      return utf8_lossy(bytes);
    case EncodingKind::kUtf16Le:
      return decode_utf16(bytes, true);
    case EncodingKind::kUtf16Be:
      return decode_utf16(bytes, false);
    case EncodingKind::kReplacement: {
      std::string out;
      // The whole input, however long, becomes a single U+FFFD, and empty input stays empty.
      if (!bytes.empty()) append_utf8(out, kReplacementChar);
      return out;
    }
    case EncodingKind::kUserDefined: {
      std::string out;
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // ASCII bytes keep their value and the upper half moves to a private use range: 0x80
        // becomes U+F780 and 0xFF becomes U+F7FF, so the original byte can be recovered from the
        // character.
        append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
      }
      return out;
    }
    case EncodingKind::kSingleByte:
      // A single-byte encoding without an ICU name is taken to be windows-1252 and uses the table
      // above. Another such entry would be decoded with this same table.
      if (encoding.icu_name.empty()) {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
          const auto b = static_cast<unsigned char>(c);
          // Only 0x80 to 0x9F go through the table: 0x80 becomes U+20AC, while 0xE9 is outside
          // that range and is already its own code point.
          append_utf8(out, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
        }
        return out;
      }
      return decode_icu(encoding.icu_name, bytes);
    case EncodingKind::kMultiByte:
      return decode_icu(encoding.icu_name, bytes);
  }
  // Reached only if kind holds a value that none of the cases names.
  return utf8_lossy(bytes);
}

// A mark at the start wins over the encoding passed in, so UTF-8 text with a mark is read
// correctly even under a windows-1252 label. The mark is cut off before decoding and does not
// appear in the result; without one the given encoding is used.
std::string decode_with_bom_sniff(const Encoding& encoding, std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return decode_without_bom(kUtf8, bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return decode_without_bom(kUtf16Be, bytes.substr(2));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    return decode_without_bom(kUtf16Le, bytes.substr(2));
  }
  return decode_without_bom(encoding, bytes);
}

// The reverse of the windows-1252 branch in decode_without_bom. It is all or nothing: one
// character outside the set makes the result nullopt, so no partly encoded text is returned,
// whereas empty input gives an empty string.
std::optional<std::string> encode_windows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Step step = utf8_step(utf8, pos);
    // The loop relies on utf8_step reporting a length of at least one; with zero it would never
    // end.
    pos += step.length;
    const char32_t c = step.value;
    // These code points equal their bytes. U+0080 to U+009F are left out because most of those
    // byte values stand for other characters.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    // Looks for the character by value, and its place in the table gives the byte: U+2122 sits at
    // index 25, so it is written as 0x80 + 25 = 0x99.
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
      if (kWindows1252High[i] == c) {
        out += static_cast<char>(0x80 + i);
        found = true;
        break;
      }
    }
    // This also turns away C1 controls missing from the table, such as U+0080, while U+0081 is
    // listed and becomes the byte 0x81.
    if (!found) return std::nullopt;
  }
  return out;
}

}  // namespace bq::formats::text
