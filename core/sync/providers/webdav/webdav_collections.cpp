#include "core/sync/providers/webdav/webdav_collections.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/providers/webdav/webdav_request.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/text.h"
#include "formats/xml/tokenizer.h"

namespace bq::sync::providers::webdav {

const std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "  <D:prop>\n"
    "    <D:getetag/>\n"
    "    <D:getcontentlength/>\n"
    "    <D:getlastmodified/>\n"
    "    <D:resourcetype/>\n"
    "  </D:prop>\n"
    "</D:propfind>";

namespace {

namespace xml = formats::xml;

constexpr std::size_t kPropfindLimit = PropfindLimits{}.max_document_bytes;

// The collection that holds the root folder: every href of ours lies below
// it.
Result<std::string> root_base_url(const WebDavClient& client) {
  return webdav_url_for_root_prefix(client.url_base(), std::numeric_limits<std::size_t>::max());
}

Result<WebDavResponse> send_propfind(WebDavClient& client, std::string url, std::string_view depth,
                                     std::string_view operation) {
  net::HttpRequest request = build_webdav_request(client, "PROPFIND", std::move(url));
  request.headers.push_back({"Depth", std::string(depth), false});
  request.headers.push_back({"Content-Type", "application/xml; charset=utf-8", false});
  request.headers.push_back({"Accept", "application/xml, text/xml", false});
  request.body = std::string(kPropfindBody);
  return webdav_request(client, std::move(request), operation);
}

Result<WebDavResponse> send_mkcol(WebDavClient& client, std::string url,
                                  std::string_view operation) {
  return webdav_request(client, build_webdav_request(client, "MKCOL", std::move(url)), operation);
}

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// True at the first element named "collection" in any namespace.
Result<bool> mentions_collection(std::string_view body) {
  xml::Tokenizer reader(body);
  for (;;) {
    const xml::Event& event = reader.next();
    switch (event.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        if (ascii_lower(local_name(event.name)) == "collection") return true;
        break;
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd:
        return false;
      default:
        break;
    }
  }
}

// The body of a PROPFIND that succeeded. Every WebDAV server answers with
// a multistatus document; anything else (the web page that a network asks
// to sign in with, or a website at the address, gives for every request)
// is no WebDAV server's answer, and must not read as an empty folder.
Result<std::string> read_propfind_reply(WebDavResponse& response) {
  std::string body = BQ_TRY(read_webdav_body_text(response, kPropfindLimit));
  xml::Tokenizer reader(body);
  for (;;) {
    const xml::Event& event = reader.next();
    if (event.kind == xml::EventKind::kStartTag || event.kind == xml::EventKind::kEmptyTag) {
      if (ascii_lower(local_name(event.name)) == "multistatus") return body;
      break;
    }
    if (event.kind == xml::EventKind::kError || event.kind == xml::EventKind::kEnd) break;
  }
  return fail(webdav_unexpected_reply(
      response, fmt::format("WebDAV {} was answered HTTP {} without a multistatus document",
                            response.operation, response.status())));
}

// The pauses before a collection refused as locked (423) is looked for
// again: a server that locks a path while a request makes it (rclone's
// does) refuses a second MKCOL of the same path sent meanwhile, as two
// uploads into one new folder send, and the first is done within moments.
constexpr std::array<std::chrono::milliseconds, 3> kLockedPauses{
    std::chrono::milliseconds(50), std::chrono::milliseconds(150), std::chrono::milliseconds(400)};

// One MKCOL with the answers settled: 2xx made it; 405 (or a second 409)
// is accepted when `confirm` shows a collection, and so is 403, which
// Apache's server answers when another request made the collection between
// its own check and its attempt; 409 is sent once more, since some servers
// answer it while a parent is still being made; after a 423 the collection
// is looked for, and asked for again, after each pause of kLockedPauses.
Status make_collection(WebDavClient& client, const std::string& url, const std::string& key,
                       std::string_view operation, std::string_view retry_operation,
                       const std::function<Result<bool>()>& confirm) {
  WebDavResponse response = BQ_TRY(send_mkcol(client, url, operation));
  std::string_view answered_by = operation;
  if (response.status() == 409) {
    response = BQ_TRY(send_mkcol(client, url, retry_operation));
    answered_by = retry_operation;
  }
  for (const std::chrono::milliseconds pause : kLockedPauses) {
    if (response.status() != 423) break;
    std::this_thread::sleep_for(pause);
    if (BQ_TRY(confirm())) {
      client.remember_collection(key);
      return {};
    }
    response = BQ_TRY(send_mkcol(client, url, retry_operation));
    answered_by = retry_operation;
  }
  const uint16_t status = response.status();
  if (response.success()) {
    client.remember_collection(key);
    return {};
  }
  if (status == 403 || status == 405 || (status == 409 && answered_by == retry_operation)) {
    if (BQ_TRY(confirm())) {
      client.remember_collection(key);
      return {};
    }
  }
  return fail(map_webdav_error(answered_by, std::move(response)));
}

}  // namespace

Status webdav_mkcol(WebDavClient& client, std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const std::string cloud_key = "cloud:" + normal;
  if (client.collection_known(cloud_key)) return {};
  const std::optional<std::string>& root = client.url_base().root_path;
  if (root) {
    std::string prefix;
    size_t count = 0;
    std::string_view rest = *root;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (segment.empty()) continue;
      ++count;
      if (!prefix.empty()) prefix += '/';
      prefix += segment;
      const std::string key = "root:" + prefix;
      if (client.collection_known(key)) continue;
      const std::string url = BQ_TRY(webdav_url_for_root_prefix(client.url_base(), count));
      BQ_CHECK(make_collection(client, url, key, "mkcol_root", "mkcol_root_retry",
                               [&] { return is_webdav_root_prefix_collection(client, count); }));
    }
  }
  const std::string url = BQ_TRY(webdav_url_for_path(client.url_base(), normal, true));
  return make_collection(client, url, cloud_key, "mkcol", "mkcol_retry",
                         [&] { return is_webdav_collection(client, normal); });
}

