// The record index of a MOBI/AZW3 book opened for reading: validation,
// rendition choice, the HUFF decoder, the revision, the session's resource
// ids and its "mobi-transform-v1" manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/services/publication/publication_error.h"
#include "core/services/publication/reader_services.h"
#include "core/services/reader_resource_cache/reader_cache.h"
#include "formats/mobi/huff_cdic.h"
#include "formats/mobi/palmdb.h"

namespace bq::publication {

inline constexpr std::string_view kMobiTransformRevision = "mobi-transform-v1";
inline constexpr std::uint64_t kMobiSourceLimit = 2147483648ull;
inline constexpr std::uint64_t kMobiMaxRecordLength = 134217728;
inline constexpr std::uint64_t kMobiBatchSize = 32;

enum class MobiTextCompression { kStored, kPalmDoc, kHuffCdic };

struct MobiPublicationIndex {
  std::filesystem::path source_path;
  SourceFingerprint fingerprint;
  std::vector<formats::mobi::PalmRecord> records;
  std::uint64_t rendition_start = 0;
  std::uint64_t resource_start = 0;
  std::uint64_t text_record_count = 0;
  std::uint16_t trailing_flags = 0;
  MobiTextCompression compression = MobiTextCompression::kStored;
  std::optional<formats::mobi::HuffDecoder> huff;
};

struct MobiManifestRef {
  std::filesystem::path path;
  std::uint64_t length = 0;
};
struct MobiRecordRef {
  std::uint64_t record = 0;
};
struct MobiTextRangeRef {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};
struct MobiResourceRef {
  std::uint64_t resource = 0;
};
using PublicationResourceRef =
    std::variant<MobiManifestRef, MobiRecordRef, MobiTextRangeRef, MobiResourceRef>;

struct MobiSession {
  std::unordered_map<std::string, PublicationResourceRef> resources;
  std::shared_ptr<const MobiPublicationIndex> index;
  reader_resource_cache::BookCacheLease cache;
};

// What the reader resource server keeps for these sessions.
struct ReaderResourceState {
  std::filesystem::path cache_root;        // holds reader-resource-v2
  std::filesystem::path server_directory;  // holds manifests
  std::mutex session_mutex;
  std::unordered_map<std::string, std::shared_ptr<MobiSession>> sessions;
};

struct MobiSessionDescriptor {
  std::string session_id;
  std::string manifest_resource_id;
  std::uint64_t manifest_length = 0;
  int protocol_version = 1;
  std::string format = "mobi";
};

std::filesystem::path reader_manifest_path(const ReaderResourceState& state, std::string_view name);

// Failures carry a code and a phase, with their reader_error_payload text as
// the message.
Result<MobiSessionDescriptor> index_mobi_publication(ReaderResourceState& state,
                                                     std::string_view publication_key,
                                                     const std::filesystem::path& source_path);

Result<std::vector<std::uint8_t>> read_exact_at(const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length);
Result<std::vector<std::uint8_t>> read_mobi_record(
    const std::filesystem::path& path, const std::vector<formats::mobi::PalmRecord>& records,
    std::uint64_t record_number);

struct MobiHeaderRecord {
  formats::mobi::MobiHeader header;
  std::optional<std::uint32_t> kf8_boundary;
};
Result<MobiHeaderRecord> read_mobi_header_record(std::span<const std::uint8_t> record);
Result<formats::mobi::HuffDecoder> load_huff_decoder(
    const std::filesystem::path& path, const std::vector<formats::mobi::PalmRecord>& records,
    std::uint64_t rendition_start, std::uint64_t huff_record_offset,
    std::uint64_t huff_record_count);
Status ensure_mobi_source_unchanged(const MobiPublicationIndex& index);

}  // namespace bq::publication
