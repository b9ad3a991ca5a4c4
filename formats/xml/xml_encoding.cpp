/*
 * Chooses an encoding for raw XML bytes and converts them to UTF-8. decode_xml_bytes() asks
 * sniff_xml_encoding(), which looks for a byte-order mark and then for a label found by
 * declared_xml_encoding(), and decodes what follows the mark. The label scan works on a short
 * ASCII-only copy of the start, and a declaration it cannot read counts as no label.
 */
#include "formats/xml/xml_encoding.h"

#include "formats/text/unicode.h"

namespace bq::formats::xml {
namespace {

constexpr std::size_t kDeclarationPrefix = 512;

bool is_decl_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> declared_xml_encoding(std::string_view bytes) {
  std::string prefix(bytes.substr(0, kDeclarationPrefix));
  for (char& c : prefix) {
    // One byte becomes one space, so positions stay the same and the searches below see ASCII.
    if (static_cast<unsigned char>(c) >= 128) c = ' ';
  }
  // Searches use the lower-case copy, but the result is cut from prefix at the same positions, so
  // the label keeps its case: Windows-1251 stays Windows-1251.
  const std::string lower = text::ascii_lower(prefix);
  const std::size_t open = lower.find("<?xml");
  if (open == std::string::npos) return std::nullopt;
  for (std::size_t i = 0; i < open; ++i) {
    if (!is_decl_space(lower[i])) return std::nullopt;
  }
  const std::size_t after = open + 5;
  if (after >= lower.size()) return std::nullopt;
  const char next = lower[after];
  if (next != '\t' && next != '\n' && next != '\r' && next != ' ' && next != '?')
    return std::nullopt;
  std::size_t decl_end = lower.find("?>", after);
  if (decl_end == std::string::npos) decl_end = lower.size();

  std::size_t search = after;
  std::size_t keyword_end = std::string::npos;
  for (;;) {
    const std::size_t at = lower.find("encoding", search);
    if (at == std::string::npos || at + 8 > decl_end) return std::nullopt;
    // The keyword must stand as a word of its own, so myencoding is passed over. Reading at - 1 is
    // valid because at is at least open + 5.
    const bool left_ok = !is_word_char(lower[at - 1]);
    const bool right_ok = at + 8 >= lower.size() || !is_word_char(lower[at + 8]);
    if (left_ok && right_ok) {
      keyword_end = at + 8;
      break;
    }
    search = at + 8;
  }
  if (keyword_end >= decl_end) return std::nullopt;
  std::size_t i = keyword_end;
  while (i < decl_end && is_decl_space(lower[i])) ++i;
  if (i >= decl_end || lower[i] != '=') return std::nullopt;
  ++i;
  while (i < decl_end && is_decl_space(lower[i])) ++i;
  if (i >= decl_end || (lower[i] != '"' && lower[i] != '\'')) return std::nullopt;
  const char quote = lower[i];
  const std::size_t value_start = i + 1;
  std::size_t value_end = lower.find(quote, value_start);
  // Without a closing quote inside the declaration the value runs to its end:
  // encoding="windows-1251?> gives windows-1251.
  if (value_end == std::string::npos || value_end > decl_end) value_end = decl_end;
  if (value_end <= value_start) return std::nullopt;
  return prefix.substr(value_start, value_end - value_start);
}

Result<SniffedEncoding> sniff_xml_encoding(std::string_view bytes) {
  // A mark wins over the declaration, which is then not read at all.
  if (bytes.starts_with("\xEF\xBB\xBF")) return SniffedEncoding{&text::utf8_encoding(), 3};
  if (bytes.starts_with("\xFF\xFE")) return SniffedEncoding{&text::utf16le_encoding(), 2};
  if (bytes.starts_with("\xFE\xFF")) return SniffedEncoding{&text::utf16be_encoding(), 2};
  const std::optional<std::string> label = declared_xml_encoding(bytes);
  if (!label) return SniffedEncoding{&text::utf8_encoding(), 0};
  if (const text::Encoding* encoding = text::encoding_for_label(*label)) {
    return SniffedEncoding{encoding, 0};
  }
  return fail(*label);
}

Result<std::string> decode_xml_bytes(std::string_view bytes) {
  const SniffedEncoding sniffed = BQ_TRY(sniff_xml_encoding(bytes));
  return text::decode_with_bom_sniff(*sniffed.encoding, bytes.substr(sniffed.bom_length));
}

std::string decode_xml_bytes_lossy(std::string_view bytes) {
  auto decoded = decode_xml_bytes(bytes);
  if (decoded) return std::move(*decoded);
  // An unknown label is looked at only when there was no mark, so there is none to strip from
  // bytes here.
  return text::utf8_lossy(bytes);
}

}  // namespace bq::formats::xml
