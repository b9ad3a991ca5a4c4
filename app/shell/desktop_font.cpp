/*
 * Turns a GTK font name into a one-rule style sheet: Pango parses the name and leaves size and
 * style words out of the family, which is then split at commas, each part trimmed and written as
 * an escaped CSS string.
 */
#include "app/shell/desktop_font.h"

#include <pango/pango.h>

#include <memory>

#include "core/utils/text.h"

namespace bq::app::shell {
namespace {

struct DescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

// A family name as a CSS string: quotes and backslashes escaped, control
// characters left out.
std::string css_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string desktop_font_style_sheet(std::string_view gtk_font_name) {
  const std::string name(gtk_font_name);
  const std::unique_ptr<PangoFontDescription, DescriptionFree> description(
      pango_font_description_from_string(name.c_str()));
  // The family text belongs to `description`, and `rest` below is a view into it, so the
  // description has to live until the loop ends.
  const char* family = description ? pango_font_description_get_family(description.get()) : nullptr;
  if (!family) return {};
  std::string families;
  std::string_view rest(family);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view one = trim_unicode_whitespace(rest.substr(0, comma));
    // The last name has no comma after it; emptying `rest` there is what ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (one.empty()) continue;
    if (!families.empty()) families += ", ";
    families += css_string(one);
  }
  if (families.empty()) return {};
  return ":root { --desktop-font-family: " + families + "; }";
}

}  // namespace bq::app::shell
