// The S3 storage client: one per configured S3 connection, shared by all
// operations of a synchronisation run. Every request is signed with
// Signature Version 4 and sent through the account's request governor;
// objects are single PUTs of at most 5 GiB, read back whole or streamed to
// a file, and folders are key prefixes listed one level at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/domain/s3_connection.h"
#include "core/net/http_client.h"
#include "core/sync/providers/s3/s3_listing.h"
#include "core/sync/providers/s3/s3_signing.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::providers::s3 {

inline constexpr uint64_t kS3MaxSingleUpload = 5368709120;  // 5 GiB
inline constexpr size_t kS3ObjectReadLimit = 134217728;     // 128 MiB

struct S3WritePrecondition {
  enum class Kind { None, IfNoneMatchAny, IfMatch };
  Kind kind = Kind::None;
  std::string etag;  // IfMatch: sent exactly as received, quotes included

  static S3WritePrecondition none() { return {}; }
  static S3WritePrecondition create_only() { return {Kind::IfNoneMatchAny, {}}; }
  static S3WritePrecondition if_match(std::string etag) { return {Kind::IfMatch, std::move(etag)}; }
};

// A PUT body: bytes in memory, or a file of known length streamed from disk.
using S3Body = std::variant<std::string_view, net::HttpFileBody>;

using HttpResponsePtr = std::unique_ptr<net::HttpResponse>;

enum class S3ProbeState { Unknown, Supported, Unsupported };

class S3Client final : public storage::FileBackedStorageProvider {
 public:
  // Use new_s3_client.
  S3Client(domain::S3ConnectionConfig config, S3Credentials credentials,
           std::shared_ptr<storage::CloudRequestGovernor> governor,
           net::HttpClientOptions http_options);

  const domain::S3ConnectionConfig& config() const { return config_; }

