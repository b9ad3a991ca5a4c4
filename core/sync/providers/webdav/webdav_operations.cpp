// The 22 storage operations of the WebDAV provider and the helpers they
// share with the probes.
#include "core/sync/providers/webdav/webdav_operations.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_collections.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/providers/webdav/webdav_probe.h"
#include "core/sync/providers/webdav/webdav_request.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/sync/storage/storage_files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::providers::webdav {

using records::CloudFileBackedObjectMetadata;
using storage::ConditionalGet;
using storage::ConditionalGetState;

namespace {

// File uploads get five minutes per request in send_put; other bodies keep whatever timeout
// build_webdav_request gave them.
constexpr std::chrono::seconds kFileUploadTimeout{300};

// A checked remote path and its request URL.
struct Target {
  // The normalised form from build_cloud_path; metadata, folder handling and error messages use
  // this rather than the path the caller passed.
  std::string path;
  std::string url;
};

// Fails on a path that build_cloud_path rejects, so an operation that starts here sends nothing
// for a bad path. The URL is built from the normalised path, which keeps the two fields naming the
// same object.
Result<Target> object_target(const WebDavClient& client, std::string_view path) {
  std::string normal = BQ_TRY(records::build_cloud_path(path));
  std::string url = BQ_TRY(webdav_url_for_path(client.url_base(), normal, false));
  return Target{std::move(normal), std::move(url)};
}

// Both the early stat and a 412 reply in conditional_put end here, so a caller sees one kind of
// conflict error whichever of them noticed it.
Error precondition_failed(const std::string& path) {
  return domain::to_error(domain::file_backed::PreconditionFailed{path});
}

std::optional<std::string> response_etag(const WebDavResponse& response) {
  return storage::parse_etag_header(response.http->headers());
}

// An HTTP failure status comes back as an ordinary response, not as an error: callers look for
// 404, 409 or 412 themselves before mapping the rest.
Result<WebDavResponse> send_put(WebDavClient& client, const std::string& url, net::HttpBody body,
                                std::string_view operation,
                                std::optional<net::HttpHeader> precondition = std::nullopt) {
  net::HttpRequest request = build_webdav_request(client, "PUT", url);
  // The body's type has to be looked at before the body is moved into the request below.
  if (std::holds_alternative<net::HttpFileBody>(body)) request.timeout = kFileUploadTimeout;
  if (precondition) request.headers.push_back(std::move(*precondition));
  request.body = std::move(body);
  return webdav_request(client, std::move(request), operation);
}

// The optional header carries the If-None-Match of a conditional read; without it this is a plain
// GET. Callers handle 404 and 304 themselves.
Result<WebDavResponse> send_get(WebDavClient& client, const std::string& url,
                                std::optional<net::HttpHeader> header = std::nullopt) {
  net::HttpRequest request = build_webdav_request(client, "GET", url);
  if (header) request.headers.push_back(std::move(*header));
  return webdav_request(client, std::move(request), "get");
}

// An ETag means "replace exactly this version" and is sent back as it was received. No ETag means
// "create only": If-None-Match with * makes the server refuse when anything exists at the URL.
net::HttpHeader write_precondition(const std::optional<std::string>& expected_etag) {
  if (expected_etag) return {"If-Match", *expected_etag, false};
  return {"If-None-Match", "*", false};
}

// Lets an expected hash with capitals or surrounding whitespace compare equal: " AB12 " becomes
// "ab12". Only the expected side goes through this; computed hashes are compared as they are.
std::string normalised_hash(std::string_view hash) {
  return ascii_lower(trim_unicode_whitespace(hash));
}

// Checks of a local upload source before anything is sent; its size.
Result<int64_t> check_upload_file(const std::filesystem::path& local, int64_t expected_size,
                                  std::string_view expected_sha256, bool compare_negative_size) {
  // The error_code overloads report filesystem trouble through Result instead of throwing. status
  // follows symbolic links, so a link to a regular file is accepted.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(local, ec);
  if (ec) return fail(Error::from_error_code(ec).context("read upload source " + local.string()));
  if (!std::filesystem::is_regular_file(status)) {
    return fail("WebDAV upload source is not a file: " + local.string());
  }
  const uintmax_t size = std::filesystem::file_size(local, ec);
  if (ec) return fail(Error::from_error_code(ec).context("read upload source " + local.string()));
  // Sizes are int64_t throughout the metadata, so a larger value must be refused before the cast
  // below.
  if (size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    return fail("WebDAV upload source is too large");
  }
  const auto actual = static_cast<int64_t>(size);
  // A negative expected size means "unknown" only when compare_negative_size is false. With
  // expected -1 and a 10-byte file, put_file_conditional goes on and uses 10, while put_file
  // passes true and fails with a mismatch.
  if ((compare_negative_size || expected_size >= 0) && actual != expected_size) {
    return fail(fmt::format("WebDAV upload source size mismatch for {}: expected {}, got {}",
                            local.string(), expected_size, actual));
  }
  // An empty expected hash means the caller has none to check.
  const std::string expected = normalised_hash(expected_sha256);
  // Hashing reads the whole file, so it comes last, after the cheap type and size checks have
  // passed.
  if (!expected.empty()) {
    const std::string computed = BQ_TRY(sha256_file(local));
    if (computed != expected) {
      return fail(fmt::format("WebDAV upload source sha256 mismatch for {}: expected {}, got {}",
                              local.string(), expected, computed));
    }
  }
  return actual;
}

// The size must come from check_upload_file, which never returns a negative number; the cast to
// unsigned relies on that.
net::HttpBody file_body(const std::filesystem::path& local, int64_t size) {
  return net::HttpFileBody{local, static_cast<uint64_t>(size)};
}

// The body of a document read whole. The documents of the sync are JSON
// and pictures, which no server serves as a web page: a page (a network's
// sign-in page, a website at the address) is no WebDAV server's answer.
Result<std::string> read_document_body(WebDavResponse& response) {
  const bool web_page = storage::is_web_page_media_type(response.http->header("content-type"));
  std::string body = BQ_TRY(read_webdav_body_bytes(response, kWebDavDocumentReadLimit));
  const std::string_view start = trim_unicode_whitespace(body);
  // Both signs are needed. JSON sent with a web page's content type still passes because it does
  // not start with '<', and a document starting with '<' passes when its type is not a web page.
  // Leading whitespace is skipped before the test.
  if (web_page && start.starts_with('<')) {
    return fail(webdav_unexpected_reply(
        response,
        fmt::format("WebDAV GET was answered HTTP {} with a web page", response.status())));
  }
  return body;
}

// The body streamed into a staged file beside `local`, renamed onto it
// when complete; nothing reaches `local` otherwise. A chunked body is held
// to no length but `announced_size`.
Result<storage::StagedFile> download_body_to_file(WebDavResponse& response,
                                                  const std::filesystem::path& local,
                                                  int64_t announced_size) {
  // The staged file is created only here, after the callers have dealt with 404 and other
  // failures, so those replies never touch the disk.
  storage::StagedFileWriter writer = BQ_TRY(storage::StagedFileWriter::create(local));
  BQ_CHECK(read_webdav_body(response, [&](std::string_view chunk) -> Status {
    // The total including the new chunk is checked before the chunk is written. With 900 bytes
    // staged and 200 arriving, 1100 is tested against the announced size, so an oversized body
    // stops before the excess reaches the file.
    BQ_CHECK(storage::check_announced_size(writer.size_bytes() + static_cast<int64_t>(chunk.size()),
                                           announced_size, kWebDavProvider, response.status()));
    return writer.write(chunk);
  }));
  // Reached only when the whole body was read without an error. The returned StagedFile carries
  // the size and hash that callers report.
  return writer.commit();
}

// Slots 3 and 4: the bytes go to `local` when one is given.
Result<ConditionalGet> conditional_get(WebDavClient& client, std::string_view path,
                                       const CloudFileBackedObjectMetadata& known,
                                       const std::filesystem::path* local) {
  const Target target = BQ_TRY(object_target(client, path));
  std::optional<net::HttpHeader> header;
  // With a known ETag the server does the comparison in the GET itself. Without one, a stat comes
  // first and the decision is made here from its metadata.
  if (known.etag) {
    header = net::HttpHeader{"If-None-Match", *known.etag, false};
  } else {
    const std::optional<CloudFileBackedObjectMetadata> stored = BQ_TRY(client.stat(target.path));
    // A default ConditionalGet is the answer for an absent object, the same one a 404 to the GET
    // gives below.
    if (!stored) return ConditionalGet{};
    // Without ETags on either side, equal path, size and modification time count as unchanged, and
    // both times must be present. If the server now offers an ETag, or a time is missing, the
    // object is downloaded in full.
    if (!stored->etag && stored->path == known.path && stored->size_bytes == known.size_bytes &&
        stored->updated_at && known.updated_at && *stored->updated_at == *known.updated_at) {
      return ConditionalGet{ConditionalGetState::NotModified, *stored, {}};
    }
  }
  WebDavResponse response = BQ_TRY(send_get(client, target.url, std::move(header)));
  if (response.status() == 404) return ConditionalGet{};
  // A 304 has no body, so the caller's own metadata is handed back as still current.
  if (response.status() == 304) return ConditionalGet{ConditionalGetState::NotModified, known, {}};
  if (!response.success()) return fail(map_webdav_error("get", std::move(response)));
  ConditionalGet changed{ConditionalGetState::Changed, {}, {}};
  changed.metadata.path = target.path;
  changed.metadata.etag = response_etag(response);
  if (!changed.metadata.etag) changed.metadata.etag = known.etag;
  // With a local file the content goes only there and changed.bytes stays empty; otherwise it is
  // held in memory under the document limit. Either way the size is what was actually received,
  // not a header value.
  if (local) {
    changed.metadata.size_bytes =
        BQ_TRY(download_body_to_file(response, *local, storage::kSizeUnknown)).size_bytes;
  } else {
    changed.bytes = BQ_TRY(read_document_body(response));
    changed.metadata.size_bytes = static_cast<int64_t>(changed.bytes.size());
  }
  return changed;
}

// Fails for a path outside kTempFolder. This keeps promote_temp from moving or deleting an object
// elsewhere when it is handed a wrong source.
Result<std::string> checked_temp_path(std::string_view temp_path) {
  return records::cloud_path_under_root(temp_path, kTempFolder);
}

// Slots 8 and 13 after their own checks: parents, the create-only stat,
// then the conditional PUT.
Result<CloudFileBackedObjectMetadata> conditional_put(
    WebDavClient& client, const Target& target, net::HttpBody body, int64_t size,
    std::string_view operation, const std::optional<std::string>& expected_etag) {
  // Folders come first because this path has no retry: unlike webdav_put_object, a 404 or 409 to
  // the PUT is returned as an error.
  BQ_CHECK(ensure_webdav_parent_collections(client, target.path));
  if (!expected_etag) {
    // The server's If-None-Match alone decides a race with another writer;
    // this only spares the upload when the object is plainly there.
    if (BQ_TRY(client.stat(target.path))) return fail(precondition_failed(target.path));
  }
  WebDavResponse response = BQ_TRY(
      send_put(client, target.url, std::move(body), operation, write_precondition(expected_etag)));
  // 412 must be caught before the general mapping, so that losing a race is reported as a conflict
  // rather than as a plain request failure.
  if (response.status() == 412) return fail(precondition_failed(target.path));
  if (!response.success()) return fail(map_webdav_error(operation, std::move(response)));
  remember_webdav_parent_collections(client, target.path);
  // The ETag is empty when the reply has none, and the modification time is left empty; a caller
  // that needs it has to stat the object.
  return CloudFileBackedObjectMetadata{target.path, response_etag(response), size, std::nullopt};
}

// A written object proves the folders above it: later writes there need no
// MKCOL.
Result<CloudFileBackedObjectMetadata> written(WebDavClient& client, const Target& target,
                                              WebDavResponse&& response, int64_t size,
                                              std::string_view operation) {
  // The response is taken by rvalue because the error mapping consumes it; nothing below may use
  // it after a failure.
  if (!response.success()) return fail(map_webdav_error(operation, std::move(response)));
  remember_webdav_parent_collections(client, target.path);
  return CloudFileBackedObjectMetadata{target.path, response_etag(response), size, std::nullopt};
}

// Servers differ in how they refuse a PUT into a folder that does not exist, so 404 counts as well
// as 409.
bool missing_folder(const WebDavResponse& response) {
  return response.status() == 404 || response.status() == 409;
}

}  // namespace

