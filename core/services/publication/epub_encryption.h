// The table of obfuscated fonts of an EPUB: META-INF/encryption.xml, the
// container and the package identifiers from which the keys are derived.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/services/publication/publication_error.h"
#include "formats/archive/archive.h"
#include "formats/xml/tokenizer.h"

namespace bq::publication {

inline constexpr std::string_view kEpubTransformRevision = "epub-obfuscation-v1";
inline constexpr std::string_view kIdpfFontAlgorithm = "http://www.idpf.org/2008/embedding";
inline constexpr std::string_view kAdobeFontAlgorithm = "http://ns.adobe.com/pdf/enc#RC";
inline constexpr std::uint64_t kEpubDescriptorLimit = 8388608;

struct ObfuscatedFont {
  std::vector<std::uint8_t> key;
  std::string transform_id;
  std::uint64_t obfuscated_length = 0;
};

using ObfuscatedFontMap = std::unordered_map<std::uint64_t, ObfuscatedFont>;

struct PackageIdentifiers {
  std::string unique_identifier;
  std::vector<std::string> identifiers;
};

using FontKeyCache = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

Result<ObfuscatedFontMap> read_epub_encryption(const formats::archive::ArchiveIndex& archive);
Result<std::string> read_descriptor_entry(const formats::archive::ArchiveIndex& archive,
                                          std::uint64_t entry_index);
Status refuse_external_declarations(std::string_view text);
Result<std::string> read_container_rootfile(std::string_view text);
Result<PackageIdentifiers> read_package_identifiers(std::string_view text);
const formats::archive::ArchiveEntry* resolve_archive_reference(
    const formats::archive::ArchiveIndex& archive, std::string_view reference);
// The first attribute whose local name matches ignoring ASCII case, with its
// value normalised as XML does for attributes.
std::optional<std::string> find_xml_attribute(const formats::xml::Event& element,
                                              std::string_view name);
std::vector<std::uint8_t> derive_font_key(std::string_view algorithm,
                                          const PackageIdentifiers& identifiers,
                                          FontKeyCache& cache);

}  // namespace bq::publication
