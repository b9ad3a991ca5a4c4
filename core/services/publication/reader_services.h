// The small services of the reader resource server that publication
// conversion relies on: manifest record conversion and publication file
// lookups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/services/publication/fb2_manifest.h"
#include "formats/archive/archive_source.h"

namespace bq::publication {

using formats::archive::SourceFingerprint;

nlohmann::json verified_files_to_json(const std::vector<VerifiedFile>& files);
// Objects or five-element arrays; nothing when any element does not fit.
std::optional<std::vector<VerifiedFile>> read_verified_files(const nlohmann::json& value);

struct ExistingFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// Follows symbolic links; nothing when the metadata cannot be read.
std::optional<ExistingFile> existing_publication_file(const std::filesystem::path& path);

std::optional<Fb2SectionEntry> read_fb2_manifest_section(const nlohmann::json& element,
                                                         const std::filesystem::path& directory);
std::optional<Fb2ResourceEntry> read_fb2_manifest_resource(const nlohmann::json& element,
                                                           std::size_t position,
                                                           const std::filesystem::path& directory);

}  // namespace bq::publication
