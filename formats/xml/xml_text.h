// Lenient reading of book XML: names matched by lower-cased local name,
// attribute lookup, and character data and references turned into text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/xml/tokenizer.h"

namespace bq::formats::xml {

// The part of a qualified name after its first ':' (the whole name without one).
std::string_view local_part(std::string_view qualified_name);
// local_part in ASCII lower case: navPoint, NAVPOINT and ncx:navPoint all give "navpoint".
std::string local_name(std::string_view qualified_name);

// Strict unescaping of the five predefined entities and character references;
// nothing when the text holds any other reference or a bare '&'.
std::optional<std::string> unescape_strict(std::string_view raw);

// The first attribute whose name after its first ':' equals `name`
// (case-sensitive), unescaped; nothing when absent or not unescapable.
std::optional<std::string> find_attribute(const Event& tag, std::string_view name);
// The first attribute whose qualified name or local part equals `name`.
std::optional<std::string> attribute_value(const Event& tag, std::string_view name);

// The text of a text event: strict unescaping, else the lenient rules.
std::string decode_xml_text(std::string_view raw);
// The text a reference event stands for; unknown names are written back as "&name;".
std::string resolve_xml_reference(std::string_view name);
// Unicode whitespace runs collapsed to single spaces; nothing when nothing is left.
std::optional<std::string> squeeze_whitespace(std::string_view text);

// The character a numeric reference ("#65", "#x41") names. `lenient` also
// accepts "#X", one '+' before the digits and U+0000.
std::optional<char32_t> parse_char_reference(std::string_view name, bool lenient);

}  // namespace bq::formats::xml
