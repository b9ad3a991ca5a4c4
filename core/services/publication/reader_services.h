// The small services of the reader resource server that publication
// conversion relies on: manifest record conversion, publication file
// lookups, the cache gate, atomic reader files and the failure text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/publication/fb2_manifest.h"
#include "core/utils/env.h"
#include "core/utils/error.h"
#include "core/utils/sha256.h"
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

// Size, both times (16 bytes each, zero when absent) and the file identity.
void hash_source_fingerprint(Sha256& digest, const SourceFingerprint& fingerprint);

// {"code":..,"phase":..,"protocol_version":1}
std::string reader_failure_json(std::string_view code, std::string_view phase);

// Parents created, a staged file beside the path synced and renamed over it.
Status write_reader_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                    Env& env = Env::default_env());

// The cache directory of one key under `reader-resource-v2/books`, with the
// key's lock held for the lifetime of this value.
class ReaderCacheLease {
 public:
  ReaderCacheLease() = default;
  ReaderCacheLease(std::filesystem::path directory, int lock_fd)
      : directory_(std::move(directory)), lock_fd_(lock_fd) {}
  ~ReaderCacheLease();
  ReaderCacheLease(ReaderCacheLease&& other) noexcept;
  ReaderCacheLease& operator=(ReaderCacheLease&& other) noexcept;
  ReaderCacheLease(const ReaderCacheLease&) = delete;
  ReaderCacheLease& operator=(const ReaderCacheLease&) = delete;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  int lock_fd_ = -1;
};

// Also stamps the key's "access" file with the clock of `env`.
Result<ReaderCacheLease> lock_reader_resource_gate(const std::filesystem::path& cache_root,
                                                   std::string_view key,
                                                   Env& env = Env::default_env());

}  // namespace bq::publication