// Tries the PUT first, which costs one request when the folders exist. The first write into a new
// folder costs a refused PUT, the folder creation and a second PUT. There is one retry only; a
// second refusal becomes an error in written.
Result<CloudFileBackedObjectMetadata> webdav_put_object(WebDavClient& client, std::string_view path,
                                                        std::string_view bytes) {
  const Target target = BQ_TRY(object_target(client, path));
  WebDavResponse response = BQ_TRY(send_put(client, target.url, std::string(bytes), "put"));
  if (missing_folder(response)) {
    BQ_CHECK(ensure_webdav_parent_collections(client, target.path));
    // The bytes are copied for each attempt, since sending moves the body into the request.
    response = BQ_TRY(send_put(client, target.url, std::string(bytes), "put"));
  }
  return written(client, target, std::move(response), static_cast<int64_t>(bytes.size()), "put");
}

// Creates folders before sending, so one PUT is enough and there is no retry. The write is
// unconditional and replaces what is at the path; the copy fallback of promote_temp uses it.
Result<CloudFileBackedObjectMetadata> webdav_put_after_parents(WebDavClient& client,
                                                               std::string_view path,
                                                               std::string_view bytes) {
  const Target target = BQ_TRY(object_target(client, path));
  BQ_CHECK(ensure_webdav_parent_collections(client, target.path));
  WebDavResponse response = BQ_TRY(send_put(client, target.url, std::string(bytes), "put"));
  return written(client, target, std::move(response), static_cast<int64_t>(bytes.size()), "put");
}

