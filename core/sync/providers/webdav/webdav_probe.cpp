/*
 * Finds out what a WebDAV server can do by writing throwaway objects with fresh UUID names and
 * judging the answers. The connection probe asks for an exact read-back. The conditional-write
 * probe tries a create over an existing object, an update with the current ETag and one with the
 * stale ETag, and says true when the server refuses, accepts and refuses in that order. Once
 * writing has begun, both ask for their object's deletion whatever came of it. The second probe's
 * verdict is cached per account and looked up before a request is sent.
 */
#include "core/sync/providers/webdav/webdav_probe.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_collections.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/providers/webdav/webdav_operations.h"
#include "core/sync/providers/webdav/webdav_request.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/sync_messages.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"

namespace bq::sync::providers::webdav {
namespace {

constexpr std::string_view kInitial = R"({"phase":"initial"})";
constexpr std::string_view kUpdated = R"({"phase":"updated"})";

// Kept apart from an error so that a server without conditional PUT makes the probe answer false,
// not fail.
struct Unsupported {};
using ProbeAnswer = std::variant<WebDavResponse, Unsupported>;

// A conditional PUT of a probe body: 2xx and a plain 412 are answers; the
// statuses of a server that refuses conditional PUT are "unsupported";
// anything with Retry-After, and every other status, is an error.
Result<ProbeAnswer> conditional_probe_put(WebDavClient& client, std::string_view path,
                                          std::string_view operation, net::HttpHeader header,
                                          std::string_view body) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  std::string url = BQ_TRY(webdav_url_for_path(client.url_base(), normal, false));
  net::HttpRequest request = build_webdav_request(client, "PUT", std::move(url));
  request.headers.push_back(std::move(header));
  request.body = std::string(body);
  WebDavResponse response = BQ_TRY(webdav_request(client, std::move(request), operation));
  const uint16_t status = response.status();
  if (response.success()) return ProbeAnswer(std::move(response));
  // Tested before the status lists, so a 403 or 412 that asks for a retry stays an error; read as
  // an answer, a passing refusal would be cached as the server's lasting verdict.
  if (response.http->header("retry-after")) {
    return fail(map_webdav_error(operation, std::move(response)));
  }
  if (status == 412) return ProbeAnswer(std::move(response));
  if (status == 400 || status == 403 || status == 405 || status == 501) {
    return ProbeAnswer(Unsupported{});
  }
  return fail(map_webdav_error(operation, std::move(response)));
}

// Steps 4 to 7 of the probe on an object whose parents exist.
Result<bool> run_cas_probe(WebDavClient& client, const std::string& path) {
  const records::CloudFileBackedObjectMetadata first =
      BQ_TRY(webdav_put_object(client, path, kInitial));
  // With no ETag in the answer there is nothing to send in If-Match, so the probe ends with false.
  if (!first.etag) return false;
  // The object exists by now, so 412 is the one answer that shows the header was honoured; a 2xx
  // means it was overwritten.
  const ProbeAnswer create = BQ_TRY(
      conditional_probe_put(client, path, "cas_probe_create", {"If-None-Match", "*"}, kUpdated));
  const auto* created = std::get_if<WebDavResponse>(&create);
  if (!created || created->status() != 412) return false;
  // The refused create left the first ETag current, so this write must succeed. It also makes that
  // ETag stale for the last step.
  const ProbeAnswer update = BQ_TRY(
      conditional_probe_put(client, path, "cas_probe_update", {"If-Match", *first.etag}, kUpdated));
  const auto* updated = std::get_if<WebDavResponse>(&update);
  if (!updated || !updated->success()) return false;
  const std::optional<std::string> new_etag = updated->header_text("etag");
  // If the ETag did not change, the last write would carry a current ETag and its outcome would
  // prove nothing.
  if (!new_etag || *new_etag == *first.etag) return false;
  const ProbeAnswer stale = BQ_TRY(
      conditional_probe_put(client, path, "cas_probe_update", {"If-Match", *first.etag}, kInitial));
  const auto* refused = std::get_if<WebDavResponse>(&stale);
  return refused && refused->status() == 412;
}

}  // namespace

// Server S, root R and user U are hashed as "S|R|U", or as "S|U" when there is no root path.
std::string webdav_cas_account_key(const WebDavClient& client) {
  std::string identity = client.url_base().server_url;
  if (client.url_base().root_path) identity += "|" + *client.url_base().root_path;
  identity += "|" + client.username();
  return sha256_hex(identity);
}

Status probe_webdav_connection(WebDavClient& client) {
  BQ_CHECK(webdav_mkcol(client, records::kCloudRoot));
  const std::string uuid = new_uuid_string();
  const std::string path = "Brindlequay/.connection-probe-" + uuid + ".json";
  const std::string content = R"({"brindlequay_webdav_probe":")" + uuid + R"("})";
  // A lambda, so that a failed write or read leaves just this step and the delete below still
  // runs.
  Status probe = [&]() -> Status {
    BQ_TRY(webdav_put_object(client, path, content));
    const std::optional<std::string> back = BQ_TRY(webdav_get_bytes(client, path));
    // A server that took the probe and does not give it back is no storage
    // server, whatever its status said.
    if (!back) {
      return fail(storage::unexpected_reply_error(
          kWebDavProvider, "get", 404, "WebDAV connection probe disappeared after upload"));
    }
    if (*back != content) {
      return fail(storage::unexpected_reply_error(
          kWebDavProvider, "get", 200, "WebDAV connection probe content verification failed"));
    }
    return {};
  }();
  Status cleanup = client.delete_object(path);
  if (probe && cleanup) return {};
  if (probe)
    return fail(std::move(cleanup).error().context("WebDAV connection probe cleanup failed"));
  // When both fail, the probe's error stays the main one and the cleanup's chain is added to its
  // context as text.
  if (!cleanup) {
    return fail(std::move(probe).error().context("WebDAV connection probe cleanup also failed: " +
                                                 cleanup.error().chain()));
  }
  return probe;
}

Result<bool> probe_webdav_cas(WebDavClient& client) {
  const std::string key = webdav_cas_account_key(client);
  // A stored false is an answer too: the optional tells whether there is one, its value what it
  // was.
  if (const std::optional<bool> cached = BQ_TRY(storage::cas_capability_cache().lookup(key))) {
    return *cached;
  }
  const std::string path = "Brindlequay/v3/heads/.cas-probe-" + new_uuid_string() + ".json";
  Result<bool> answer = [&]() -> Result<bool> {
    BQ_CHECK(ensure_webdav_parent_collections(client, path));
    const bool enforced = BQ_TRY(run_cas_probe(client, path));
    // A server that does not hold conditional writes has still kept the
    // probe it took: one that kept nothing (a web page for every address)
    // is no storage server, and its answer must not be kept for the
    // account.
    if (!enforced && !BQ_TRY(client.stat(path))) {
      return fail(storage::unexpected_reply_error(
          kWebDavProvider, "propfind", 207,
          "WebDAV server did not keep the conditional-write probe"));
    }
    return enforced;
  }();
  (void)client.delete_object(path);
  // An error returns before the store, so the next call probes again, while true and false are
  // both kept.
  if (!answer) return answer;
  BQ_CHECK(storage::cas_capability_cache().store(key, *answer));
  return answer;
}

}  // namespace bq::sync::providers::webdav
