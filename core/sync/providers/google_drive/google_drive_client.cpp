#include "core/sync/providers/google_drive/google_drive_client.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/domain/storage_paths.h"
#include "core/json/nesting.h"
#include "core/net/url_host.h"
#include "core/sync/providers/drive_common/answer_limits.h"
#include "core/sync/providers/drive_common/drive_request_encoding.h"
#include "core/sync/providers/drive_common/transport_errors.h"
#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::providers::google_drive {
namespace {

using domain::CloudRemoteError;
constexpr std::chrono::seconds kSingleUploadTimeout{120};
constexpr std::chrono::seconds kResumableContentTimeout{300};

bool is_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::optional<std::string> text_header(const net::HttpResponse& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value || !is_text(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> drive_request_id(const net::HttpResponse& response) {
  if (const auto upload_id = response.header("x-guploader-uploadid")) {
    return is_text(*upload_id) ? std::optional<std::string>(std::string(*upload_id)) : std::nullopt;
  }
  return text_header(response, "x-request-id");
}

std::optional<uint64_t> retry_after_delay(const net::HttpResponse& response) {
  const auto value = text_header(response, "retry-after");
  if (!value) return std::nullopt;
  return storage::parse_http_date(*value);
}

uint64_t unix_time_after(uint64_t delay) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (now < 0) return delay;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t base = static_cast<uint64_t>(now);
  return delay > kMax - base ? kMax : base + delay;
}

Error remote_error(CloudRemoteError error) {
  return domain::to_error(domain::file_backed::RemoteFailure{std::move(error)});
}

void remove_headers(net::HttpRequest& request, std::initializer_list<std::string_view> names) {
  std::erase_if(request.headers, [&](const net::HttpHeader& header) {
    for (std::string_view name : names) {
      if (ascii_iequals(header.name, name)) return true;
    }
    return false;
  });
}

// Inside a files.list q expression: backslashes doubled, then quotes escaped.
std::string escape_query_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  return out;
}

// File ids go into request paths; encoding keeps real ids as they are and
// keeps an odd answer from changing the request.
std::string file_path(std::string_view id) {
  return "/files/" + domain::percent_encode_unreserved(id);
}

std::string fields_query(std::string_view upload_type) {
  return sync::drive_common::encode_drive_query(
      {{"uploadType", std::string(upload_type)}, {"fields", std::string(kFileFields)}});
}

bool success(uint16_t status) { return status >= 200 && status < 300; }

}  // namespace

Error google_drive_precondition_failed(std::string path) {
  return domain::to_error(domain::file_backed::PreconditionFailed{std::move(path)});
}

GoogleDriveClient::GoogleDriveClient(GoogleDriveClientOptions options,
                                     std::shared_ptr<GoogleDriveTokenSource> tokens,
                                     std::shared_ptr<storage::CloudRequestGovernor> governor)
    : options_(std::move(options)),
      tokens_(std::move(tokens)),
      governor_(std::move(governor)),
      http_(std::make_unique<net::HttpClient>(options_.http)) {}

Result<std::string> GoogleDriveClient::token() {
  std::string token = BQ_TRY(tokens_->access_token());
  if (trim_unicode_whitespace(token).empty()) return fail("Google Drive access token is empty");
  return token;
}

Result<net::HttpRequest> GoogleDriveClient::api_request(std::string method, std::string_view path,
                                                        bool upload) {
  const std::string url = (upload ? options_.upload_base : options_.api_base) + std::string(path);
  if (auto parsed = net::parse_absolute_url(url); !parsed) {
    return fail((upload ? "invalid Google Drive upload URL: " : "invalid Google Drive URL: ") +
                parsed.error().display());
  }
  const std::string bearer = BQ_TRY(token());
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  request.timeout = options_.default_timeout;
  request.headers.push_back({"Authorization", "Bearer " + bearer, true});
  return request;
}

namespace {

CloudRemoteError drive_remote_error(std::string_view operation, net::HttpResponse& response) {
  std::optional<uint64_t> retry_after;
  if (const auto delay = retry_after_delay(response)) retry_after = unix_time_after(*delay);
  CloudRemoteError error = storage::remote_error_from_http_status(
      kProvider, response.status(), operation, retry_after, drive_request_id(response));
  if (response.status() == 403) {
    if (auto body = response.read_all(drive_common::kErrorAnswerLimit)) {
      if (auto reason = google_drive_error_reason(*body)) {
        storage::refine_remote_error_code(error, operation, reason);
      }
    }
  }
  return error;
}
}  // namespace

