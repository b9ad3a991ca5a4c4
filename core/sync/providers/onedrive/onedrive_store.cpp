// The storage operations of the OneDrive store, in slot order, on the Graph
// request layer. Items are addressed by path below the app folder; the
// entity tags Graph returns are what the conditional requests send back.
#include "core/sync/providers/onedrive/onedrive_store.h"

#include <fmt/format.h>

#include <utility>

#include "core/net/url_host.h"
#include "core/sync/providers/drive_common/answer_limits.h"
#include "core/sync/providers/drive_common/paged_listing.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/sync/storage/storage_files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::providers::onedrive {

namespace {

using records::CloudFileBackedObjectMetadata;
using records::ListingPage;
using storage::ConditionalDeleteOutcome;
using storage::ConditionalGet;
using storage::ConditionalGetState;
using storage::StoredObject;

// The folder that put_temp and put_temp_file are confined to; both pass it to
// cloud_path_under_root before anything is sent.
constexpr std::string_view kTempFolder = "Brindlequay/tmp";

// The stored object did not meet the condition sent with the request. It is a domain error and not
// a store_error record, so a lost write race can be told apart from an HTTP failure.
Error precondition_failed(const std::string& path) {
  return domain::to_error(domain::file_backed::PreconditionFailed{path});
}

// Used when a PUT that expects no existing object gets a 404. The missing target cannot be the
// cause there, so the folder above it is.
Error parent_missing(const std::string& path) {
  return domain::to_error(domain::file_backed::ParentCollectionMissing{path});
}

// A 304 is not a success here, so read_content has to handle it before it asks this.
bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// Every operation follows one route: normalise the path, build the item URL, go through send, then
// map the status. The statuses that carry meaning for an operation, such as 404, 409 or 412, are
// tested first, and what is left outside 200 to 299 becomes a store_error. Bodies are held whole
// in memory in both directions, also by the methods that work on files.
class OneDriveStore final : public storage::FileBackedStorageProvider {
 public:
  explicit OneDriveStore(GraphContext context) : context_(std::move(context)) {}

  // A fixed answer; no request is made.
  Result<bool> probe_conditional_writes() override { return true; }

  // Sends no If-None-Match, so the answer is either NotFound, returned as an empty optional, or
  // the whole object.
  Result<std::optional<StoredObject>> get(const std::string& path) override {
    ConditionalGet read = BQ_TRY(read_content(path, std::nullopt));
    if (read.state == ConditionalGetState::NotFound) return std::nullopt;
    return StoredObject{std::move(read.metadata), std::move(read.bytes)};
  }

  // Downloads into memory first and writes the file last. A missing object or a size that differs
  // from the announced one therefore returns before the local file is touched.
  Result<std::optional<storage::DownloadedObject>> get_to_file(const std::string& path,
                                                               const std::filesystem::path& local,
                                                               int64_t announced_size) override {
    auto object = BQ_TRY(get(path));
    if (!object) return std::nullopt;
    // The body was read whole, within the bound of every document.
    BQ_CHECK(storage::check_announced_size(static_cast<int64_t>(object->bytes.size()),
                                           announced_size, "onedrive", 200));
    const storage::StagedFile written = BQ_TRY(write_download(local, object->bytes));
    return storage::DownloadedObject{std::move(object->metadata), written.sha256};
  }

  Result<ConditionalGet> get_if_changed(const std::string& path,
                                        const CloudFileBackedObjectMetadata& known) override {
    ConditionalGet read = BQ_TRY(read_content(path, known.etag));
    if (read.state == ConditionalGetState::NotModified) {
      // A 304 brings no content and read_content leaves the metadata empty for it, so the caller's
      // own record is handed back as the current one.
      read.metadata = known;
    } else if (read.state == ConditionalGetState::Changed && !read.metadata.etag) {
      read.metadata.etag = known.etag;
    }
    return read;
  }

  Result<ConditionalGet> get_to_file_if_changed(const std::string& path,
                                                const CloudFileBackedObjectMetadata& known,
                                                const std::filesystem::path& local) override {
    ConditionalGet read = BQ_TRY(get_if_changed(path, known));
    // For NotFound and NotModified the local file stays as it is.
    if (read.state != ConditionalGetState::Changed) return read;
    BQ_CHECK(write_download(local, read.bytes));
    // The content is in the file now, so it is not returned a second time. The caller learns from
    // the state Changed, not from the bytes, that there is new content.
    read.bytes.clear();
    return read;
  }

