// Finding an XML document's encoding from its byte-order mark or its XML
// declaration, and decoding the whole document to UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "formats/text/encoding.h"

namespace bq::formats::xml {

// The encoding label of the XML declaration within the first 512 bytes.
std::optional<std::string> declared_xml_encoding(std::string_view bytes);

struct SniffedEncoding {
  const text::Encoding* encoding = nullptr;
  std::size_t bom_length = 0;  // 0, 2 or 3
};

// The byte-order mark, else the declared label, else UTF-8. A declared label
// the Encoding Standard does not know fails, with the label as the error's
// message.
Result<SniffedEncoding> sniff_xml_encoding(std::string_view bytes);

// The whole document as UTF-8; malformed sequences become U+FFFD. Fails only
// with the unknown declared label.
Result<std::string> decode_xml_bytes(std::string_view bytes);
// decode_xml_bytes, reading the bytes as UTF-8 when the label is unknown.
std::string decode_xml_bytes_lossy(std::string_view bytes);

}  // namespace bq::formats::xml
