/*
 * Carries out object reads, writes, deletes and listings against an S3 bucket and turns the
 * answers into metadata, bytes or typed errors. Each operation builds a request and passes it to
 * s3_request, which signs and sends it; the operation then judges the status itself, because a
 * 404, 304 or 412 is often an ordinary outcome. Immutable and conditional writes first call
 * probe_conditional_writes, which finds out by trial whether the store honours If-Match and
 * If-None-Match. That answer is shared through probe_state_ within a client and through a
 * capability cache keyed by connection_hash.
 */
#include "core/sync/providers/s3/s3_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "core/json/record.h"
#include "core/sync/providers/s3/s3_address.h"
#include "core/sync/providers/s3/s3_responses.h"
#include "core/sync/providers/webdav/http_date.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/sync/storage/storage_files.h"
#include "core/sync/storage/sync_messages.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::providers::s3 {

using records::CloudFileBackedObjectMetadata;
namespace file_backed = domain::file_backed;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(20);
constexpr auto kRequestTimeout = std::chrono::seconds(120);
// Lies inside the product folder because s3_object_key refuses paths outside it, so the probe
// object falls under the configured prefix like real data.
constexpr std::string_view kTempFolder = "Brindlequay/tmp";

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// Null when the error carries no storage record, so callers must test the result before using it.
const domain::FileBackedStoreError* storage_error(const Error& error) {
  return find_error_record<domain::FileBackedStoreError>(error);
}

// The remote error record of a RemoteFailure storage error.
const domain::CloudRemoteError& storage_remote_error(const Error& error) {
  // The caller must already know that the error is a RemoteFailure: the pointer is not tested, and
  // std::get throws on another alternative.
  return std::get<file_backed::RemoteFailure>(*storage_error(error)).error;
}

// Tells a refused condition apart from other failures; put_immutable_checked compares contents
// only in the first case.
bool is_precondition_failed(const Error& error) {
  const auto* record = storage_error(error);
  return record && std::holds_alternative<file_backed::PreconditionFailed>(*record);
}

Error precondition_failed(const std::string& path) {
  return domain::to_error(file_backed::PreconditionFailed{path});
}

// Bytes in memory are copied because the view in S3Body does not own them, while a file body
// passes on only its description and is not loaded here.
net::HttpBody http_body(const S3Body& body) {
  if (const auto* bytes = std::get_if<std::string_view>(&body)) return std::string(*bytes);
  return std::get<net::HttpFileBody>(body);
}

// Hashes at most `limit` bytes of the body: the count read and the digest.
Result<std::pair<uint64_t, std::string>> hash_body(net::HttpResponse& response, uint64_t limit) {
  Sha256 digest;
  uint64_t total = 0;
  std::array<char, 65536> buffer{};
  while (total < limit) {
    // The last read is cut to what is left, so the count never passes the limit. With a limit of
    // 65537 and full reads, the requests are for 65536 bytes and then 1.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - total));
    auto got = response.read(std::span<char>(buffer.data(), want));
    if (!got) return fail(s3_body_read_error(got.error(), "get_object"));
    // A read of zero bytes is the end of the body, so the count can be lower than the limit.
    if (*got == 0) break;
    digest.update(std::string_view(buffer.data(), *got));
    total += *got;
  }
  return std::pair<uint64_t, std::string>(total, digest.finish_hex());
}

}  // namespace

S3Client::S3Client(domain::S3ConnectionConfig config, S3Credentials credentials,
                   std::shared_ptr<storage::CloudRequestGovernor> governor,
                   net::HttpClientOptions http_options)
    : config_(std::move(config)),
      credentials_(std::move(credentials)),
      governor_(std::move(governor)),
      http_(std::move(http_options)) {}

Result<std::unique_ptr<S3Client>> new_s3_client(
    const domain::S3ConnectionInput& record,
    std::shared_ptr<storage::CloudRequestGovernor> governor, net::HttpClientOptions http_options) {
  domain::S3ConnectionConfig config = BQ_TRY(domain::validate_s3_connection_config(record.config));
  BQ_CHECK(domain::validate_s3_credentials(record.access_key_id, record.secret_access_key,
                                           record.session_token));
  // This timeout and the HTTP/1 setting replace whatever the caller passed; its other options are
  // kept.
  http_options.connect_timeout = kConnectTimeout;
  // A refused upload (412, 403) must reach the caller as its status, which
  // libcurl cannot promise over HTTP/2 when the answer comes before the body
  // has been read.
  http_options.http1_only = true;
  S3Credentials credentials{record.access_key_id, record.secret_access_key, record.session_token};
  return std::make_unique<S3Client>(std::move(config), std::move(credentials), std::move(governor),
                                    std::move(http_options));
}

