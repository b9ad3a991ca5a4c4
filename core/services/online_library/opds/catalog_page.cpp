/*
 * Turns catalogue text into clean plain text and catalogue errors into messages and codes. HTML
 * passes through three steps, tags out, references decoded, white space and control characters
 * cleaned; plain text needs the last step only. That step tries a single ASCII pass first and
 * falls back to a Unicode one with the same order of work.
 */
#include "core/services/online_library/opds/catalog_page.h"

#include <string_view>

#include "core/utils/text.h"
#include "formats/xml/xml_text.h"

namespace bq::online_library {
namespace {

// The tag name of the text between '<' and '>', and whether it closes.
std::pair<std::string, bool> tag_name(std::string_view inner) {
  // Lower case makes "</SCRIPT >" close "<script>": the text "/SCRIPT " gives the name "script"
  // and closing true. "br/" gives "br", and blank text gives an empty name.
  std::string tag = ascii_lower(trim_unicode_whitespace(inner));
  const bool closing = !tag.empty() && tag.front() == '/';
  std::string_view rest = tag;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::vector<std::string_view> words = split_unicode_whitespace(rest);
  std::string_view name = words.empty() ? std::string_view() : words.front();
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return {std::string(name), closing};
}

std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::string open;  // "style" or "script" while one is open
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (open.empty()) out.append(html.substr(pos, lt - pos));
    const std::size_t gt = html.find('>', lt + 1);
    // A "<" that is never closed drops the rest of the text: "a <b" leaves "a ".
    if (gt == std::string_view::npos) return out;
    const auto [name, closing] = tag_name(html.substr(lt + 1, gt - lt - 1));
    if (open.empty()) {
      // Inside style or script only the closing tag of the same name ends the skipping, so a
      // "</style>" within a script changes nothing.
      if (!closing && (name == "style" || name == "script")) open = name;
    } else if (closing && name == open) {
      open.clear();
    }
    // Keeps words on both sides of a tag apart; the surplus spaces are collapsed by clean_text.
    out += ' ';
    pos = gt + 1;
  }
  if (open.empty() && pos < html.size()) out.append(html.substr(pos));
  return out;
}

std::string decode_references(std::string_view text) {
  constexpr std::size_t kReferenceReach = 16;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    const std::size_t semi = text.find(';', amp + 1);
    // With no semicolon within 16 characters decoding ends for good, and the remainder is copied
    // as written, later references included.
    if (semi == std::string_view::npos || semi - amp > kReferenceReach) {
      pos = amp;
      break;
    }
    const std::string_view reference = text.substr(amp, semi - amp + 1);
    // XML does not predefine this name, so the strict XML decoder cannot be left to handle it.
    if (reference == "&nbsp;") {
      out += ' ';
    } else if (auto decoded = formats::xml::unescape_strict(reference)) {
      out += *decoded;
    } else {
      // An unknown reference is kept whole up to its semicolon. In "a & b &amp; c" the piece is "&
      // b &amp;", so the inner reference stays undecoded too.
      out.append(reference);
    }
    pos = semi + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// ASCII text, the common case, in one pass: white space runs become one
// space between words and control characters go (after the collapsing, so a
// lone control character between spaces leaves both spaces).
std::optional<std::string> clean_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word = false;
  bool gap = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The first byte outside ASCII discards the partial output, and the caller starts again with
    // the Unicode path.
    if (c >= 0x80) return std::nullopt;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      gap = true;
      continue;
    }
    if (gap && word) out += ' ';
    gap = false;
    // A control character counts as a word though it is not written, so "\x01 b \x7F" becomes " b
    // " with both spaces kept.
    word = true;
    if (!is_control_character(c)) out += ch;
  }
  return out;
}

}  // namespace

std::string OpdsError::display() const {
  switch (kind) {
    case Kind::InvalidUrl:
      return "invalid online library URL";
    case Kind::InvalidDocument:
      return "invalid OPDS document: " + detail;
    case Kind::UnsupportedFormat:
      return "unsupported online library document";
    case Kind::LimitExceeded:
      return "online library limit exceeded: " + detail;
  }
  return "invalid OPDS document: " + detail;
}

Error OpdsError::to_error() const {
  // Indexed by the value of Kind, so the codes must stay in the order its enumerators are
  // declared.
  static constexpr std::string_view kCodes[] = {"catalog_invalid_url", "catalog_invalid_document",
                                                "catalog_unsupported_format",
                                                "catalog_limit_exceeded"};
  return Error(std::string(kCodes[static_cast<size_t>(kind)]), display());
}

std::string clean_text(std::string_view text) {
  if (std::optional<std::string> ascii = clean_ascii(text)) return std::move(*ascii);
  const std::string collapsed = collapse_unicode_whitespace(text);
  std::string out;
  out.reserve(collapsed.size());
  for (std::size_t pos = 0; pos < collapsed.size();) {
    const Utf8Unit unit = decode_utf8_at(collapsed, pos);
    // Bytes that are not valid UTF-8 are copied unchanged; only decoded control characters are
    // dropped.
    if (!(unit.valid && is_control_character(unit.code_point))) {
      out.append(collapsed, pos, unit.length);
    }
    pos += unit.length;
  }
  return out;
}

std::string html_to_text(std::string_view html) {
  // Tags go before references are decoded, so an escaped "&lt;b&gt;" survives as the text "<b>"
  // and is not taken for a tag.
  return clean_text(decode_references(strip_tags(html)));
}

}  // namespace bq::online_library
