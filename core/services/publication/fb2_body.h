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

// The staging directory's "sections" and "resources" must exist.
Result<Fb2BodyResult> convert_fb2_body(const std::filesystem::path& source,
                                       const std::filesystem::path& staging);
// The same over a document in memory (a leading UTF-8 byte-order mark skipped).
Result<Fb2BodyResult> convert_fb2_body_text(std::string_view document,
                                            const std::filesystem::path& staging);

}  // namespace bq::publication