void S3Client::record_failure(const domain::CloudRemoteError& error) {
  if (governor_) governor_->record_failure(error);
}

// The signature is computed over the method, the URL, the headers present on entry and the payload
// hash, so callers must add Content-Length, If-Match and the like before calling. The payload hash
// must be the SHA-256 of the body that is sent, since S3 refuses a body that does not match it.
Result<HttpResponsePtr> S3Client::s3_request(net::HttpRequest request,
                                             std::string_view payload_hash,
                                             std::string_view operation) {
  // Asked before signing and sending, so a blocked account costs no traffic.
  if (governor_) BQ_CHECK(governor_->check_not_blocked(operation));
  S3SigningRequest signing{request.method, request.url, {}, std::string(payload_hash)};
  for (const net::HttpHeader& header : request.headers) {
    signing.headers.push_back({header.name, header.value});
  }
  const S3Signature signature = BQ_TRY(
      sign_s3_request(signing, credentials_, config_.region, std::chrono::system_clock::now()));
  // Added only after signing, as the signature cannot cover itself; the sensitive mark travels
  // along with each header.
  for (const S3SignatureHeader& header : signature.headers) {
    request.headers.push_back({header.name, header.value, header.sensitive});
  }
  request.timeout = kRequestTimeout;
  request.idle_timeout = storage::kStalledTransferTimeout;
  auto sent = http_.send(std::move(request));
  // No HTTP answer arrived at all. The failure is recorded here and wrapped as a RemoteFailure,
  // the form storage_error can find again.
  if (!sent) {
    const domain::CloudRemoteError error =
        storage::http_transport_error("s3", operation, sent.error(), true, std::nullopt);
    record_failure(error);
    return fail(domain::to_error(file_backed::RemoteFailure{error}));
  }
  HttpResponsePtr response = std::move(*sent);
  std::optional<uint64_t> delay;
  if (const auto text = s3_header_text(response->headers(), "retry-after")) {
    delay = storage::parse_http_date(*text);
  }
  if (governor_) {
    governor_->observe_response(operation, response->status(), delay,
                                s3_header_text(response->headers(), "x-amz-request-id"));
  }
  // No S3 answer of ours is a web page: the objects are stored without a
  // type, listings are XML. A page (the sign-in page of a network, a
  // website at the address) is no S3 server's answer, whatever its status.
  if (is_success(response->status()) &&
      storage::is_web_page_media_type(s3_header_text(response->headers(), "content-type"))) {
    Error error = storage::unexpected_reply_error(
        "s3", operation, response->status(),
        fmt::format("S3 {} was answered HTTP {} with a web page", operation, response->status()));
    record_failure(storage_remote_error(error));
    return fail(std::move(error));
  }
  return response;
}

// Returns the answer whatever its status, so that the probe and put_object_checked can each read a
// 412 in their own way. The size must be the exact length of the body, since it is sent as
// Content-Length.
Result<HttpResponsePtr> S3Client::s3_put_object(const std::string& path, const S3Body& body,
                                                uint64_t size, std::string_view payload_hash,
                                                const S3WritePrecondition& precondition,
                                                std::string_view operation) {
  if (size > kS3MaxSingleUpload) return fail("S3 single upload exceeds 5 GiB");
  net::HttpRequest request;
  request.method = "PUT";
  request.url = BQ_TRY(s3_request_url(config_, path));
  request.headers.push_back({"Content-Length", std::to_string(size)});
  request.body = http_body(body);
  switch (precondition.kind) {
    case S3WritePrecondition::Kind::None:
      break;
    case S3WritePrecondition::Kind::IfNoneMatchAny:
      request.headers.push_back({"If-None-Match", "*"});
      break;
    case S3WritePrecondition::Kind::IfMatch:
      // The ETag goes out unchanged, because the server compares it with its quotes.
      request.headers.push_back({"If-Match", precondition.etag});
      break;
  }
  return s3_request(std::move(request), payload_hash, operation);
}

