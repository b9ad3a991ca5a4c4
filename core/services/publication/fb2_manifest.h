// The two JSON files of an FB2 publication: manifest.json and
// location-map.json.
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

struct VerifiedFile {
  std::string path;  // relative, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<Nanos> modified_ns;
  std::optional<Nanos> created_ns;
  bool operator==(const VerifiedFile&) const = default;
};

// A resource as the manifest lists it.
struct Fb2ResourceEntry {
  std::string key;
  std::string media_type;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// Compact, members in name order for plain json values.
Result<std::string> encode_json_value(const nlohmann::json& value);

Result<std::string> write_fb2_location_map(const std::vector<Fb2SectionEntry>& sections);

Result<std::string> write_fb2_publication_manifest(std::string_view revision,
                                                   const nlohmann::json& metadata,
                                                   const std::optional<std::string>& cover_key,
                                                   const std::vector<Fb2SectionEntry>& sections,
                                                   const std::vector<Fb2ResourceEntry>& resources,
                                                   const std::vector<VerifiedFile>& files);

}  // namespace bq::publication
