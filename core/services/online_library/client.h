// The catalogue HTTP layer: one checked form of a catalogue URL, and GET
// requests that follow redirects by hand (counted, never from https down to
// http), answer a 401 with Digest or Basic only on the catalogue's origin,
// refuse compressed or partial answers and read bodies within a byte limit
// while watching the request's cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/domain/library_errors.h"
#include "core/net/http_client.h"
#include "core/services/online_library/opds/catalog_url.h"
#include "core/utils/error.h"

namespace bq::online_library {

using OnlineLibraryError = domain::OnlineLibraryRequestError;
template <class T>
using OnlineResult = tl::expected<T, OnlineLibraryError>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Propagates the OnlineLibraryError of an OnlineResult expression.
#define BQ_ONLINE_TRY(expr)                                                   \
  ({                                                                          \
    auto&& bq_online_result_ = (expr);                                        \
    if (!bq_online_result_) return tl::unexpected(bq_online_result_.error()); \
    std::move(bq_online_result_).value();                                     \
  })

inline constexpr std::string_view kUserAgent = "Brindlequay/1.9.3";
inline constexpr std::string_view kCatalogAccept =
    "application/opds+json, application/atom+xml, application/opensearchdescription+xml, "
    "application/json;q=0.8, application/xml;q=0.8";
inline constexpr std::string_view kImageAccept = "image/png, image/jpeg, image/webp, image/gif";
inline constexpr std::string_view kDownloadAccept = "*/*";
inline constexpr size_t kBodyPieceBytes = 32768;

// The checked catalogue URL, or InvalidUrl.
OnlineResult<CatalogUrl> checked_catalog_url(std::string_view text);
// Path and query: what an HTTP request line names.
std::string request_target(const CatalogUrl& url);

// The error in the form commands reply with.
Error to_error(const OnlineLibraryError& error);
bool is_cancelled(const OnlineLibraryError& error);

struct OnlineLibraryTransportOptions {
  uint32_t max_redirects = 5;
  uint64_t document_limit = 8388608;
  uint64_t download_limit = 1073741824;
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(120);
  // Extra trust anchors (PEM) for a catalogue with its own authority.
  std::optional<std::filesystem::path> ca_file;
};

struct OnlineLibraryCredentials {
  CatalogUrl catalog_url;
  std::string username;
  std::string password;
};

class OnlineLibraryClient {
 public:
  OnlineLibraryClient(OnlineLibraryTransportOptions options, net::HttpClientOptions http);
  const OnlineLibraryTransportOptions& options() const { return options_; }
  const net::HttpClient& http() const { return http_; }

 private:
  OnlineLibraryTransportOptions options_;
  net::HttpClient http_;
};

OnlineResult<std::shared_ptr<const OnlineLibraryClient>> build_online_library_client(
    OnlineLibraryTransportOptions options);

// An accepted answer (2xx but 206) whose body is still to be read.
struct CatalogResponse {
  std::string url;  // the final URL, serialised
  std::unique_ptr<net::HttpResponse> response;

  std::optional<std::string_view> header(std::string_view name) const {
    return response->header(name);
  }
  // The exact length announced in advance (Content-Length), when known.
  std::optional<uint64_t> announced_length() const;
};

OnlineResult<CatalogResponse> send_catalog_request(const OnlineLibraryClient& client,
                                                   std::string_view url,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel,
                                                   std::string_view accept);
OnlineResult<std::string> read_limited_body(CatalogResponse& response, const CancelFlag& cancel,
                                            uint64_t limit);
// Streams the body into the open file descriptor `fd`.
OnlineResult<uint64_t> write_limited_body(CatalogResponse& response, int fd, uint64_t limit,
                                          const CancelFlag& cancel);

struct FetchedCatalogDocument {
  std::string body;
  std::string url;
};
OnlineResult<FetchedCatalogDocument> fetch_catalog_document(
    const OnlineLibraryClient& client, std::string_view url,
    const OnlineLibraryCredentials* credentials, const CancelFlag& cancel);

// The challenges of the WWW-Authenticate values of one 401, in order.
std::vector<std::string> split_authenticate_challenges(const std::vector<std::string>& values);
// The Authorization value answering the challenges (Digest before Basic)
// for a GET of `request_target`; `cnonce` is drawn at random when empty.
OnlineResult<std::string> authorization_for_challenges(const std::vector<std::string>& challenges,
                                                       std::string_view request_target,
                                                       std::string_view username,
                                                       std::string_view password,
                                                       std::string cnonce = {});

}  // namespace bq::online_library