Status ensure_webdav_parent_collections(WebDavClient& client, std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  for (size_t slash = normal.find('/'); slash != std::string::npos;
       slash = normal.find('/', slash + 1)) {
    BQ_CHECK(webdav_mkcol(client, std::string_view(normal).substr(0, slash)));
  }
  return {};
}

void remember_webdav_parent_collections(WebDavClient& client, std::string_view path) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    client.remember_collection("cloud:" + std::string(path.substr(0, slash)));
  }
}

Result<bool> is_webdav_collection(WebDavClient& client, std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const std::string url = BQ_TRY(webdav_url_for_path(client.url_base(), normal, true));
  WebDavResponse response = BQ_TRY(send_propfind(client, url, "0", "propfind_directory"));
  if (response.status() == 404) return false;
  if (!response.success()) return fail(map_webdav_error("propfind_directory", std::move(response)));
  const std::string body = BQ_TRY(read_propfind_reply(response));
  const std::string base = BQ_TRY(root_base_url(client));
  const std::vector<WebDavPropfindEntry> entries =
      BQ_TRY(parse_propfind_multistatus(body, {}, base));
  for (const WebDavPropfindEntry& entry : entries) {
    if (entry.path == normal && entry.is_collection) return true;
  }
  return false;
}

Result<bool> is_webdav_root_prefix_collection(WebDavClient& client, std::size_t count) {
  const std::string url = BQ_TRY(webdav_url_for_root_prefix(client.url_base(), count));
  WebDavResponse response = BQ_TRY(send_propfind(client, url, "0", "propfind_root"));
  if (response.status() == 404) return false;
  if (!response.success()) return fail(map_webdav_error("propfind_root", std::move(response)));
  const std::string body = BQ_TRY(read_propfind_reply(response));
  return mentions_collection(body);
}

Result<std::vector<WebDavPropfindEntry>> webdav_propfind(WebDavClient& client,
                                                         std::string_view path,
                                                         std::string_view depth) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const std::string url = BQ_TRY(webdav_url_for_path(client.url_base(), normal, depth != "0"));
  WebDavResponse response = BQ_TRY(send_propfind(client, url, depth, "propfind"));
  if (response.status() == 404) return std::vector<WebDavPropfindEntry>{};
  if (!response.success()) return fail(map_webdav_error("propfind", std::move(response)));
  const std::string body = BQ_TRY(read_propfind_reply(response));
  const std::string base = BQ_TRY(root_base_url(client));
  std::vector<WebDavPropfindEntry> entries = BQ_TRY(parse_propfind_multistatus(body, {}, base));
  // What a listing shows exists: its collections, and the folders above
  // every entry, need no MKCOL before a later upload below them.
  for (const WebDavPropfindEntry& entry : entries) {
    if (entry.is_collection) client.remember_collection("cloud:" + entry.path);
    remember_webdav_parent_collections(client, entry.path);
  }
  return entries;
}

Result<std::vector<records::CloudFileBackedObjectMetadata>> list_webdav_tree(
    WebDavClient& client, const std::string& path, std::set<std::string>& visited) {
  std::vector<records::CloudFileBackedObjectMetadata> out;
  if (!visited.insert(path).second) return out;
  const std::vector<WebDavPropfindEntry> entries = BQ_TRY(webdav_propfind(client, path, "1"));
  for (const WebDavPropfindEntry& entry : entries) {
    if (entry.path == path && entry.is_collection) continue;
    if (entry.is_collection) {
      std::vector<records::CloudFileBackedObjectMetadata> below =
          BQ_TRY(list_webdav_tree(client, entry.path, visited));
      for (auto& item : below) out.push_back(std::move(item));
    } else {
      out.push_back(entry.metadata);
    }
  }
  return out;
}

}  // namespace bq::sync::providers::webdav
