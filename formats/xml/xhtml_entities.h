// Rewrites common HTML named entities and bare ampersands so that XHTML
// written for browsers parses as XML.
#pragma once

#include <string>

namespace bq::formats::xml {

// Thirteen HTML entities become numeric references and bare or malformed
// ampersands become "&amp;"; comments, CDATA sections and processing
// instructions are left alone. A text without '&', or one that declares its
// own entities, is returned as it came.
std::string xhtml_entity_to_numeric(std::string text);

}  // namespace bq::formats::xml
