// The request layer of the Google Drive storage: the token source it asks
// before each request, the governor it reports to, the one send routine
// (one refresh after a 401 from a trusted API host, redirects followed by
// hand), the mapping of error answers, listing pages, the folder walk with
// its cache, and the uploads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/sync/providers/google_drive/google_drive_file.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::providers::google_drive {

inline constexpr std::string_view kProvider = "google_drive";
inline constexpr int64_t kResumableThreshold = 5 * 1024 * 1024;

// Hands out access tokens; the sign-in side implements it over the stored
// session with one refresh lock per storage.
class GoogleDriveTokenSource {
 public:
  virtual ~GoogleDriveTokenSource() = default;
  virtual Result<std::string> access_token() = 0;
  virtual Result<std::string> refresh_access_token() = 0;
};

struct GoogleDriveClientOptions {
  std::string api_base = "https://www.googleapis.com/drive/v3";
  std::string upload_base = "https://www.googleapis.com/upload/drive/v3";
  std::vector<std::string> trusted_api_hosts = {"www.googleapis.com", "content.googleapis.com"};
  std::string root_folder_id = "root";
  net::HttpClientOptions http;
  std::chrono::milliseconds default_timeout{30000};
};

struct DrivePage {
  std::vector<GoogleDriveFile> files;
  std::optional<std::string> next_page_token;
};

class GoogleDriveClient {
 public:
  GoogleDriveClient(GoogleDriveClientOptions options,
                    std::shared_ptr<GoogleDriveTokenSource> tokens,
                    std::shared_ptr<storage::CloudRequestGovernor> governor);

  const GoogleDriveClientOptions& options() const { return options_; }

  // A request to the API (or upload) base + path carrying the bearer token.
  Result<net::HttpRequest> api_request(std::string method, std::string_view path, bool upload);
  Result<std::unique_ptr<net::HttpResponse>> send(Result<net::HttpRequest> request,
                                                  std::string_view operation);
  // An error answer as the storage error carrying its CloudRemoteError.
  Error response_error(std::string_view operation, net::HttpResponse& response);
  // A failed body read, reported to the governor.
  Error body_read_error(std::string_view operation, const net::HttpFailure& failure);
  Result<nlohmann::json> read_json(net::HttpResponse& response, std::string_view operation);

  Result<DrivePage> list_page(const std::string& parent_id, const std::optional<std::string>& name,
                              const std::optional<std::string>& page_token,
                              std::string_view operation, bool include_trashed);
  // Every child of that name over all pages (a repeated page token fails).
  Result<std::vector<GoogleDriveFile>> children_named(const std::string& parent_id,
                                                      const std::string& name);
  Result<std::optional<GoogleDriveFile>> find_child(const std::string& parent_id,
                                                    const std::string& name);
  // The folder id of a normalised path; none only when `create` is off.
  Result<std::optional<std::string>> resolve_folder(std::string_view path, bool create);
  // The entry at the path (folders never created); none when absent.
  Result<std::optional<GoogleDriveFile>> find_object(std::string_view path);
  // The parent folder's id (created as needed) and the last segment.
  Result<std::pair<std::string, std::string>> resolve_parent(std::string_view path);

  Result<GoogleDriveFile> upload_new(const std::string& parent_id, const std::string& name,
                                     std::string_view bytes, std::string_view operation);
  Result<GoogleDriveFile> update_media(const GoogleDriveFile& existing, std::string_view bytes,
                                       std::string_view operation);
  // Streams the local file; `existing_id` replaces that file's content.
  Result<GoogleDriveFile> upload_resumable_file(const std::string& parent_id,
                                                const std::string& name,
                                                const std::optional<std::string>& existing_id,
                                                const std::filesystem::path& local, int64_t size,
                                                std::string_view operation);

 private:
  Result<std::string> token();
  Result<GoogleDriveFile> create_folder(const std::string& parent_id, const std::string& name);
  GoogleDriveFile reconcile_created_folder(const GoogleDriveFile& created,
                                           std::vector<GoogleDriveFile> listed);
  Result<GoogleDriveFile> upload_resumable(const std::string& parent_id, const std::string& name,
                                           const std::optional<std::string>& existing_id,
                                           std::variant<std::string_view, net::HttpFileBody> body,
                                           int64_t size, std::string_view operation);
  Result<GoogleDriveFile> parse_answer(net::HttpResponse& response, std::string_view operation,
                                       std::string_view invalid);

  GoogleDriveClientOptions options_;
  std::shared_ptr<GoogleDriveTokenSource> tokens_;
  std::shared_ptr<storage::CloudRequestGovernor> governor_;
  std::unique_ptr<net::HttpClient> http_;
  PoisonedMutex<std::map<std::string, std::string>> folders_;
};

Error google_drive_precondition_failed(std::string path);

}  // namespace bq::sync::providers::google_drive
