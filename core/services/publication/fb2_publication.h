// The FB2 publication directory ("fb2-publication-v1"): building it from an
// FB2 or FBZ book, verifying and reusing it, and the caller's lock-guarded
// sequence around both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/services/publication/fb2_manifest.h"

namespace bq::publication {

inline constexpr std::uint64_t kFb2XmlLimit = 536870912;
extern const std::string_view kFb2Stylesheet;

struct Fb2Publication {
  SourceFingerprint fingerprint;
  std::filesystem::path source_path;
  std::filesystem::path directory;
  PublicationFileRef stylesheet;
  PublicationFileRef location_map;
  std::vector<Fb2PublicationSection> sections;
  std::vector<Fb2PublicationResource> resources;
  nlohmann::json metadata;
  std::optional<std::string> cover_key;
};

struct Fb2PublicationRequest {
  bool is_fbz = false;
  std::filesystem::path staging_directory;
  std::filesystem::path source_path;
  SourceFingerprint source_fingerprint;
  std::filesystem::path publication_directory;
};

Result<Fb2Publication> convert_fb2_publication(const Fb2PublicationRequest& request);
Status ensure_fb2_source_unchanged(const std::filesystem::path& source,
                                   const SourceFingerprint& fingerprint);
void relocate_fb2_publication(Fb2Publication& publication, const std::filesystem::path& directory);

// Every regular file under `root`, unordered.
Result<std::vector<VerifiedFile>> list_publication_files(const std::filesystem::path& root);
// True when a record's time stamps were refreshed.
Result<bool> verify_publication_files(const std::filesystem::path& root,
                                      std::vector<VerifiedFile>& files);
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
std::optional<Fb2Publication> open_ready_fb2_publication(const std::filesystem::path& source,
                                                         const std::filesystem::path& directory,
                                                         const SourceFingerprint& fingerprint);

// The reader resource server's sequence: under `publications/conversion.lock`
// of `cache_directory`, reuse `publications/ready/{key}` when it verifies,
// else build it in a fresh staging directory (removed after a failure). An
// empty source, or one that is no regular file, fails with "invalid_fb2" /
// "open" before anything is created.
Result<Fb2Publication> prepare_fb2_publication(const std::filesystem::path& cache_directory,
                                               std::string_view publication_key,
                                               const std::filesystem::path& source, bool is_fbz);

}  // namespace bq::publication
