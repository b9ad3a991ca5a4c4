// The fixed messages of the sync paths that end in a sentence rather than a
// structured error, and the capability caches that every connection of the
// process shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::storage {

inline constexpr std::string_view kGovernorLockPoisoned =
    "cloud request governor database lock poisoned";
inline constexpr std::string_view kCommitJournalLockPoisoned =
    "cloud commit journal database lock poisoned";
inline constexpr std::string_view kCasCacheLockPoisoned =
    "WebDAV CAS capability cache lock poisoned";
inline constexpr std::string_view kS3CapabilityLockPoisoned = "S3 capability lock poisoned";
inline constexpr std::string_view kS3CapabilityCacheLockPoisoned =
    "S3 capability cache lock poisoned";

// A sync request while iCloud is the configured provider: refused before
// any storage request.
Error icloud_unavailable_error();
// The S3 provider never moves objects.
Error s3_promote_unsupported();
Error map_webdav_secret_read_error(const Error& cause);
Error map_webdav_secret_delete_error(const Error& cause);
Error decode_run_result_error(const Error& cause);
Error invalid_text_book_catalog_error(const Error& cause);

// Connection key to the verdict of a capability probe. Each lookup or
// store holds the lock for the map operation only, never across a request.
class CapabilityCache {
 public:
  // `bound`: a cache that holds that many verdicts is emptied before a new
  // one is stored.
  CapabilityCache(std::string_view poisoned_message, std::optional<size_t> bound);

  Result<std::optional<bool>> lookup(const std::string& key);
  Status store(const std::string& key, bool verdict);
  Result<size_t> size();

 private:
  std::string poisoned_message_;
  std::optional<size_t> bound_;
  PoisonedMutex<std::unordered_map<std::string, bool>> verdicts_;
};

inline constexpr size_t kS3CapabilityCacheBound = 64;

// The process-wide caches, made empty on first use: the WebDAV
// compare-and-swap verdicts (unbounded) and the S3 conditional-write
// verdicts (at most 64).
CapabilityCache& cas_capability_cache();
CapabilityCache& s3_capability_cache();

}  // namespace bq::sync::storage