Result<HttpResponsePtr> S3Client::s3_get_object(const std::string& path,
                                                const std::optional<std::string>& if_none_match) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = BQ_TRY(s3_request_url(config_, path));
  // With a tag the server may answer 304 without a body; callers that pass none do not handle that
  // status.
  if (if_none_match) request.headers.push_back({"If-None-Match", *if_none_match});
  return s3_request(std::move(request), kS3EmptyPayloadHash, "get_object");
}

// Needs Content-Length and a non-empty ETag and fails without them, since size checks and later
// conditional requests depend on both. Last-Modified is optional.
Result<CloudFileBackedObjectMetadata> s3_object_metadata(
    const std::string& path, const std::vector<net::HttpHeader>& headers) {
  const auto length_text = s3_header_text(headers, "content-length");
  if (!length_text) return fail("S3 response missing Content-Length");
  const std::optional<int64_t> length = parse_s3_integer(*length_text);
  if (!length) return fail(fmt::format("invalid Content-Length: {}", *length_text));
  // Callers cast this size to unsigned, where -1 would become a huge length, so negative values
  // stop here.
  if (*length < 0) return fail("Invalid S3 Content-Length");
  const auto etag = s3_header_text(headers, "etag");
  if (!etag || etag->empty()) return fail("S3 response missing ETag");
  CloudFileBackedObjectMetadata metadata;
  metadata.path = path;
  metadata.etag = *etag;
  metadata.size_bytes = *length;
  if (const auto modified = s3_header_text(headers, "last-modified")) {
    metadata.updated_at = webdav::parse_rfc2822_date(*modified);
  }
  return metadata;
}

// Turns the raw PUT answer into metadata or an error. The size in the result is the size sent, and
// updated_at stays unset because only the ETag is read from the answer.
Result<CloudFileBackedObjectMetadata> S3Client::put_object_checked(
    const std::string& path, const S3Body& body, uint64_t size, std::string_view payload_hash,
    const S3WritePrecondition& precondition) {
  HttpResponsePtr response =
      BQ_TRY(s3_put_object(path, body, size, payload_hash, precondition, "put_object"));
  // S3 answers 412 when the condition does not hold and 409 when a competing write got in the way.
  // Both are reported as a failed precondition and must be caught before check_s3_response makes a
  // general error of them.
  if (response->status() == 409 || response->status() == 412) {
    return fail(precondition_failed(path));
  }
  response = BQ_TRY(check_s3_response(std::move(response), "put_object"));
  const auto etag = s3_header_text(response->headers(), "etag");
  // The object may well be stored at this point, so the message speaks of an unsettled outcome
  // rather than of a failed write.
  if (!etag || etag->empty()) {
    return fail("S3 write response missing ETag; outcome requires reconciliation");
  }
  CloudFileBackedObjectMetadata metadata;
  metadata.path = path;
  metadata.etag = *etag;
  metadata.size_bytes = static_cast<int64_t>(size);
  return metadata;
}

// Checks run from cheap to costly: the expected size, then the real size, then a read of the whole
// file for its digest.
Result<S3UploadSource> open_s3_upload_source(const std::filesystem::path& local,
                                             int64_t expected_size,
                                             std::string_view expected_sha256) {
  if (expected_size > 0 && static_cast<uint64_t>(expected_size) > kS3MaxSingleUpload) {
    return fail("S3 single upload exceeds 5 GiB");
  }
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::from_errno(errno).context(fmt::format("open file {}", local.string())));
  }
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the size and the digest below belong to
  // the same file even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno(err).context(fmt::format("stat file {}", local.string())));
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) ||
      (expected_size >= 0 && size != static_cast<uint64_t>(expected_size))) {
    ::close(fd);
    return fail("S3 source size mismatch");
  }
  // Matters when the expected size is negative and so was not compared; a size that matched has
  // passed the limit above already.
  if (size > kS3MaxSingleUpload) {
    ::close(fd);
    return fail("S3 single upload exceeds 5 GiB");
  }
  // Takes the descriptor and closes it.
  std::string digest = BQ_TRY(sha256_hex_of_reader(fd));
  if (!expected_sha256.empty() && digest != ascii_lower(expected_sha256)) {
    return fail("S3 source hash mismatch");
  }
  return S3UploadSource{size, std::move(digest)};
}

