/*
 * Reads the attributes of a start tag in two ways and writes text back as escaped XML. The strict
 * way scans the raw document again from the tag's offset and fails on the first malformed
 * attribute. The lenient way walks the attributes the tokenizer has already split and passes over
 * values it cannot unescape. The file writes go through one atomic, synced call, whose failure
 * becomes a publication error.
 */
#include "core/services/publication/fb2_xml_utils.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/utils/files.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"
#include "formats/xml/xml_text.h"

namespace bq::publication {
namespace {

namespace xml = formats::xml;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error attribute_error(std::string message) {
  return pub_error(kInvalidFb2, "parse", std::move(message));
}

}  // namespace

std::string fb2_local_name(std::string_view qualified_name) {
  return xml::local_name(qualified_name);
}

Status validate_fb2_attributes(std::string_view document, const xml::Event& tag) {
  // Steps over the '<' and the name as written, so a tag p at offset 0 is scanned from index 2.
  // tag.name must still carry its prefix here, or the scan would start inside the name.
  std::size_t i = tag.offset + 1 + tag.name.size();
  while (i < document.size()) {
    while (i < document.size() && is_xml_space(document[i])) ++i;
    if (i >= document.size()) break;
    const char c = document[i];
    if (c == '>' || (c == '/' && i + 1 < document.size() && document[i + 1] == '>')) break;
    const std::size_t name_start = i;
    while (i < document.size() && !is_xml_space(document[i]) && document[i] != '=' &&
           document[i] != '>' && document[i] != '/' && document[i] != '"' && document[i] != '\'') {
      ++i;
    }
    const std::string_view name = document.substr(name_start, i - name_start);
    // The name is empty when the scan stops at once, on '=', a quote, or a '/' that no '>'
    // follows.
    if (name.empty()) {
      return fail(
          attribute_error(fmt::format("malformed attribute in <{}> at offset {}", tag.name, i)));
    }
    while (i < document.size() && is_xml_space(document[i])) ++i;
    if (i >= document.size() || document[i] != '=') {
      return fail(
          attribute_error(fmt::format("attribute {} of <{}> has no value", name, tag.name)));
    }
    ++i;
    while (i < document.size() && is_xml_space(document[i])) ++i;
    if (i >= document.size() || (document[i] != '"' && document[i] != '\'')) {
      return fail(
          attribute_error(fmt::format("attribute {} of <{}> is not quoted", name, tag.name)));
    }
    const char quote = document[i];
    // A '>' or the other kind of quote may stand inside the value, so only the matching quote ends
    // it.
    const std::size_t close = document.find(quote, i + 1);
    if (close == std::string_view::npos) {
      return fail(attribute_error(fmt::format("unclosed value of attribute {}", name)));
    }
    const std::string_view raw = document.substr(i + 1, close - i - 1);
    // Only the success of unescaping counts here; the text is discarded, and callers read values
    // through the functions below.
    if (raw.find('<') != std::string_view::npos || !xml::unescape_strict(raw)) {
      return fail(attribute_error(fmt::format(
          "attribute {} of <{}> holds an invalid reference or character", name, tag.name)));
    }
    i = close + 1;
  }
  return {};
}

std::optional<std::string> fb2_attribute_value(const xml::Event& tag, std::string_view name) {
  // The first matching name ends the search even if its value cannot be unescaped; a later
  // duplicate is not tried.
  for (const xml::Attribute& attr : tag.attributes) {
    if (ascii_iequals(xml::local_part(attr.name), name))
      return xml::unescape_strict(attr.raw_value);
  }
  return std::nullopt;
}

Fb2AttributeMap fb2_attribute_map(const xml::Event& tag) {
  Fb2AttributeMap map;
  for (const xml::Attribute& attr : tag.attributes) {
    auto value = xml::unescape_strict(attr.raw_value);
    if (!value) continue;
    std::string name = fb2_local_name(attr.name);
    bool replaced = false;
    for (auto& [n, v] : map) {
      if (n == name) {
        v = std::move(*value);
        replaced = true;
        break;
      }
    }
    // A duplicate takes over the value but keeps the first one's place: HREF "#a" followed by href
    // "#b" gives a single entry, href with "#b".
    if (!replaced) map.emplace_back(std::move(name), std::move(*value));
  }
  return map;
}

// Compares exactly, so name must be given in lower case, as the map stores it. The pointer refers
// into the map and ends with it.
const std::string* find_fb2_attribute(const Fb2AttributeMap& map, std::string_view name) {
  for (const auto& [n, v] : map) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string escape_fb2_xml_text(std::string_view text) {
  return escape_markup(text, {.quote = true});
}

void push_xml_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escape_fb2_xml_text(value);
  out += '"';
}

Status write_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_durably(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  auto written = write_file_atomically(path, bytes, Env::default_env(), Durability::kSynced);
  if (written) return {};
  // A failure without a system error has errno 0; EIO takes its place so that the reported error
  // does not carry "no error".
  const int err = written.error().sys_errno;
  return fail(fb2_io_error("write", err != 0 ? err : EIO));
}

}  // namespace bq::publication