  // Sends no condition, so a second call for the same temp path is not refused because of the
  // first.
  Status put_temp(const std::string& temp_path, std::string_view bytes) override {
    const std::string path = BQ_TRY(records::cloud_path_under_root(temp_path, kTempFolder));
    GraphResponse response = BQ_TRY(put_content(path, bytes, {}));
    if (!is_success(response.response->status()))
      return fail(store_error(response, "write_object"));
    return {};
  }

  Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                       int64_t expected_size, std::string_view expected_sha256) override {
    const std::string path = BQ_TRY(records::cloud_path_under_root(temp_path, kTempFolder));
    const std::string bytes =
        BQ_TRY(storage::check_upload_source(local, expected_size, expected_sha256));
    // Unlike put_temp, this is a create-only write: an object already at the temp path ends in a
    // precondition error.
    BQ_CHECK(put_conditional(path, bytes, std::nullopt));
    return {};
  }

  // Copies by reading the temp object and uploading its bytes again under the final path, so the
  // content crosses the network twice.
  Result<CloudFileBackedObjectMetadata> promote_temp(const std::string& temp_path,
                                                     const std::string& path) override {
    auto temp = BQ_TRY(get(temp_path));
    if (!temp) return fail(fmt::format("OneDrive temp object not found: {}", temp_path));
    // No expected tag means create only: an object already at the final path makes this fail. The
    // temp object is then still there, because it is deleted only after this write has succeeded.
    CloudFileBackedObjectMetadata written =
        BQ_TRY(put_conditional(path, temp->bytes, std::nullopt));
    // The final object is in place; a temp object left behind is harmless.
    (void)delete_object(temp_path);
    return written;
  }

  // Writes only if the remote state is the one the caller expects. With a tag, the object must
  // still carry that tag; without one, nothing may exist at the path. The comparison is made by
  // Graph as part of the PUT, so no other writer can slip in between a check and the write.
  Result<CloudFileBackedObjectMetadata> put_conditional(
      const std::string& raw_path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    std::vector<net::HttpHeader> condition;
    if (expected_etag) {
      condition.push_back({"If-Match", *expected_etag});
    } else {
      // "*" matches whatever version exists, so the PUT goes through only when there is none.
      condition.push_back({"If-None-Match", "*"});
    }
    GraphResponse response = BQ_TRY(put_content(path, bytes, std::move(condition)));
    const uint16_t status = response.response->status();
    if (status == 412) return fail(precondition_failed(path));
    // A 404 has two meanings. If a tag was expected, the object it belonged to is gone, which is a
    // failed precondition. If none was expected, the object was meant to be absent, so its parent
    // folder is what is missing.
    if (status == 404)
      return fail(expected_etag ? precondition_failed(path) : parent_missing(path));
    if (!is_success(status)) return fail(store_error(response, "write_object"));
    return written_metadata(path, response);
  }