Result<std::optional<std::string>> webdav_get_bytes(WebDavClient& client, std::string_view path) {
  const Target target = BQ_TRY(object_target(client, path));
  WebDavResponse response = BQ_TRY(send_get(client, target.url));
  // An absent object is an empty optional, not an error. An object that exists but has no content
  // gives an empty string, so callers can tell the two apart.
  if (response.status() == 404) return std::nullopt;
  if (!response.success()) return fail(map_webdav_error("get", std::move(response)));
  return BQ_TRY(read_document_body(response));
}

Result<bool> WebDavClient::probe_conditional_writes() { return probe_webdav_cas(*this); }

Result<std::optional<storage::StoredObject>> WebDavClient::get(const std::string& path) {
  const Target target = BQ_TRY(object_target(*this, path));
  WebDavResponse response = BQ_TRY(send_get(*this, target.url));
  if (response.status() == 404) return std::nullopt;
  if (!response.success()) return fail(map_webdav_error("get", std::move(response)));
  storage::StoredObject object;
  object.metadata.path = target.path;
  object.metadata.etag = response_etag(response);
  object.bytes = BQ_TRY(read_document_body(response));
  // The size is counted from the received bytes, so it matches the content being returned.
  object.metadata.size_bytes = static_cast<int64_t>(object.bytes.size());
  return object;
}