  // The storage operations.
  Result<bool> probe_conditional_writes() override;
  Result<std::optional<storage::StoredObject>> get(const std::string& path) override;
  Result<std::optional<storage::DownloadedObject>> get_to_file(const std::string& path,
                                                               const std::filesystem::path& local,
                                                               int64_t announced_size) override;
  Result<storage::ConditionalGet> get_if_changed(
      const std::string& path, const records::CloudFileBackedObjectMetadata& known) override;
  Result<storage::ConditionalGet> get_to_file_if_changed(
      const std::string& path, const records::CloudFileBackedObjectMetadata& known,
      const std::filesystem::path& local) override;
  Status put_temp(const std::string& temp_path, std::string_view bytes) override;
  Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                       int64_t expected_size, std::string_view expected_sha256) override;
  Result<records::CloudFileBackedObjectMetadata> promote_temp(const std::string& temp_path,
                                                              const std::string& path) override;
  Result<records::CloudFileBackedObjectMetadata> put_conditional(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) override;
  Result<records::CloudFileBackedObjectMetadata> put_immutable(const std::string& path,
                                                               std::string_view bytes) override;
  Result<records::CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) override;
  Result<records::CloudFileBackedObjectMetadata> put_file(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256) override;
  Result<records::CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<records::CloudFileBackedObjectMetadata>& expected) override;
  Result<records::CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) override;
  Status delete_object(const std::string& path) override;
  Result<storage::ConditionalDeleteOutcome> delete_conditional(
      const std::string& path, const records::CloudFileBackedObjectMetadata& expected) override;
  Status ensure_collection(const std::string& path) override;
  Result<std::vector<records::CloudFileBackedObjectMetadata>> list_all(
      const std::string& prefix) override;
  Result<records::ListingPage> list_page(const std::string& prefix,
                                         const std::optional<std::string>& cursor) override;
  Result<std::optional<std::string>> provider_object_id(const std::string& path) override;
  Result<std::vector<records::CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) override;
  Result<std::optional<records::CloudFileBackedObjectMetadata>> stat(
      const std::string& path) override;

  // The connection test: the probe (whatever its answer), then a listing of
  // the product folder.
  Status test_connection();

  // The building blocks, in the order requests pass through them.
  // Signs and sends; any HTTP status is a response. Refused while the
  // governor blocks the account, before anything is sent.
  Result<HttpResponsePtr> s3_request(net::HttpRequest request, std::string_view payload_hash,
                                     std::string_view operation);
  Result<HttpResponsePtr> s3_put_object(const std::string& path, const S3Body& body, uint64_t size,
                                        std::string_view payload_hash,
                                        const S3WritePrecondition& precondition,
                                        std::string_view operation);
  Result<HttpResponsePtr> s3_get_object(const std::string& path,
                                        const std::optional<std::string>& if_none_match);
  Result<S3ListPage> s3_list_objects(const std::string& folder,
                                     const std::optional<std::string>& continuation_token,
                                     bool delimited = true);
  S3ProbeState probe_state();

 private:
  Result<records::CloudFileBackedObjectMetadata> put_object_checked(
      const std::string& path, const S3Body& body, uint64_t size, std::string_view payload_hash,
      const S3WritePrecondition& precondition);
  Result<records::CloudFileBackedObjectMetadata> put_immutable_bytes(const std::string& path,
                                                                     std::string_view bytes);
  Result<records::CloudFileBackedObjectMetadata> put_immutable_file(
      const std::string& path, const std::filesystem::path& local, int64_t size,
      std::string_view sha256);
  Result<records::CloudFileBackedObjectMetadata> put_conditional_bytes(
      const std::string& path, std::string_view bytes, const std::optional<std::string>& etag);
  Result<records::CloudFileBackedObjectMetadata> put_conditional_file(
      const std::string& path, const std::filesystem::path& local, int64_t size,
      std::string_view sha256, const std::optional<std::string>& etag);
  Result<records::CloudFileBackedObjectMetadata> put_immutable_checked(
      const std::string& path, const S3Body& body, uint64_t size, std::string_view payload_hash,
      const std::function<Result<records::CloudFileBackedObjectMetadata>()>& on_existing);
  // Reads the body of a 2xx GET into memory and checks it against its metadata.
  Result<storage::StoredObject> read_object(const std::string& path, HttpResponsePtr response);
  std::string connection_hash() const;
  void record_failure(const domain::CloudRemoteError& error);

  domain::S3ConnectionConfig config_;
  S3Credentials credentials_;
  std::shared_ptr<storage::CloudRequestGovernor> governor_;
  net::HttpClient http_;
  PoisonedMutex<S3ProbeState> probe_state_{S3ProbeState::Unknown};
};

// Validates the record's configuration and credentials and builds the
// client; `governor` may be null (the connection test runs without one).
Result<std::unique_ptr<S3Client>> new_s3_client(
    const domain::S3ConnectionInput& record,
    std::shared_ptr<storage::CloudRequestGovernor> governor, net::HttpClientOptions http_options);

// The checked local file of an upload: at most 5 GiB, a regular file of
// `expected_size` bytes (a negative size is not compared) whose SHA-256 is
// `expected_sha256` (any case; an empty one is not compared). The size and
// lower-case digest of what was read.
struct S3UploadSource {
  uint64_t size = 0;
  std::string sha256;
};
Result<S3UploadSource> open_s3_upload_source(const std::filesystem::path& local,
                                             int64_t expected_size,
                                             std::string_view expected_sha256);

// Streams the body of a 2xx GET answer into a staging file beside `local`
// and renames it onto `local` once every byte has arrived. A body that
// breaks off, stalls or ends short leaves `local` as it was and no staging
// file, and fails with a retryable transport error of outcome unknown,
// which the governor (when given) records; a local write failure, and a
// body longer than `announced_size` (storage::check_announced_size), are
// returned as they are.
Result<storage::DownloadedObject> s3_download_to_file(const std::string& path,
                                                      net::HttpResponse& response,
                                                      const std::filesystem::path& local,
                                                      int64_t announced_size,
                                                      storage::CloudRequestGovernor* governor);

// The metadata of a read or HEAD answer.
Result<records::CloudFileBackedObjectMetadata> s3_object_metadata(
    const std::string& path, const std::vector<net::HttpHeader>& headers);

}  // namespace bq::sync::providers::s3
