/*
 * Carries a session from its cache key to its registration. A caller hashes the source state into
 * a key, new_book_session leases the book's directory under that key, and the caller fills the
 * resource table. register_session then writes the manifest and makes the session findable. Until
 * that last step the session belongs to the caller alone, so an early return simply drops it.
 */
#include "core/services/reader_resource/publication/preparation_steps.h"

#include <system_error>

#include "core/utils/sha256.h"

namespace bq::reader_resource {

namespace cache = reader_resource_cache;

tl::unexpected<std::string> failure_payload(std::string_view code, std::string_view phase) {
  return tl::unexpected(cache::reader_error_payload(code, phase));
}

tl::unexpected<std::string> failure_payload(const Error& error) {
  const ReaderResourceError failure = to_resource_error(error);
  return failure_payload(failure.code, failure.phase);
}

PreparationStep<std::shared_ptr<ReaderResourceSession>> new_book_session(
    const ReaderResourceService& service, std::string key) {
  // The lease is taken first, while `key` still holds its value; it is moved into the session
  // below.
  auto lease = cache::lock_reader_resource_gate(service.cache_root, key);
  if (!lease) return failure_payload("io_error", lease.error().display());
  auto session = std::make_shared<ReaderResourceSession>();
  session->session_id = new_resource_id();
  session->book_cache_key = std::move(key);
  session->book_cache = std::make_shared<cache::BookCacheLease>(std::move(*lease));
  return session;
}

PreparationStep<void> create_entries_dir(ReaderResourceSession& session) {
  std::filesystem::path entries = session.book_cache->directory() / "entries";
  std::error_code ec;
  std::filesystem::create_directories(entries, ec);
  // A directory that already exists is no error, so a second session of the same book passes.
  if (ec) return failure_payload("io_error", "cache: " + Error::from_error_code(ec).display());
  session.entries_dir = std::move(entries);
  return {};
}

std::string source_state_key(std::initializer_list<std::string_view> parts,
                             const std::filesystem::path& source_path,
                             const formats::archive::SourceFingerprint& fingerprint) {
  Sha256 digest;
  // The order of the updates is part of the key. Changing it would give unchanged books new cache
  // directories.
  for (std::string_view part : parts) digest.update(part);
  cache::hash_source_path(digest, source_path);
  cache::hash_file_fingerprint(digest, fingerprint);
  return digest.finish_hex();
}

PreparationResult register_session(ReaderResourceService& service,
                                   std::shared_ptr<ReaderResourceSession> session,
                                   std::string_view manifest, ReaderFormat format) {
  std::filesystem::path path = session_manifest_path(service, session->session_id);
  // Written before the session is registered, so a failed write leaves no session without a
  // manifest.
  if (auto written = cache::write_cache_file_atomically(path, manifest); !written) {
    return failure_payload("io_error", written.error().display());
  }
  ReaderSessionDescriptor descriptor;
  descriptor.session_id = session->session_id;
  descriptor.manifest_resource_id = new_resource_id();
  descriptor.manifest_size = manifest.size();
  descriptor.format = format;
  session->resources.insert_or_assign(descriptor.manifest_resource_id,
                                      ManifestResource{std::move(path), manifest.size()});
  // Comes last, when the table is complete and the descriptor has copied the session id, since the
  // pointer is moved away here.
  insert_session(service, std::move(session));
  return descriptor;
}

}  // namespace bq::reader_resource
