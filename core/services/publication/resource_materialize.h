// Writes one finished publication resource into the reader's cache: an
// archive entry (obfuscated fonts restored), a range of MOBI text records
// decompressed, or a MOBI FONT record restored.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <variant>

#include "core/services/publication/epub_encryption.h"
#include "core/services/publication/fb2_publication.h"
#include "core/services/publication/mobi_index.h"
#include "formats/archive/archive.h"

namespace bq::publication {

inline constexpr std::uint64_t kMobiStoredTextLimit = 67108864;
inline constexpr std::uint64_t kMobiFontLimit = 134217728;

struct ArchiveEntryTarget {
  std::uint64_t entry_index = 0;
};
struct MobiTextRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};
struct MobiFont {
  std::uint64_t resource = 0;
};
using PublicationResourceTarget = std::variant<ArchiveEntryTarget, MobiTextRange, MobiFont>;

// The publication a reader session holds; unset members are absent.
struct SessionPublication {
  const formats::archive::ArchiveIndex* archive = nullptr;
  const ObfuscatedFontMap* fonts = nullptr;
  const MobiPublicationIndex* mobi = nullptr;
  const Fb2Publication* fb2 = nullptr;
};

struct PublicationResourceRequest {
  std::filesystem::path staging_path;
  std::filesystem::path final_path;
  PublicationResourceTarget target;
  SessionPublication publication;
  const std::atomic<bool>* owner_flag = nullptr;
  const std::atomic<bool>* request_flag = nullptr;
};

struct MaterializedResource {
  std::filesystem::path final_path;
  std::uint64_t size = 0;
};

// Failures are resource failures (formats::archive::resource_failure): a code
// and a phase.
Result<MaterializedResource> materialize_publication_resource(
    const PublicationResourceRequest& request);

// Succeeds when the session's source is unchanged.
Status check_session_source(const SessionPublication& publication);

// Writes everything to `fd`, checking both flags before every write call.
Status write_mobi_output(int fd, const std::atomic<bool>* owner_flag,
                         const std::atomic<bool>* request_flag,
                         std::span<const std::uint8_t> bytes);

}  // namespace bq::publication