Error GoogleDriveClient::response_error(std::string_view operation, net::HttpResponse& response) {
  return remote_error(drive_remote_error(operation, response));
}

Error GoogleDriveClient::body_read_error(std::string_view operation,
                                         const net::HttpFailure& failure) {
  const bool timed_out =
      failure.timed_out || failure.failure_class == net::HttpFailureClass::Timeout;
  CloudRemoteError error =
      storage::unknown_transport_error(operation, timed_out, true, std::nullopt);
  error.provider = std::string(kProvider);
  if (governor_) governor_->record_failure(error);
  return remote_error(std::move(error));
}

Result<nlohmann::json> GoogleDriveClient::read_json(net::HttpResponse& response,
                                                    std::string_view operation) {
  auto body = response.read_all(drive_common::kJsonAnswerLimit);
  if (!body) return fail(body_read_error(operation, body.error()));
  nlohmann::json value = bq::json::parse_within_depth(*body);
  if (value.is_discarded()) return fail("invalid JSON in the Google Drive answer");
  return value;
}

Result<std::unique_ptr<net::HttpResponse>> GoogleDriveClient::send(Result<net::HttpRequest> request,
                                                                   std::string_view operation) {
  if (!request) return fail(std::move(request).error());
  net::HttpRequest current = std::move(*request);
  bool refreshed = false;
  for (int count = 0;; ++count) {
    if (governor_) BQ_CHECK(governor_->check_not_blocked(operation));
    std::optional<net::HttpRequest> copy;
    if (!std::holds_alternative<net::HttpFileBody>(current.body)) copy = current;
    const std::string url = current.url;
    auto sent = http_->send(std::move(current));
    if (!sent) {
      const net::HttpFailure& failure = sent.error();
      const bool known = failure.before_send || failure.connect_failed;
      CloudRemoteError error = drive_common::classify_http_transport_error(
          kProvider, operation, failure, !known, std::nullopt);
      if (governor_) governor_->record_failure(error);
      return fail(remote_error(std::move(error)));
    }
    std::unique_ptr<net::HttpResponse> response = std::move(*sent);
    const uint16_t status = response->status();
    // The last send has no repeat left: its 401 goes back to the caller.
    if (status == 401 && !refreshed && copy && count < 5 &&
        is_trusted_google_api_url(url, options_.trusted_api_hosts)) {
      auto fresh = tokens_->refresh_access_token();
      if (!fresh) {
        return fail("Google Drive request returned 401 and token refresh failed: " +
                    fresh.error().display());
      }
      if (trim_unicode_whitespace(*fresh).empty()) {
        return fail("Google Drive request returned 401 and token refresh returned an empty token");
      }
      const std::string header = "Bearer " + *fresh;
      if (!is_text(header)) {
        return fail("invalid Google Drive token header: the token holds bytes a header cannot");
      }
      remove_headers(*copy, {"Authorization"});
      copy->headers.push_back({"Authorization", header, true});
      refreshed = true;
      current = std::move(*copy);
      continue;
    }
    if (status == 403) {
      CloudRemoteError error = drive_remote_error(operation, *response);
      if (governor_) governor_->record_failure(error);
      return fail(remote_error(std::move(error)));
    }
    if (governor_) {
      governor_->observe_response(operation, status, retry_after_delay(*response),
                                  drive_request_id(*response));
    }
    if (status < 300 || status > 399) return response;
    if (count == 5) return fail("Google Drive redirect limit exceeded");
    const auto location = text_header(*response, "Location");
    if (!location) return fail("Google Drive redirect has no Location");
    std::string target = BQ_TRY(webdav::resolve_webdav_location(url, *location));
    if (!copy) return fail("Google Drive streamed request cannot be redirected safely");
    copy->url = target;
    if (status == 303) {
      copy->method = "GET";
      copy->body = std::monostate{};
      remove_headers(*copy, {"Content-Length", "Content-Type"});
    }
    if (!same_url_origin(url, target)) remove_headers(*copy, {"Authorization"});
    current = std::move(*copy);
  }
}

