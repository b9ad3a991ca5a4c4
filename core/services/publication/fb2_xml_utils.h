// How FB2 names are matched (local name, ASCII case ignored), how text is
// escaped into section XHTML, and the durable write of publication files.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/services/publication/publication_error.h"
#include "core/utils/files.h"
#include "formats/xml/tokenizer.h"

namespace bq::publication {

// The part after the first ':' with ASCII letters lower-cased.
std::string fb2_local_name(std::string_view qualified_name);

// Reads every attribute of the start tag at `tag.offset` in `document`
// strictly: each needs '=', a quoted value and resolvable references.
Status validate_fb2_attributes(std::string_view document, const formats::xml::Event& tag);

// The unescaped value of the first attribute whose local name equals `name`
// ignoring ASCII case; none when absent or not unescapable.
std::optional<std::string> fb2_attribute_value(const formats::xml::Event& tag,
                                               std::string_view name);

// Lower-cased local name to unescaped value; malformed or unescapable
// attributes are left out and a later duplicate wins.
using Fb2AttributeMap = std::vector<std::pair<std::string, std::string>>;
Fb2AttributeMap fb2_attribute_map(const formats::xml::Event& tag);
const std::string* find_fb2_attribute(const Fb2AttributeMap& map, std::string_view name);

// '&', '"', '<' and '>' as entities; apostrophes unchanged.
std::string escape_fb2_xml_text(std::string_view text);
// Appends ` name="escaped value"`.
void push_xml_attribute(std::string& out, std::string_view name, std::string_view value);

// Creates the parents and replaces the file whole (write_file_atomically,
// synced). Failures are "io_error" in phase "write".
Status write_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_file_durably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bq::publication