// A missing object returns before anything is staged, leaving an existing local file as it was.
// The hash describes the bytes received; comparing it with an expected one is left to the caller.
Result<std::optional<storage::DownloadedObject>> WebDavClient::get_to_file(
    const std::string& path, const std::filesystem::path& local, int64_t announced_size) {
  const Target target = BQ_TRY(object_target(*this, path));
  WebDavResponse response = BQ_TRY(send_get(*this, target.url));
  if (response.status() == 404) return std::nullopt;
  if (!response.success()) return fail(map_webdav_error("get", std::move(response)));
  const storage::StagedFile written =
      BQ_TRY(download_body_to_file(response, local, announced_size));
  return storage::DownloadedObject{
      {target.path, response_etag(response), written.size_bytes, std::nullopt}, written.sha256};
}

Result<ConditionalGet> WebDavClient::get_if_changed(const std::string& path,
                                                    const CloudFileBackedObjectMetadata& known) {
  return conditional_get(*this, path, known, nullptr);
}

Result<ConditionalGet> WebDavClient::get_to_file_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path& local) {
  return conditional_get(*this, path, known, &local);
}

Status WebDavClient::put_temp(const std::string& temp_path, std::string_view bytes) {
  const std::string checked = BQ_TRY(checked_temp_path(temp_path));
  // Without an expected ETag the write is create-only, so a temp path already in use fails with
  // the precondition error. The returned metadata is not needed and is dropped.
  BQ_TRY(put_conditional(checked, bytes, std::nullopt));
  return {};
}

Status WebDavClient::put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                                   int64_t expected_size, std::string_view expected_sha256) {
  const std::string checked = BQ_TRY(checked_temp_path(temp_path));
  // Also create-only. A negative expected size or an empty hash skips that check, following the
  // rules of put_file_conditional.
  BQ_TRY(put_file_conditional(checked, local, expected_size, expected_sha256, std::nullopt));
  return {};
}

