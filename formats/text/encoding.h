// The encodings of the WHATWG Encoding Standard: label lookup, decoding with
// replacement characters, and the windows-1252 encoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bq::formats::text {

enum class EncodingKind {
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kSingleByte,   // the single-byte legacy encodings
  kUserDefined,  // x-user-defined
  kMultiByte,    // the CJK legacy encodings
  kReplacement,
};

struct Encoding {
  std::string_view name;      // the standard's name, "windows-1252"
  std::string_view icu_name;  // the ICU converter that serves it, empty when built in
  EncodingKind kind;

  bool operator==(const Encoding& other) const { return name == other.name; }
};

const Encoding& utf8_encoding();
const Encoding& utf16le_encoding();
const Encoding& utf16be_encoding();
const Encoding& windows1252_encoding();
const Encoding& gb18030_encoding();

// The standard's get-an-encoding: ASCII white space around the label and
// ASCII case are ignored. Nothing for a label the table does not know.
const Encoding* encoding_for_label(std::string_view label);

bool is_single_byte_encoding(const Encoding& encoding);

// Decodes all of `bytes`; malformed sequences become U+FFFD. A byte-order
// mark is decoded as a character.
std::string decode_without_bom(const Encoding& encoding, std::string_view bytes);
// The standard's decode: a leading byte-order mark is removed and chooses the
// encoding instead of `encoding`.
std::string decode_with_bom_sniff(const Encoding& encoding, std::string_view bytes);

// windows-1252 as the standard encodes it; nothing when a character has no byte.
std::optional<std::string> encode_windows1252(std::string_view utf8);

}  // namespace bq::formats::text