// With conditional writes the PUT is create-only, and a refusal leads to on_existing, which must
// fetch the stored object and decide whether it equals the new one. That makes a repeated upload
// of the same content succeed. Without them the PUT carries no condition.
Result<CloudFileBackedObjectMetadata> S3Client::put_immutable_checked(
    const std::string& path, const S3Body& body, uint64_t size, std::string_view payload_hash,
    const std::function<Result<CloudFileBackedObjectMetadata>()>& on_existing) {
  const bool conditional = BQ_TRY(probe_conditional_writes());
  auto written = put_object_checked(
      path, body, size, payload_hash,
      conditional ? S3WritePrecondition::create_only() : S3WritePrecondition::none());
  // Other errors, such as a lost connection, are returned as they are, because they do not show
  // that an object exists.
  if (written || !is_precondition_failed(written.error())) return written;
  // The object is there already: equal content counts as written.
  return on_existing();
}

Result<CloudFileBackedObjectMetadata> S3Client::put_immutable_bytes(const std::string& path,
                                                                    std::string_view bytes) {
  return put_immutable_checked(path, bytes, bytes.size(), sha256_hex(bytes),
                               [&]() -> Result<CloudFileBackedObjectMetadata> {
                                 std::optional<storage::StoredObject> existing = BQ_TRY(get(path));
                                 // Refused while nothing is there: the refusal
                                 // is the caller's to judge.
                                 if (!existing) return fail(precondition_failed(path));
                                 // Compares the full contents, not sizes or ETags, as an ETag need
                                 // not be a digest of the content.
                                 if (existing->bytes != bytes)
                                   return fail("S3 immutable object content mismatch");
                                 return existing->metadata;
                               });
}

Result<CloudFileBackedObjectMetadata> S3Client::put_immutable_file(
    const std::string& path, const std::filesystem::path& local, int64_t size,
    std::string_view sha256) {
  // The probe comes first: its error is returned before the file is read.
  BQ_CHECK(probe_conditional_writes());
  const S3UploadSource source = BQ_TRY(open_s3_upload_source(local, size, sha256));
  // The body names the file by path, so it is read a second time while uploading. It must not
  // change in between, or the body no longer matches the hash that was signed.
  return put_immutable_checked(
      path, net::HttpFileBody{local, source.size}, source.size, source.sha256,
      [&]() -> Result<CloudFileBackedObjectMetadata> {
        HttpResponsePtr response = BQ_TRY(s3_get_object(path, std::nullopt));
        response = BQ_TRY(check_s3_response(std::move(response), "get_object"));
        CloudFileBackedObjectMetadata metadata =
            BQ_TRY(s3_object_metadata(path, response->headers()));
        // Different sizes settle the matter from the headers alone, before any of the body is
        // read.
        if (static_cast<uint64_t>(metadata.size_bytes) != source.size) {
          return fail("S3 immutable file size mismatch");
        }
        // One byte more than expected is allowed so that a longer body is noticed. For a 10-byte
        // file at most 11 bytes are read, and a 12-byte body gives 11, which differs from 10.
        const auto [read, digest] = BQ_TRY(hash_body(*response, source.size + 1));
        if (read != source.size || digest != source.sha256) {
          return fail("S3 immutable file content mismatch");
        }
        return metadata;
      });
}

// Without an ETag the object must not exist yet; with one it must still be the version the ETag
// names. A store without conditional writes is refused, because a plain PUT could overwrite a
// change made by another device.
Result<CloudFileBackedObjectMetadata> S3Client::put_conditional_bytes(
    const std::string& path, std::string_view bytes, const std::optional<std::string>& etag) {
  if (!BQ_TRY(probe_conditional_writes())) return fail("S3 conditional writes unsupported");
  return put_object_checked(
      path, bytes, bytes.size(), sha256_hex(bytes),
      etag ? S3WritePrecondition::if_match(*etag) : S3WritePrecondition::create_only());
}

Result<CloudFileBackedObjectMetadata> S3Client::put_conditional_file(
    const std::string& path, const std::filesystem::path& local, int64_t size,
    std::string_view sha256, const std::optional<std::string>& etag) {
  // Asked before the file is hashed, so a store that cannot do this costs no reading of a large
  // file.
  if (!BQ_TRY(probe_conditional_writes())) return fail("S3 conditional writes unsupported");
  const S3UploadSource source = BQ_TRY(open_s3_upload_source(local, size, sha256));
  return put_object_checked(
      path, net::HttpFileBody{local, source.size}, source.size, source.sha256,
      etag ? S3WritePrecondition::if_match(*etag) : S3WritePrecondition::create_only());
}