// Puts a finished temp object in its final place, by MOVE where the server allows it and by copy
// otherwise. Both ways replace an existing target, and both return metadata for the final path.
Result<CloudFileBackedObjectMetadata> WebDavClient::promote_temp(const std::string& temp_path,
                                                                 const std::string& path) {
  const std::string source_path = BQ_TRY(checked_temp_path(temp_path));
  const Target source = BQ_TRY(object_target(*this, source_path));
  const Target target = BQ_TRY(object_target(*this, path));
  // A MOVE does not create missing folders at its destination, so they must exist before the
  // request.
  BQ_CHECK(ensure_webdav_parent_collections(*this, target.path));
  net::HttpRequest request = build_webdav_request(*this, "MOVE", source.url);
  request.headers.push_back({"Destination", target.url, false});
  request.headers.push_back({"Overwrite", "T", false});
  WebDavResponse response = BQ_TRY(webdav_request(*this, std::move(request), "move"));
  const uint16_t status = response.status();
  if (response.success()) {
    // The stat confirms that the object really is at its new path, and supplies its metadata from
    // there. A success status with nothing at the target is an error.
    const std::optional<CloudFileBackedObjectMetadata> moved = BQ_TRY(stat(target.path));
    if (!moved) return fail("WebDAV moved object missing: " + target.path);
    (void)delete_object(source.path);
    return *moved;
  }
  // Only these refusals lead to a copy. Others, such as 404 or 500, are returned as errors below.
  if (status == 400 || status == 403 || status == 405 || status == 409 || status == 412 ||
      status == 501) {
    // The server does not move this way: copy and delete instead.
    const std::optional<std::string> bytes = BQ_TRY(webdav_get_bytes(*this, source.path));
    if (!bytes) return fail("WebDAV temp object not found: " + source.path);
    CloudFileBackedObjectMetadata copied =
        BQ_TRY(webdav_put_after_parents(*this, target.path, *bytes));
    (void)delete_object(source.path);
    return copied;
  }
  return fail(map_webdav_error("move", std::move(response)));
}

Result<CloudFileBackedObjectMetadata> WebDavClient::put_conditional(
    const std::string& path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  const Target target = BQ_TRY(object_target(*this, path));
  return conditional_put(*this, target, std::string(bytes), static_cast<int64_t>(bytes.size()),
                         "put_conditional", expected_etag);
}

Result<CloudFileBackedObjectMetadata> WebDavClient::put_immutable(const std::string& path,
                                                                  std::string_view bytes) {
  return webdav_put_object(*this, path, bytes);
}

// The hash is compared before any request, so mismatching bytes never leave the machine. An empty
// expected hash is a mismatch here, unlike in check_upload_file, where it skips the check.
Result<CloudFileBackedObjectMetadata> WebDavClient::put_content_addressed(
    const std::string& path, std::string_view bytes, std::string_view expected_sha256) {
  const std::string computed = sha256_hex(bytes);
  if (computed != normalised_hash(expected_sha256)) {
    return fail(
        fmt::format("WebDAV content-addressed object hash mismatch for {}: expected {}, "
                    "got {}",
                    path, expected_sha256, computed));
  }
  return webdav_put_object(*this, path, bytes);
}

Result<CloudFileBackedObjectMetadata> WebDavClient::put_file(const std::string& path,
                                                             const std::filesystem::path& local,
                                                             int64_t expected_size,
                                                             std::string_view expected_sha256) {
  const Target target = BQ_TRY(object_target(*this, path));
  const int64_t size = BQ_TRY(check_upload_file(local, expected_size, expected_sha256, true));
  // A file goes once its folders are known to be there. A server refuses a
  // body into a missing folder (409) as soon as the head has come, closes
  // the connection and leaves the rest unread; a client still sending a
  // large body may then meet the reset instead of the refusal, and the
  // upload fails as a network failure instead of making the folder.
  BQ_CHECK(ensure_webdav_parent_collections(*this, target.path));
  WebDavResponse response = BQ_TRY(send_put(*this, target.url, file_body(local, size), "put_file"));
  // expected_size equals the real size at this point, because the check above was asked to compare
  // negative values too.
  return written(*this, target, std::move(response), expected_size, "put_file");
}

Result<CloudFileBackedObjectMetadata> WebDavClient::update_head(
    const std::string& path, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  // Without expected metadata, or when that metadata has no ETag, this becomes a create-only write
  // that fails if the head exists.
  return put_conditional(path, bytes, expected ? expected->etag : std::nullopt);
}

