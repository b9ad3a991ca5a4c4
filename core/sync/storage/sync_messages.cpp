/*
 * Builds the fixed-text errors of the sync paths and keeps probe verdicts by connection key.
 * Errors that wrap another go through with_cause, which puts the cause into both the text and the
 * cause link. Each cache operation first takes the lock on the map and returns the failure, with
 * that cache's own message, when it cannot.
 */
#include "core/sync/storage/sync_messages.h"

#include <utility>

namespace bq::sync::storage {
namespace {

Error with_cause(std::string_view prefix, const Error& cause) {
  Error error(std::string(prefix) + cause.display());
  // The cause is copied to the heap, so the new error does not depend on how long the caller's
  // object lives.
  error.cause = std::make_shared<const Error>(cause);
  return error;
}

}  // namespace

Error icloud_unavailable_error() {
  return Error(
      "iCloud provider is not available in this desktop build. Use the macOS edition built "
      "with CloudKit support to sync with iCloud.");
}

Error s3_promote_unsupported() {
  return Error("S3 has no atomic rename; use v3 immutable objects and conditional heads");
}

Error map_webdav_secret_read_error(const Error& cause) {
  return with_cause("WebDAV secret is unavailable: ", cause);
}

Error map_webdav_secret_delete_error(const Error& cause) {
  return with_cause("WebDAV keyring delete failed: ", cause);
}

Error decode_run_result_error(const Error& cause) {
  return with_cause("decode completed cloud sync run result: ", cause);
}

Error invalid_text_book_catalog_error(const Error& cause) {
  return with_cause("invalid cloud text book catalog payload: ", cause);
}

CapabilityCache::CapabilityCache(std::string_view poisoned_message, std::optional<size_t> bound)
    : poisoned_message_(poisoned_message), bound_(bound) {}

Result<std::optional<bool>> CapabilityCache::lookup(const std::string& key) {
  auto verdicts = BQ_TRY(verdicts_.lock_or_fail(poisoned_message_));
  const auto it = verdicts->find(key);
  // Success with an empty optional means no verdict is held, which differs from a stored false.
  if (it == verdicts->end()) return std::optional<bool>();
  return std::optional<bool>(it->second);
}

Status CapabilityCache::store(const std::string& key, bool verdict) {
  auto verdicts = BQ_TRY(verdicts_.lock_or_fail(poisoned_message_));
  // Replacing a held key does not grow the map, so it skips the clear. With a bound of 64, the
  // 65th distinct key empties the map and becomes its only entry.
  if (bound_ && verdicts->size() >= *bound_ && !verdicts->contains(key)) verdicts->clear();
  (*verdicts)[key] = verdict;
  return {};
}

Result<size_t> CapabilityCache::size() {
  auto verdicts = BQ_TRY(verdicts_.lock_or_fail(poisoned_message_));
  return verdicts->size();
}

CapabilityCache& cas_capability_cache() {
  static CapabilityCache cache(kCasCacheLockPoisoned, std::nullopt);
  return cache;
}

CapabilityCache& s3_capability_cache() {
  static CapabilityCache cache(kS3CapabilityCacheLockPoisoned, kS3CapabilityCacheBound);
  return cache;
}

}  // namespace bq::sync::storage