Result<storage::StoredObject> S3Client::read_object(const std::string& path,
                                                    HttpResponsePtr response) {
  response = BQ_TRY(check_s3_response(std::move(response), "get_object"));
  storage::StoredObject object;
  object.metadata = BQ_TRY(s3_object_metadata(path, response->headers()));
  object.bytes = BQ_TRY(read_s3_body_limited(*response, kS3ObjectReadLimit, "get_object"));
  // A body that ends early, or runs past its Content-Length, must not pass as the object.
  if (static_cast<int64_t>(object.bytes.size()) != object.metadata.size_bytes) {
    return fail("Incomplete S3 response");
  }
  return object;
}

Result<std::optional<storage::StoredObject>> S3Client::get(const std::string& path) {
  HttpResponsePtr response = BQ_TRY(s3_get_object(path, std::nullopt));
  // Absence is an empty result, so it is taken out before read_object, where the status check
  // treats it as a failure.
  if (response->status() == 404) return std::nullopt;
  return BQ_TRY(read_object(path, std::move(response)));
}

Result<storage::ConditionalGet> S3Client::get_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known) {
  std::optional<std::string> if_none_match;
  // A missing or empty tag cannot identify a version, so the request becomes a plain GET.
  if (known.etag && !known.etag->empty()) if_none_match = known.etag;
  HttpResponsePtr response = BQ_TRY(s3_get_object(path, if_none_match));
  storage::ConditionalGet result;
  // Returned with its default state and without metadata or bytes.
  if (response->status() == 404) return result;
  // Nothing is read from the body here, so the caller gets back the metadata it already had.
  if (response->status() == 304) {
    result.state = storage::ConditionalGetState::NotModified;
    result.metadata = known;
    return result;
  }
  storage::StoredObject object = BQ_TRY(read_object(path, std::move(response)));
  result.state = storage::ConditionalGetState::Changed;
  result.metadata = std::move(object.metadata);
  result.bytes = std::move(object.bytes);
  return result;
}

Result<std::optional<storage::DownloadedObject>> S3Client::get_to_file(
    const std::string& path, const std::filesystem::path& local, int64_t announced_size) {
  HttpResponsePtr response = BQ_TRY(s3_get_object(path, std::nullopt));
  if (response->status() == 404) return std::nullopt;
  response = BQ_TRY(check_s3_response(std::move(response), "get_object"));
  return BQ_TRY(s3_download_to_file(path, *response, local, announced_size, governor_.get()));
}

Result<storage::DownloadedObject> s3_download_to_file(const std::string& path,
                                                      net::HttpResponse& response,
                                                      const std::filesystem::path& local,
                                                      int64_t announced_size,
                                                      storage::CloudRequestGovernor* governor) {
  // Comes before the staging file is created, so an answer without a usable length or ETag touches
  // nothing on disk.
  storage::DownloadedObject metadata{BQ_TRY(s3_object_metadata(path, response.headers())), {}};
  storage::StagedFileWriter staged = BQ_TRY(storage::StagedFileWriter::create(local));
  // Only for errors built as a RemoteFailure, as storage_remote_error requires. Local write errors
  // bypass it, so a full disk is not counted against the remote account.
  const auto transfer_failed = [&](Error error) {
    if (governor) governor->record_failure(storage_remote_error(error));
    return fail(std::move(error));
  };
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  const auto content_length = static_cast<uint64_t>(metadata.size_bytes);
  while (true) {
    auto got = response.read(std::span<char>(buffer.data(), buffer.size()));
    if (!got) return transfer_failed(s3_body_read_error(got.error(), "get_object"));
    if (*got == 0) break;
    total += *got;
    // A chunked body is not held to the Content-Length beside it: one that
    // runs past that length is refused before it can fill the disk.
    if (total > content_length) break;
    // Checked against the running total before the chunk is written, so bytes beyond the announced
    // size do not reach the staging file.
    BQ_CHECK(storage::check_announced_size(static_cast<int64_t>(total), announced_size, "s3",
                                           response.status()));
    BQ_CHECK(staged.write(std::string_view(buffer.data(), *got)));
  }
  // Catches both directions: with a Content-Length of 100, a body that ends at 80 and one that has
  // reached 150 fail alike, before the commit.
  if (total != content_length) {
    return transfer_failed(domain::to_error(
        storage::provider_transport_error("s3", "get_object", false, true, std::nullopt)));
  }
  // The commit puts the staged file in place and supplies the digest of what was written, so the
  // file is not read again.
  metadata.sha256 = BQ_TRY(staged.commit()).sha256;
  return metadata;
}

