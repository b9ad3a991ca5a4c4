// A catalogue publication brought into the import staging area: streamed
// into "book.{ext}" inside a fresh "online-library-XXXXXX" directory under
// `src/incoming`, hashed from disk, with a checked cover when the entry
// offers one. The directory goes away with the record unless detached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/online_library/client.h"
#include "core/services/online_library/opds/catalog_page.h"
#include "core/utils/error.h"

namespace bq::online_library {

inline constexpr std::string_view kStagingDirPrefix = "online-library-";
inline constexpr std::string_view kAcquisitionNotFound = "acquisition link not found";
inline constexpr std::string_view kUnsupportedAcquisition = "unsupported acquisition";
inline constexpr std::string_view kStagingOutsideAppData =
    "online library staging is outside app data directory";

class CatalogDownload {
 public:
  CatalogDownload(std::filesystem::path file, std::filesystem::path staging_dir, uint64_t bytes)
      : file_(std::move(file)), staging_dir_(std::move(staging_dir)), bytes_(bytes) {}
  CatalogDownload(CatalogDownload&& other) noexcept;
  CatalogDownload& operator=(CatalogDownload&&) = delete;
  ~CatalogDownload();

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  uint64_t bytes() const { return bytes_; }
  // Gives up the directory: from now on it is the import job's.
  void detach() { staging_dir_.clear(); }

 private:
  std::filesystem::path file_;
  std::filesystem::path staging_dir_;  // empty once detached
  uint64_t bytes_;
};

struct CoverImageBytes {
  std::string bytes;
  std::string media_type;
};

struct StagedCatalogImport {
  CatalogDownload download;
  std::filesystem::path app_dir;  // canonical
  CatalogEntry entry;
  std::string extension;
  std::string sha256;
  std::optional<CoverImageBytes> cover;
};

// The media type of image bytes by their leading bytes; none for bytes that
// are no PNG, JPEG, GIF or WebP.
std::optional<std::string> sniff_image_media_type(std::string_view bytes);

inline constexpr uint64_t kCoverByteLimit = 2097152;
OnlineResult<CoverImageBytes> download_cover_image(const OnlineLibraryClient& client,
                                                   std::string_view url,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel);

OnlineResult<CatalogDownload> download_publication(const OnlineLibraryClient& client,
                                                   std::string_view url,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel,
                                                   std::string_view extension,
                                                   const std::filesystem::path& incoming_dir);

Result<StagedCatalogImport> stage_catalog_download(const OnlineLibraryClient& client,
                                                   const CatalogEntry& entry, uint64_t link_index,
                                                   const std::filesystem::path& app_dir,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel);

}  // namespace bq::online_library
