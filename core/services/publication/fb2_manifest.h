// The two JSON files of an FB2 publication, manifest.json and
// location-map.json, and the records that manifest.json lists: its files,
// sections and resources.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/services/publication/fb2_binaries.h"
#include "core/services/publication/fb2_section_files.h"
#include "formats/archive/archive_source.h"

namespace bq::publication {

inline constexpr std::string_view kFb2PublicationTag = "fb2-publication-v1";

using formats::archive::Nanos;
using formats::archive::SourceFingerprint;

// One file of a publication as `files` lists it, with its content digest.
struct VerifiedFile {
  std::string path;  // relative, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<Nanos> modified_ns;
  std::optional<Nanos> created_ns;
  bool operator==(const VerifiedFile&) const = default;
};

// A binary resource as the manifest lists it.
struct Fb2PublicationResource {
  std::string key;
  std::string media_type;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// A file of a publication with its size from the file system.
struct PublicationFileRef {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The path's metadata (links followed) gives the size, whatever the file's
// type; nothing when it cannot be read.
std::optional<PublicationFileRef> file_reference(const std::filesystem::path& path);

// An array of objects, or of five-element arrays in field order; a missing or
// null time is absent. The first invalid element fails the whole read.
Result<std::vector<VerifiedFile>> read_verified_files_json(const nlohmann::json& value);
// One object per file, members in name order; a time beyond 64 bits fails.
Result<nlohmann::json> write_verified_files_json(const std::vector<VerifiedFile>& files);

// The `sections` array of a manifest, each section file found in `directory`
// ("sections/{id}.xhtml"); the first invalid element fails the whole read.
Result<std::vector<Fb2PublicationSection>> read_fb2_publication_sections(
    const nlohmann::json& sections, const std::filesystem::path& directory);
// The `resources` array, element i found as "resources/resource-{i:06}.bin".
Result<std::vector<Fb2PublicationResource>> read_fb2_publication_resources(
    const nlohmann::json& resources, const std::filesystem::path& directory);

// Compact, members in name order for plain json values.
Result<std::string> encode_json_value(const nlohmann::json& value);

Result<std::string> write_fb2_location_map(const std::vector<Fb2PublicationSection>& sections);

Result<std::string> write_fb2_publication_manifest(
    std::string_view revision, const nlohmann::json& metadata,
    const std::optional<std::string>& cover_key, const std::vector<Fb2PublicationSection>& sections,
    const std::vector<Fb2PublicationResource>& resources, const std::vector<VerifiedFile>& files);

}  // namespace bq::publication