// Uses HEAD, whose Content-Length gives the object's size although no body follows.
Result<std::optional<CloudFileBackedObjectMetadata>> S3Client::stat(const std::string& path) {
  net::HttpRequest request;
  request.method = "HEAD";
  request.url = BQ_TRY(s3_request_url(config_, path));
  HttpResponsePtr response =
      BQ_TRY(s3_request(std::move(request), kS3EmptyPayloadHash, "head_object"));
  if (response->status() == 404) return std::nullopt;
  response = BQ_TRY(check_s3_response(std::move(response), "head_object"));
  return BQ_TRY(s3_object_metadata(path, response->headers()));
}

Status S3Client::delete_object(const std::string& path) {
  net::HttpRequest request;
  request.method = "DELETE";
  request.url = BQ_TRY(s3_request_url(config_, path));
  HttpResponsePtr response =
      BQ_TRY(s3_request(std::move(request), kS3EmptyPayloadHash, "delete_object"));
  // An object that is already gone counts as deleted, so a delete can be repeated without harm.
  if (response->status() == 404) return {};
  BQ_CHECK(check_s3_response(std::move(response), "delete_object"));
  return {};
}

Result<S3ListPage> S3Client::s3_list_objects(const std::string& folder,
                                             const std::optional<std::string>& continuation_token,
                                             bool delimited) {
  const std::string normal = BQ_TRY(records::cloud_path_under_root(folder, records::kCloudRoot));
  // The closing slash keeps sibling names out. With the prefix "p", the folder "Brindlequay/v3"
  // lists "p/Brindlequay/v3/", which does not match "p/Brindlequay/v30/x".
  const std::string list_prefix = BQ_TRY(s3_object_key(config_, normal)) + "/";
  net::HttpRequest request;
  request.method = "GET";
  // A listing is addressed to the bucket, with the folder in the query. The query must be part of
  // the URL before s3_request, because it is signed too.
  request.url = BQ_TRY(s3_request_url(config_, std::nullopt)) + "?" +
                s3_list_query(list_prefix, continuation_token, delimited);
  HttpResponsePtr response =
      BQ_TRY(s3_request(std::move(request), kS3EmptyPayloadHash, "list_objects"));
  response = BQ_TRY(check_s3_response(std::move(response), "list_objects"));
  const std::string body =
      BQ_TRY(read_s3_body_limited(*response, kS3ListingBodyLimit, "list_objects"));
  return s3_list_page_from_document(body, list_prefix, config_, continuation_token);
}

// Takes the same lock as the probe, so a call made during a probe waits until it has finished.
S3ProbeState S3Client::probe_state() { return *probe_state_.lock(); }

// Changes with the configuration or any credential, so a new session token leads to a new cache
// entry. Writing each value as JSON keeps its borders clear: "a,b" and "c" cannot give the same
// text as "a" and "b,c".
std::string S3Client::connection_hash() const {
  const std::string identity = fmt::format(
      "[{},{},{},{}]", json::write(config_), json::write(credentials_.access_key_id),
      json::write(credentials_.secret_access_key), json::write(credentials_.session_token));
  return sha256_hex(identity);
}