Result<DrivePage> GoogleDriveClient::list_page(const std::string& parent_id,
                                               const std::optional<std::string>& name,
                                               const std::optional<std::string>& page_token,
                                               std::string_view operation, bool include_trashed) {
  std::string q = "'" + escape_query_literal(parent_id) + "' in parents";
  if (!include_trashed) q += " and trashed = false";
  if (name) q += " and name = '" + escape_query_literal(*name) + "'";
  std::vector<std::pair<std::string, std::string>> query = {
      {"q", q},
      {"spaces", "drive"},
      {"pageSize", "1000"},
      {"orderBy", "name"},
      {"fields", "nextPageToken,incompleteSearch,files(" + std::string(kFileFields) + ")"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  auto response = BQ_TRY(send(
      api_request("GET", "/files?" + drive_common::encode_drive_query(query), false), operation));
  if (!success(response->status())) return fail(response_error(operation, *response));
  const nlohmann::json body = BQ_TRY(read_json(*response, operation));
  if (!body.is_object()) return fail("invalid Google Drive files.list response");
  if (const auto incomplete = body.find("incompleteSearch");
      incomplete != body.end() && incomplete->is_boolean() && incomplete->get<bool>()) {
    return fail("incomplete Google Drive files.list search");
  }
  DrivePage page;
  if (const auto files = body.find("files"); files != body.end() && !files->is_null()) {
    if (!files->is_array()) return fail("invalid Google Drive files.list response");
    for (const nlohmann::json& entry : *files) {
      auto file = parse_google_drive_file(entry);
      if (!file) return fail("invalid Google Drive list entry");
      page.files.push_back(std::move(*file));
    }
  }
  if (const auto next = body.find("nextPageToken"); next != body.end() && next->is_string()) {
    page.next_page_token = next->get<std::string>();
  }
  return page;
}

namespace {

// Every entry of a folder over all pages, stopping on a repeated token.
template <class Fetch>
Result<std::vector<GoogleDriveFile>> all_pages(Fetch fetch) {
  std::vector<GoogleDriveFile> out;
  std::set<std::string> seen;
  std::optional<std::string> token;
  while (true) {
    DrivePage page = BQ_TRY(fetch(token));
    for (GoogleDriveFile& file : page.files) out.push_back(std::move(file));
    if (!page.next_page_token) return out;
    if (!seen.insert(*page.next_page_token).second) {
      return fail("Google Drive files.list returned a repeated page token");
    }
    token = std::move(page.next_page_token);
  }
}

}  // namespace

Result<std::vector<GoogleDriveFile>> GoogleDriveClient::children_named(const std::string& parent_id,
                                                                       const std::string& name) {
  std::vector<GoogleDriveFile> all = BQ_TRY(all_pages([&](const std::optional<std::string>& token) {
    return list_page(parent_id, name, token, "google_drive_find_child", false);
  }));
  std::erase_if(all, [&](const GoogleDriveFile& file) { return file.name != name; });
  return all;
}

Result<std::optional<GoogleDriveFile>> GoogleDriveClient::find_child(const std::string& parent_id,
                                                                     const std::string& name) {
  std::vector<GoogleDriveFile> found = BQ_TRY(children_named(parent_id, name));
  if (found.empty()) return std::optional<GoogleDriveFile>();
  if (found.size() > 1) {
    return fail("Google Drive path is ambiguous because multiple children are named " + name);
  }
  return std::optional<GoogleDriveFile>(std::move(found.front()));
}

Result<std::optional<std::string>> GoogleDriveClient::resolve_folder(std::string_view path,
                                                                     bool create) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  constexpr std::string_view kPoisoned = "Google Drive folder cache lock poisoned";
  {
    auto cache = BQ_TRY(folders_.lock_or_fail(std::string(kPoisoned)));
    if (const auto hit = cache->find(normal); hit != cache->end()) {
      return std::optional<std::string>(hit->second);
    }
  }
  std::string current = options_.root_folder_id;
  std::string prefix;
  size_t start = 0;
  while (start <= normal.size()) {
    const size_t slash = std::min(normal.find('/', start), normal.size());
    const std::string segment = normal.substr(start, slash - start);
    prefix = prefix.empty() ? segment : prefix + "/" + segment;
    std::optional<GoogleDriveFile> chosen =
        BQ_TRY(choose_canonical_google_drive_folder(BQ_TRY(children_named(current, segment))));
    if (!chosen) {
      if (!create) return std::optional<std::string>();
      chosen = BQ_TRY(create_folder(current, segment));
    }
    if (!chosen->is_folder())
      return fail("Google Drive path is occupied by a non-folder: " + prefix);
    {
      auto cache = BQ_TRY(folders_.lock_or_fail(std::string(kPoisoned)));
      (*cache)[prefix] = chosen->id;
    }
    current = chosen->id;
    start = slash + 1;
  }
  return std::optional<std::string>(current);
}

Result<GoogleDriveFile> GoogleDriveClient::create_folder(const std::string& parent_id,
                                                         const std::string& name) {
  nlohmann::json metadata;
  metadata["mimeType"] = kFolderMimeType;
  metadata["name"] = name;
  metadata["parents"] = nlohmann::json::array({parent_id});
  constexpr std::string_view kLabel = "google_drive_create_collection";
  auto request = api_request(
      "POST", "/files?" + drive_common::encode_drive_query({{"fields", std::string(kFileFields)}}),
      false);
  if (request) {
    request->headers.push_back({"Content-Type", "application/json", false});
    request->body = metadata.dump();
  }
  auto response = BQ_TRY(send(std::move(request), kLabel));
  if (response->status() == 409) {
    auto chosen =
        BQ_TRY(choose_canonical_google_drive_folder(BQ_TRY(children_named(parent_id, name))));
    if (!chosen) return fail("Google Drive folder create conflict");
    return std::move(*chosen);
  }
  if (!success(response->status())) return fail(response_error(kLabel, *response));
  const nlohmann::json body = BQ_TRY(read_json(*response, kLabel));
  auto created = parse_google_drive_file(body);
  if (!created || !created->is_folder() || created->name != name) {
    return fail("invalid Google Drive folder response");
  }
  std::vector<GoogleDriveFile> listed = BQ_TRY(children_named(parent_id, name));
  return reconcile_created_folder(*created, std::move(listed));
}

GoogleDriveFile GoogleDriveClient::reconcile_created_folder(const GoogleDriveFile& created,
                                                            std::vector<GoogleDriveFile> listed) {
  const bool created_listed =
      std::any_of(listed.begin(), listed.end(),
                  [&](const GoogleDriveFile& file) { return file.id == created.id; });
  if (!created_listed) listed.push_back(created);
  // The created folder is among the candidates, so a folder is always chosen.
  auto chosen = choose_canonical_google_drive_folder(std::move(listed));
  if (!chosen || !*chosen) return created;
  GoogleDriveFile winner = std::move(**chosen);
  if (created_listed && winner.id != created.id && winner.created_at && created.created_at) {
    // The loser trashes its own duplicate, but only while it is empty;
    // every failure here leaves it in place.
    auto children = all_pages([&](const std::optional<std::string>& token) {
      return list_page(created.id, std::nullopt, token, "google_drive_check_duplicate", true);
    });
    if (children && children->empty()) {
      constexpr std::string_view kLabel = "google_drive_trash_duplicate_collection";
      auto request = api_request("PATCH", file_path(created.id), false);
      if (request) {
        request->headers.push_back({"Content-Type", "application/json", false});
        request->body = std::string(R"({"trashed":true})");
        (void)send(std::move(request), kLabel);
      }
    }
  }
  return winner;
}

Result<std::optional<GoogleDriveFile>> GoogleDriveClient::find_object(std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const size_t slash = normal.rfind('/');
  if (slash == std::string::npos) return fail("Google Drive object path has no parent: " + normal);
  const auto folder = BQ_TRY(resolve_folder(normal.substr(0, slash), false));
  if (!folder) return std::optional<GoogleDriveFile>();
  return find_child(*folder, normal.substr(slash + 1));
}

Result<std::pair<std::string, std::string>> GoogleDriveClient::resolve_parent(
    std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  const size_t slash = normal.rfind('/');
  if (slash == std::string::npos) return fail("Google Drive object path has no parent: " + normal);
  const std::string parent = normal.substr(0, slash);
  const auto folder = BQ_TRY(resolve_folder(parent, true));
  if (!folder) {
    return fail(domain::to_error(domain::file_backed::ParentCollectionMissing{parent}));
  }
  return std::make_pair(*folder, normal.substr(slash + 1));
}

Result<GoogleDriveFile> GoogleDriveClient::parse_answer(net::HttpResponse& response,
                                                        std::string_view operation,
                                                        std::string_view invalid) {
  const nlohmann::json body = BQ_TRY(read_json(response, operation));
  auto file = parse_google_drive_file(body);
  if (!file) return fail(std::string(invalid));
  return std::move(*file);
}

Result<GoogleDriveFile> GoogleDriveClient::upload_new(const std::string& parent_id,
                                                      const std::string& name,
                                                      std::string_view bytes,
                                                      std::string_view operation) {
  if (static_cast<int64_t>(bytes.size()) >= kResumableThreshold) {
    return upload_resumable(parent_id, name, std::nullopt, bytes,
                            static_cast<int64_t>(bytes.size()), operation);
  }
  std::string boundary = "brindlequay-" + new_uuid_string();
  std::erase(boundary, '-');
  boundary.insert(std::string("brindlequay").size(), "-");
  nlohmann::json metadata;
  metadata["name"] = name;
  metadata["parents"] = nlohmann::json::array({parent_id});
  std::string body;
  body.reserve(bytes.size() + 512);
  body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += bytes;
  body += "\r\n--" + boundary + "--\r\n";
  auto request = api_request("POST", "/files?" + fields_query("multipart"), true);
  if (request) {
    request->headers.push_back({"Content-Type", "multipart/related; boundary=" + boundary, false});
    request->body = std::move(body);
    request->timeout = kSingleUploadTimeout;
  }
  auto response = BQ_TRY(send(std::move(request), operation));
  if (!success(response->status())) return fail(response_error(operation, *response));
  return parse_answer(*response, operation, "invalid Google Drive upload response");
}

Result<GoogleDriveFile> GoogleDriveClient::update_media(const GoogleDriveFile& existing,
                                                        std::string_view bytes,
                                                        std::string_view operation) {
  if (static_cast<int64_t>(bytes.size()) >= kResumableThreshold) {
    return upload_resumable("", existing.name, existing.id, bytes,
                            static_cast<int64_t>(bytes.size()), operation);
  }
  auto request = api_request("PATCH", file_path(existing.id) + "?" + fields_query("media"), true);
  if (request) {
    request->headers.push_back({"Content-Type", "application/octet-stream", false});
    request->body = std::string(bytes);
    request->timeout = kSingleUploadTimeout;
  }
  auto response = BQ_TRY(send(std::move(request), operation));
  if (response->status() == 412) return fail(google_drive_precondition_failed(existing.name));
  if (!success(response->status())) return fail(response_error(operation, *response));
  return parse_answer(*response, operation, "invalid Google Drive update response");
}

Result<GoogleDriveFile> GoogleDriveClient::upload_resumable_file(
    const std::string& parent_id, const std::string& name,
    const std::optional<std::string>& existing_id, const std::filesystem::path& local, int64_t size,
    std::string_view operation) {
  return upload_resumable(parent_id, name, existing_id,
                          net::HttpFileBody{local, static_cast<uint64_t>(size)}, size, operation);
}

Result<GoogleDriveFile> GoogleDriveClient::upload_resumable(
    const std::string& parent_id, const std::string& name,
    const std::optional<std::string>& existing_id,
    std::variant<std::string_view, net::HttpFileBody> content, int64_t size,
    std::string_view operation) {
  nlohmann::json metadata = nlohmann::json::object();
  if (!existing_id) {
    metadata["name"] = name;
    metadata["parents"] = nlohmann::json::array({parent_id});
  }
  const std::string path = existing_id ? file_path(*existing_id) : std::string("/files");
  auto request =
      api_request(existing_id ? "PATCH" : "POST", path + "?" + fields_query("resumable"), true);
  std::string bearer;
  if (request) {
    bearer = request->headers.front().value;
    request->headers.push_back({"X-Upload-Content-Type", "application/octet-stream", false});
    request->headers.push_back({"X-Upload-Content-Length", std::to_string(size), false});
    request->headers.push_back({"Content-Type", "application/json; charset=UTF-8", false});
    request->body = metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto opened = BQ_TRY(send(std::move(request), operation));
  if (!success(opened->status())) return fail(response_error(operation, *opened));
  const auto location = text_header(*opened, "Location");
  if (!location) return fail("Google Drive resumable upload has no Location");

  net::HttpRequest put;
  put.method = "PUT";
  put.url = *location;
  put.timeout = kResumableContentTimeout;
  put.headers.push_back({"Authorization", bearer, true});
  put.headers.push_back({"Content-Type", "application/octet-stream", false});
  if (const auto* file = std::get_if<net::HttpFileBody>(&content)) {
    std::ifstream probe(file->path, std::ios::binary);
    if (!probe) {
      return fail(Error::from_errno(errno).context("open upload source " + file->path.string()));
    }
    put.body = *file;
  } else {
    put.body = std::string(std::get<std::string_view>(content));
  }
  Result<net::HttpRequest> built = std::move(put);
  if (auto parsed = net::parse_absolute_url(*location); !parsed) {
    built = fail("invalid Google Drive upload URL: " + parsed.error().display());
  }
  auto response = BQ_TRY(send(std::move(built), operation));
  if (response->status() == 412) return fail(google_drive_precondition_failed(name));
  if (!success(response->status())) return fail(response_error(operation, *response));
  return parse_answer(*response, operation, "invalid Google Drive resumable upload response");
}

}  // namespace bq::sync::providers::google_drive
