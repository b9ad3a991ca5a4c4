// The shared state of the reader resource server: the sessions of the books
// open in readers, the publications they share, the single-flight table of
// materialised resources and the build permits. One service exists per
// process; the transport, every connection, request and preparation hold a
// reference to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/services/publication/epub_encryption.h"
#include "core/services/publication/fb2_publication.h"
#include "core/services/publication/mobi_index.h"
#include "core/services/reader_resource_cache/reader_cache.h"
#include "formats/archive/archive.h"

namespace bq::reader_resource {

inline constexpr std::string_view kRuntimeAreaDir = "reader-resource-v1";
inline constexpr std::string_view kResourceRoute = "/__brindlequay_resource/v1/sessions/";
inline constexpr std::uint16_t kProtocolVersion = 1;

// 32 lowercase hex digits of a random version-4 UUID.
std::string new_resource_id();

struct FileRegion {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const FileRegion&) const = default;
};

// A failure of the server: a code and a phase, never a message.
struct ReaderResourceError {
  std::string code;
  std::string phase;
  bool operator==(const ReaderResourceError&) const = default;
};
// The code and phase of an archive, MOBI or FB2 error (its message dropped).
ReaderResourceError to_resource_error(const Error& error);

template <class T>
using ResourceResult = tl::expected<T, ReaderResourceError>;

struct ManifestResource {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
struct ArchiveEntryResource {
  std::uint64_t entry_index = 0;
};
struct MobiRecordResource {
  std::uint64_t record = 0;
};
struct MobiTextResource {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
struct MobiResourceResource {
  std::uint64_t resource = 0;
};
struct FileResource {
  std::filesystem::path path;
  std::string media_type;
  std::uint64_t size = 0;
};
using ReaderResourceEntry = std::variant<ManifestResource, ArchiveEntryResource, MobiRecordResource,
                                         MobiTextResource, MobiResourceResource, FileResource>;

// {available, maximum} with a condition variable; waiters test the session's
// closed flag and their cancel flag every 50 ms.
struct PermitCounter {
  explicit PermitCounter(std::uint32_t maximum) : available(maximum), maximum(maximum) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t available;
  std::uint32_t maximum;
  // The requests waiting for a permit now.
  std::uint32_t waiting = 0;
};

struct ReaderResourceSession {
  std::string session_id;
  std::string book_cache_key;
  std::filesystem::path entries_dir;
  std::shared_ptr<reader_resource_cache::BookCacheLease> book_cache;
  publication::ObfuscatedFontMap transform_set;
  std::unordered_map<std::string, ReaderResourceEntry> resources;
  std::shared_ptr<const formats::archive::ArchiveIndex> archive_source;
  // The archive entries the book's pages may load by their names in the
  // book: for an EPUB, those its manifest lists; any entry when unset.
  std::optional<std::unordered_set<std::uint64_t>> page_entries;
  std::shared_ptr<const publication::MobiPublicationIndex> mobi_source;
  std::shared_ptr<const publication::Fb2Publication> fb2_source;
  PermitCounter materialization_permits{2};
  std::atomic<bool> closed{false};
};

struct MaterializationEmpty {};
struct MaterializationBuilding {};
struct MaterializationReady {
  FileRegion region;
};
struct MaterializationFailed {
  ReaderResourceError error;
};
using MaterializationState = std::variant<MaterializationEmpty, MaterializationBuilding,
                                          MaterializationReady, MaterializationFailed>;

struct MaterializationEntry {
  std::mutex mutex;
  std::condition_variable changed;
  MaterializationState state = MaterializationEmpty{};
  // The requests waiting for another one that builds this key.
  std::uint32_t waiters = 0;
};

class ReaderResourceService {
 public:
  // Takes over the open, exclusively locked lease file of `lease_dir`.
  ReaderResourceService(std::filesystem::path lease_dir, std::filesystem::path cache_root,
                        int lease_fd);
  // Drops the sessions, trims the cache, gives up the lease and removes the
  // lease directory.
  ~ReaderResourceService();
  ReaderResourceService(const ReaderResourceService&) = delete;
  ReaderResourceService& operator=(const ReaderResourceService&) = delete;

  const std::filesystem::path lease_dir;
  const std::filesystem::path cache_root;

  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<ReaderResourceSession>> sessions;

  std::mutex book_entries_mutex;
  std::unordered_map<std::string, std::shared_ptr<const publication::Fb2Publication>> book_entries;

  std::mutex materializations_mutex;
  std::unordered_map<std::string, std::shared_ptr<MaterializationEntry>> materializations;

  std::mutex in_flight_mutex;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> in_flight_requests;

  PermitCounter materialization_permits{4};

 private:
  int lease_fd_ = -1;
};

enum class ReaderFormat : std::uint8_t { kEpub = 0, kCbz = 1, kFbz = 2, kFb2 = 3, kMobi = 4 };
std::string_view reader_format_name(ReaderFormat format);

struct PreparationRequest {
  std::shared_ptr<ReaderResourceService> service;
  std::string book_uuid;
  std::filesystem::path source_path;
  ReaderFormat format = ReaderFormat::kEpub;
};

struct ReaderSessionDescriptor {
  std::string session_id;
  std::string manifest_resource_id;
  std::uint64_t manifest_size = 0;
  std::uint16_t protocol_version = kProtocolVersion;
  ReaderFormat format = ReaderFormat::kEpub;
};

// Failures are the reader error payload text.
using PreparationResult = tl::expected<ReaderSessionDescriptor, std::string>;

// lease_dir/manifests/{session_id}.json
std::filesystem::path session_manifest_path(const ReaderResourceService& service,
                                            std::string_view session_id);

// Stores `session` under its id, replacing any session of that id.
void insert_session(ReaderResourceService& service, std::shared_ptr<ReaderResourceSession> session);
std::shared_ptr<ReaderResourceSession> find_session(ReaderResourceService& service,
                                                    std::string_view session_id);

// The resource id of the archive entry named `name` (as the container
// names it) that the session's book pages may load: none for a name the
// container lacks, or for an EPUB's file its manifest does not list.
std::optional<std::string> page_entry_resource(const ReaderResourceSession& session,
                                               std::string_view name);

// Removes the session, wakes its waiters, deletes its manifest, renews the
// book's access stamp, forgets the book's publication and materialisations
// when no other session of the book is open, and trims the cache. An
// unknown id does nothing.
void close_resource_session(ReaderResourceService& service, std::string_view session_id);

// Nothing when the session's source is unchanged.
std::optional<ReaderResourceError> check_session_source(const ReaderResourceSession& session);
Status check_fb2_source(const std::filesystem::path& source_path,
                        const formats::archive::SourceFingerprint& recorded);

}  // namespace bq::reader_resource