// Looks in this client's state, then in the shared cache, and only then writes to the store. Any
// failure before the state is set leaves it Unknown, so the next call tries again. Code running
// inside must not call the immutable or conditional put methods, which would take this lock again.
Result<bool> S3Client::probe_conditional_writes() {
  // Held across the whole probe: concurrent callers wait for one answer.
  auto state = BQ_TRY(probe_state_.lock_or_fail(std::string(storage::kS3CapabilityLockPoisoned)));
  if (*state != S3ProbeState::Unknown) return *state == S3ProbeState::Supported;
  const std::string hash = connection_hash();
  if (const std::optional<bool> cached = BQ_TRY(storage::s3_capability_cache().lookup(hash))) {
    *state = *cached ? S3ProbeState::Supported : S3ProbeState::Unsupported;
    return *cached;
  }

  // The random name keeps probes of several devices on one bucket from disturbing each other.
  const std::string probe_path = fmt::format("{}/s3-probe-{}", kTempFolder, new_uuid_string());
  // A 2xx or 412 answer, or nothing when the store refuses conditional
  // headers as unsupported.
  const auto probe_write =
      [&](std::string_view body,
          const S3WritePrecondition& precondition) -> Result<std::optional<HttpResponsePtr>> {
    HttpResponsePtr response = BQ_TRY(s3_put_object(probe_path, body, body.size(), sha256_hex(body),
                                                    precondition, "probe_conditional_write"));
    if (is_success(response->status()) || response->status() == 412) {
      return std::optional<HttpResponsePtr>(std::move(response));
    }
    Error error = check_s3_response(std::move(response), "probe_conditional_write").error();
    if (const auto* record = storage_error(error)) {
      if (const auto* remote = std::get_if<file_backed::RemoteFailure>(record)) {
        const domain::CloudRemoteError& e = remote->error;
        // Only a plain refusal of the feature counts as "unsupported". Other errors, and answers
        // that name a time to retry, end the probe without a verdict, so a passing fault is not
        // cached as a missing feature.
        const bool refused =
            e.http_status == 501 || (e.http_status == 400 && (e.provider_code == "NotImplemented" ||
                                                              e.provider_code == "NotSupported"));
        if (!e.retry_after && refused) return std::optional<HttpResponsePtr>();
      }
    }
    return fail(std::move(error));
  };

  // Kept as a function of its own so that its early returns still reach the delete below.
  const auto run = [&]() -> Result<bool> {
    // Four writes to one name must be accepted, refused, accepted and refused in turn. If "first"
    // gets tag A, "duplicate" must fail because the object exists, "second" with If-Match A must
    // succeed and yield tag B, and "stale" with A must then fail.
    const auto enforced = [&]() -> Result<bool> {
      auto first = BQ_TRY(probe_write("first", S3WritePrecondition::create_only()));
      if (!first) return false;
      HttpResponsePtr created =
          BQ_TRY(check_s3_response(std::move(*first), "probe_conditional_write"));
      const auto first_etag = s3_header_text(created->headers(), "etag");
      if (!first_etag || first_etag->empty()) return false;

      auto duplicate = BQ_TRY(probe_write("duplicate", S3WritePrecondition::create_only()));
      // A store that ignores If-None-Match accepts this write and overwrites the object, which
      // shows here as a status other than 412.
      if (!duplicate || (*duplicate)->status() != 412) return false;

      auto second = BQ_TRY(probe_write("second", S3WritePrecondition::if_match(*first_etag)));
      if (!second || (*second)->status() == 412) return false;
      const auto second_etag = s3_header_text((*second)->headers(), "etag");
      // If the tag stayed the same after new content, a writer holding the old version could not
      // be told from one holding the current version.
      if (!second_etag || second_etag->empty() || *second_etag == *first_etag) return false;

      auto stale = BQ_TRY(probe_write("stale", S3WritePrecondition::if_match(*first_etag)));
      return stale && (*stale)->status() == 412;
    };
    const bool supported = BQ_TRY(enforced());
    // An unsupported store may hold "first", "duplicate", "stale" or nothing by now. A plain write
    // brings it to "second", the content a supported store already has, so one check below serves
    // both cases.
    if (!supported) {
      const std::string_view body = "second";
      BQ_CHECK(put_object_checked(probe_path, body, body.size(), sha256_hex(body),
                                  S3WritePrecondition::none()));
    }
    const std::optional<storage::StoredObject> stored = BQ_TRY(get(probe_path));
    if (!stored) return fail("S3 probe disappeared");
    // Proves that the accepted write can be read back and that the refused ones left no trace.
    if (stored->bytes != "second") return fail("S3 probe content mismatch");
    return supported;
  };

  Result<bool> answer = run();
  // Always removed; after a failed probe the delete's own failure is dropped.
  Status removed = delete_object(probe_path);
  // The probe's own error comes before a failed delete, as it says more about the cause.
  if (!answer) return answer;
  if (!removed) return fail(std::move(removed).error());
  *state = *answer ? S3ProbeState::Supported : S3ProbeState::Unsupported;
  // The client's state is already set, so if storing fails this call returns the error, but the
  // next one answers from the state.
  BQ_CHECK(storage::s3_capability_cache().store(hash, *answer));
  return *answer;
}

Status S3Client::test_connection() {
  // Only an error stops the test; a store without conditional writes still goes on to the listing.
  BQ_CHECK(probe_conditional_writes());
  BQ_CHECK(s3_list_objects(std::string(records::kCloudRoot), std::nullopt));
  return {};
}

}  // namespace bq::sync::providers::s3