Result<CloudFileBackedObjectMetadata> WebDavClient::put_file_conditional(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256, const std::optional<std::string>& expected_etag) {
  const Target target = BQ_TRY(object_target(*this, path));
  const int64_t size = BQ_TRY(check_upload_file(local, expected_size, expected_sha256, false));
  // The measured size is passed on, not the expected one, which may be negative for unknown.
  return conditional_put(*this, target, file_body(local, size), size, "put_file_conditional",
                         expected_etag);
}

Status WebDavClient::delete_object(const std::string& path) {
  const Target target = BQ_TRY(object_target(*this, path));
  WebDavResponse response =
      BQ_TRY(webdav_request(*this, build_webdav_request(*this, "DELETE", target.url), "delete"));
  // Deleting an object that is already gone succeeds, so repeating a delete does no harm;
  // promote_temp depends on this.
  if (response.success() || response.status() == 404) return {};
  return fail(map_webdav_error("delete", std::move(response)));
}

Result<storage::ConditionalDeleteOutcome> WebDavClient::delete_conditional(
    const std::string& path, const CloudFileBackedObjectMetadata& expected) {
  const Target target = BQ_TRY(object_target(*this, path));
  // Without an ETag there is nothing to put in If-Match. No request is sent, and the caller learns
  // that the condition could not be applied.
  if (!expected.etag) return storage::ConditionalDeleteOutcome::Unsupported;
  net::HttpRequest request = build_webdav_request(*this, "DELETE", target.url);
  request.headers.push_back({"If-Match", *expected.etag, false});
  WebDavResponse response = BQ_TRY(webdav_request(*this, std::move(request), "delete_conditional"));
  // A 404 counts as Deleted, because the object is gone either way. Only a 412 says that another
  // version is stored.
  if (response.success() || response.status() == 404) {
    return storage::ConditionalDeleteOutcome::Deleted;
  }
  if (response.status() == 412) return storage::ConditionalDeleteOutcome::PreconditionFailed;
  return fail(map_webdav_error("delete_conditional", std::move(response)));
}

Status WebDavClient::ensure_collection(const std::string& path) {
  return webdav_mkcol(*this, path);
}

Result<std::vector<CloudFileBackedObjectMetadata>> WebDavClient::list_all(
    const std::string& prefix) {
  const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
  // Starts empty for each listing, so one call's folders do not affect the next.
  std::set<std::string> visited;
  return list_webdav_tree(*this, normal, visited);
}

Result<records::ListingPage> WebDavClient::list_page(const std::string& prefix,
                                                     const std::optional<std::string>& cursor) {
  records::ListingPage page;
  // The first call returns the whole tree as a single page. A call with a cursor therefore has
  // nothing left to give and returns an empty page without a request.
  if (cursor) return page;
  page.entries = BQ_TRY(list_all(prefix));
  return page;
}

// This provider addresses objects by path alone, so there is no separate id to report.
Result<std::optional<std::string>> WebDavClient::provider_object_id(const std::string&) {
  return std::nullopt;
}

Result<std::vector<CloudFileBackedObjectMetadata>> WebDavClient::list_children(
    const std::string& prefix) {
  const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
  // The slash keeps siblings with a similar name out: for "a/b", the entry "a/b/x.json" matches
  // but "a/bc" does not.
  const std::string folder = normal + "/";
  const std::vector<WebDavPropfindEntry> entries = BQ_TRY(webdav_propfind(*this, normal, "1"));
  std::vector<CloudFileBackedObjectMetadata> out;
  for (const WebDavPropfindEntry& entry : entries) {
    if (entry.is_collection || !entry.metadata.path.starts_with(folder)) continue;
    const std::string_view rest = std::string_view(entry.metadata.path).substr(folder.size());
    // Keeps direct children only, even if the server answers with deeper entries. Under "a/b",
    // "x.json" is kept while "c/y.json" is dropped for its slash.
    if (!rest.empty() && rest.find('/') == std::string_view::npos) out.push_back(entry.metadata);
  }
  return out;
}

Result<std::optional<CloudFileBackedObjectMetadata>> WebDavClient::stat(const std::string& path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const std::vector<WebDavPropfindEntry> entries = BQ_TRY(webdav_propfind(*this, normal, "0"));
  for (const WebDavPropfindEntry& entry : entries) {
    // The path is compared because a reply may hold other entries. A folder at the path does not
    // count as an object, so the result is then empty, as it is when no entry matches.
    if (entry.path == normal && !entry.is_collection) return entry.metadata;
  }
  return std::nullopt;
}

}  // namespace bq::sync::providers::webdav
