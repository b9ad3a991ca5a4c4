// The text that the tokenizer's text and reference events stand for, as the
// publication readers take it.
#pragma once

#include <string>
#include <string_view>

namespace bq::publication {

// "\r\n" and a lone "\r" become "\n".
std::string normalize_line_ends(std::string_view text);

// A numeric reference or one of the five predefined entities as its text;
// any other name is written back as "&name;".
std::string resolve_reference_text(std::string_view name);

}  // namespace bq::publication