  // Sends no condition, so an existing object at the path is not detected. The caller has to
  // choose paths whose content does not vary, as put_content_addressed does by checking the hash
  // first.
  Result<CloudFileBackedObjectMetadata> put_immutable(const std::string& raw_path,
                                                      std::string_view bytes) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    GraphResponse response = BQ_TRY(put_content(path, bytes, {}));
    const uint16_t status = response.response->status();
    if (status == 404) return fail(parent_missing(path));
    if (!is_success(status)) return fail(store_error(response, "write_object"));
    return written_metadata(path, response);
  }

  Result<CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) override {
    // Hashed before the upload, so bytes that do not match their announced hash are never sent.
    // The expected hash may be in upper case; an empty one never matches.
    const std::string actual = sha256_hex(bytes);
    if (actual != ascii_lower(expected_sha256)) {
      return fail(
          fmt::format("OneDrive content-addressed object hash mismatch for {}: expected {}, got {}",
                      path, expected_sha256, actual));
    }
    return put_immutable(path, bytes);
  }

  Result<CloudFileBackedObjectMetadata> put_file(const std::string& path,
                                                 const std::filesystem::path& local,
                                                 int64_t expected_size,
                                                 std::string_view expected_sha256) override {
    const std::string bytes =
        BQ_TRY(storage::check_upload_source(local, expected_size, expected_sha256));
    // An empty expected hash means the caller has none. It is replaced by the hash of the bytes
    // just read, because put_content_addressed would refuse an empty one.
    return put_content_addressed(
        path, bytes, expected_sha256.empty() ? sha256_hex(bytes) : std::string(expected_sha256));
  }

  Result<CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<CloudFileBackedObjectMetadata>& expected) override {
    // No expected record means the head must not exist yet. A record without a tag takes the same
    // create-only route, so it cannot overwrite an existing head.
    return put_conditional(path, bytes, expected ? expected->etag : std::nullopt);
  }

  Result<CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) override {
    const std::string bytes =
        BQ_TRY(storage::check_upload_source(local, expected_size, expected_sha256));
    return put_conditional(path, bytes, expected_etag);
  }

  Status delete_object(const std::string& raw_path) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    GraphResponse response = BQ_TRY(
        send("DELETE", BQ_TRY(onedrive_item_url(context_, path)), path, {}, "delete_object"));
    const uint16_t status = response.response->status();
    // An object that is already gone counts as deleted, so the call can be repeated.
    if (status == 404 || is_success(status)) return {};
    return fail(store_error(response, "delete_object"));
  }

  Result<ConditionalDeleteOutcome> delete_conditional(
      const std::string& raw_path, const CloudFileBackedObjectMetadata& expected) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    // Without a tag there is nothing to put into If-Match. Returning before the request keeps this
    // from turning into an unconditional delete.
    if (!expected.etag) return ConditionalDeleteOutcome::Unsupported;
    GraphResponse response =
        BQ_TRY(send("DELETE", BQ_TRY(onedrive_item_url(context_, path)), path, {},
                    "delete_object_if_match", {{"If-Match", *expected.etag}}));
    const uint16_t status = response.response->status();
    // As in delete_object, a 404 means the goal is reached. A 412 is reported as an outcome and
    // not as an error, since the request worked and the object had merely changed.
    if (status == 404 || is_success(status)) return ConditionalDeleteOutcome::Deleted;
    if (status == 412) return ConditionalDeleteOutcome::PreconditionFailed;
    return fail(store_error(response, "delete_object_if_match"));
  }

  // Creates one folder level and succeeds if the folder is already there. For
  // "Brindlequay/v3/heads" it posts the name "heads" to the children of "Brindlequay/v3"; a path
  // without a slash is created directly in the app folder. Parents are not created, so they must
  // be ensured first, from the top down.
  Status ensure_collection(const std::string& raw_path) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent_children =
        slash == std::string::npos
            ? onedrive_app_folder_url(context_) + "/children"
            : BQ_TRY(onedrive_item_url(context_, path.substr(0, slash))) + ":/children";
    nlohmann::ordered_json body;
    body["name"] = name;
    body["folder"] = nlohmann::json::object();
    // Makes Graph answer 409 when the name is taken, instead of renaming the new folder. The 409
    // branch below depends on this.
    body["@microsoft.graph.conflictBehavior"] = "fail";
    GraphResponse response =
        BQ_TRY(send("POST", parent_children, path, body.dump(), "create_collection",
                    {{"Content-Type", "application/json"}}));
    const uint16_t status = response.response->status();
    if (is_success(status)) return {};
    if (status != 409) return fail(store_error(response, "create_collection"));
    // A 409 says only that the name is in use, not by what. The item is fetched to find out: a
    // folder is what the caller wanted, anything else is an error.
    GraphResponse item =
        BQ_TRY(send("GET", BQ_TRY(onedrive_item_url(context_, path)), path, {}, "object_metadata"));
    if (!is_success(item.response->status())) return fail(store_error(item, "object_metadata"));
    const nlohmann::json json = BQ_TRY(read_onedrive_json(context_, item, "object_metadata"));
    if (json.is_object() && json.contains("folder")) return {};
    return fail(fmt::format("OneDrive collection path is occupied by a non-folder: {}", path));
  }

  Result<std::vector<CloudFileBackedObjectMetadata>> list_all(const std::string& prefix) override {
    return records::list_all_remote_paths(*this, prefix);
  }

  // Lists one level: files go to entries and subfolders to collections, which are not entered.
  // With a cursor the URL comes from the cursor alone, but child paths are still built from the
  // prefix, so each following call must pass the same prefix as the first.
  Result<ListingPage> list_page(const std::string& raw_prefix,
                                const std::optional<std::string>& cursor) override {
    const std::string prefix = BQ_TRY(records::build_cloud_path(raw_prefix));
    std::string url;
    if (cursor) {
      BQ_TRY(net::parse_absolute_url(*cursor));
      // The cursor is a complete URL, and send attaches the access token to whatever URL it gets.
      // A cursor for another origin is refused so that the token does not go to a different host.
      if (!BQ_TRY(net::same_origin(*cursor, context_.graph_base))) {
        return fail("invalid OneDrive list cursor origin");
      }
      url = *cursor;
    } else {
      url = BQ_TRY(onedrive_item_url(context_, prefix)) + ":/children";
    }
    GraphResponse response = BQ_TRY(send("GET", url, prefix, {}, "list_objects"));
    const uint16_t status = response.response->status();
    // On the first page a 404 whose body names itemNotFound means the folder does not exist, which
    // is listed as empty. A 404 without that code is an error, and so is one on a later page,
    // which falls through to the status check below.
    if (status == 404 && !cursor) {
      const std::string body = BQ_TRY(read_onedrive_body(context_, response, "list_objects",
                                                         drive_common::kErrorAnswerLimit));
      if (body.find("itemNotFound") != std::string::npos) return ListingPage{};
      return fail(fmt::format("OneDrive list namespace lookup failed for {}: 404", prefix));
    }
    if (!is_success(status)) return fail(store_error(response, "list_objects"));
    const nlohmann::json json = BQ_TRY(read_onedrive_json(context_, response, "list_objects"));
    // An empty folder still answers with an empty "value" array. An answer without the array is an
    // error, so that a malformed body is not taken for a folder with nothing in it.
    if (!json.is_object() || !json.contains("value") || !json["value"].is_array()) {
      return fail("invalid OneDrive list response");
    }
    ListingPage page;
    for (const nlohmann::json& element : json["value"]) {
      // Without a name no path can be built, so the element is skipped and the rest of the page is
      // kept. An element that is neither file nor folder is dropped further down.
      if (!element.is_object() || !element.contains("name") || !element["name"].is_string())
        continue;
      const std::string child = prefix + "/" + element["name"].get<std::string>();
      if (element.contains("file")) {
        page.entries.push_back(onedrive_object_metadata(child, element));
      } else if (element.contains("folder")) {
        page.collections.push_back(child);
      }
    }
    if (json.contains("@odata.nextLink") && json["@odata.nextLink"].is_string()) {
      // The link is kept whole and comes back as the cursor of the next call. Without it
      // next_cursor stays unset.
      page.next_cursor = json["@odata.nextLink"].get<std::string>();
    }
    return page;
  }

  Result<std::optional<std::string>> provider_object_id(const std::string& path) override {
    // The result is not used, but an invalid path must still be reported as an error. A valid one
    // gets no id, as this store addresses items by path.
    BQ_TRY(records::build_cloud_path(path));
    return std::nullopt;
  }

  Result<std::vector<CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) override {
    const std::string folder = BQ_TRY(records::build_cloud_path(prefix));
    // list_page is passed in as the step that fetches a page, so its rules for cursors and missing
    // folders hold here too.
    std::vector<ListingPage> pages = BQ_TRY(drive_common::list_all_pages(
        [this](const std::string& prefix, const std::optional<std::string>& cursor) {
          return list_page(prefix, cursor);
        },
        folder));
    std::vector<CloudFileBackedObjectMetadata> objects;
    for (ListingPage& page : pages) {
      // Only files are taken over; the subfolders in collections are left out.
      for (CloudFileBackedObjectMetadata& entry : page.entries) objects.push_back(std::move(entry));
    }
    // Runs on the joined list, not page by page, so that order and repeated paths are settled
    // across page borders as well.
    records::sort_unique_by_path(objects);
    return objects;
  }

  Result<std::optional<CloudFileBackedObjectMetadata>> stat(const std::string& raw_path) override {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    GraphResponse response =
        BQ_TRY(send("GET", BQ_TRY(onedrive_item_url(context_, path)), path, {}, "object_metadata"));
    const uint16_t status = response.response->status();
    // Only a 404 means absent. Other failures stay errors, so an outage is not read as a missing
    // object.
    if (status == 404) return std::nullopt;
    if (!is_success(status)) return fail(store_error(response, "object_metadata"));
    const nlohmann::json json = BQ_TRY(read_onedrive_json(context_, response, "object_metadata"));
    // A folder is not an object: the log engine reads stat as "this object exists".
    if (json.is_object() && json.contains("folder")) return std::nullopt;
    return onedrive_object_metadata(path, json);
  }

 private:
  // The one place where requests leave the store. It asks the context for the token each time and
  // keeps no copy, so a renewed token is used from the next request on.
  Result<GraphResponse> send(std::string method, std::string url, const std::string& path,
                             std::string body, std::string_view operation,
                             std::vector<net::HttpHeader> headers = {}) {
    if (!context_.access_token) return fail("OneDrive access token is unavailable");
    const std::string token = BQ_TRY(context_.access_token());
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The timeout class follows from the object's path, not from the method or the body size. That
    // is why callers pass the path along with a URL that already contains it.
    request.timeout = storage::object_path_request_class(path);
    request.headers.push_back({"Authorization", "Bearer " + token, true});
    for (net::HttpHeader& header : headers) request.headers.push_back(std::move(header));
    // GET and DELETE requests go out without a body, whatever the caller passed.
    if (request.method == "PUT" || request.method == "POST") request.body = std::move(body);
    return send_onedrive_graph_request(context_, std::move(request), operation);
  }

  Result<GraphResponse> put_content(const std::string& path, std::string_view bytes,
                                    std::vector<net::HttpHeader> condition) {
    // The second colon closes the path part of the address, so "content" is read as an action on
    // the item and not as one more path segment.
    const std::string url = BQ_TRY(onedrive_item_url(context_, path)) + ":/content";
    return send("PUT", url, path, std::string(bytes), "write_object", std::move(condition));
  }

  Result<CloudFileBackedObjectMetadata> written_metadata(const std::string& path,
                                                         const GraphResponse& response) {
    // The answer to a PUT describes the item as stored, so the tag returned here is the new one
    // and can serve as If-Match for the next write.
    const nlohmann::json json = BQ_TRY(read_onedrive_json(context_, response, "write_object"));
    return onedrive_object_metadata(path, json);
  }

  Error store_error(GraphResponse& response, std::string_view operation) {
    // response.url tells where the answer came from. A content read can end at a download host
    // outside the Graph API, and the last argument marks such an answer so that its errors are
    // classified by the rules for that host.
    return onedrive_response_error(operation, *response.response,
                                   !is_graph_api_url(context_, response.url));
  }

  // NotFound, or Changed with the body; NotModified for a 304.
  Result<ConditionalGet> read_content(const std::string& raw_path,
                                      const std::optional<std::string>& if_none_match) {
    const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
    std::vector<net::HttpHeader> headers;
    if (if_none_match) headers.push_back({"If-None-Match", *if_none_match});
    const std::string url = BQ_TRY(onedrive_item_url(context_, path)) + ":/content";
    GraphResponse response =
        BQ_TRY(send("GET", url, path, {}, "read_object_graph", std::move(headers)));
    ConditionalGet result;
    const uint16_t status = response.response->status();
    // Returns the result as constructed, so the default state of ConditionalGet has to be
    // NotFound.
    if (status == 404) return result;
    // Has to come before the success check, which would turn a 304 into an error.
    if (status == 304) {
      result.state = ConditionalGetState::NotModified;
      return result;
    }
    if (!is_success(status)) return fail(store_error(response, "read_object_graph"));
    result.state = ConditionalGetState::Changed;
    result.bytes = BQ_TRY(read_onedrive_body(context_, response, "read_object_graph"));
    result.metadata.path = path;
    // The body is the object's content and not item JSON, so the tag is taken from the response
    // and the size is counted from the bytes received.
    result.metadata.etag = response.etag;
    result.metadata.size_bytes = static_cast<int64_t>(result.bytes.size());
    return result;
  }

  Result<storage::StagedFile> write_download(const std::filesystem::path& local,
                                             std::string_view bytes) {
    auto written = storage::write_local_file(local, bytes);
    // Adds the local path to the error, so that a disk failure can be told from a failed request.
    if (!written)
      return fail(written.error().context(fmt::format("write file {}", local.string())));
    return written;
  }

  GraphContext context_;
};

}  // namespace

// OneDriveStore is local to this source, so callers obtain it here and see only the storage
// interface.
std::shared_ptr<storage::FileBackedStorageProvider> new_onedrive_store(GraphContext context) {
  return std::make_shared<OneDriveStore>(std::move(context));
}

}  // namespace bq::sync::providers::onedrive
