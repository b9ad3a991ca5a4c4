// One streaming pass over a UTF-8 FB2 document: sections, decoded binaries
// and the description's metadata.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/publication/fb2_binaries.h"
#include "core/services/publication/fb2_section_files.h"

namespace bq::publication {

inline constexpr std::size_t kFb2MaxOpenElements = 255;

struct Fb2BodyResult {
  std::vector<Fb2PublicationSection> sections;
  std::vector<Fb2BinaryResource> resources;
  nlohmann::json metadata;
  std::optional<std::string> cover_key;
};

// Fails with "limit_exceeded" as soon as the main body holds more than `limit`
// top-level parts that each become a section, in one pass that writes nothing,
// so that a book past the section bound is refused before its conversion
// writes thousands of files. Sections cut from long parts and those of the
// notes bodies are left to the conversion's own bound; a document the
// tokenizer cannot read passes, for the conversion to report.
Status check_fb2_section_count(std::string_view document, std::uint64_t limit);
// The staging directory's "sections" and "resources" must exist.
Result<Fb2BodyResult> convert_fb2_body(const std::filesystem::path& source,
                                       const std::filesystem::path& staging);
// The same over a document in memory (a leading UTF-8 byte-order mark skipped).
Result<Fb2BodyResult> convert_fb2_body_text(std::string_view document,
                                            const std::filesystem::path& staging);

}  // namespace bq::publication
