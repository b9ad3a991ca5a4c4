// The clients of the update service: the shared one for the service's own
// requests (no redirects followed, 25 seconds a request), and the download
// of an update archive, which goes to HTTPS addresses only, redirects
// included, and hands the body on piece by piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/services/linux_updates/linux_update.h"
#include "core/utils/error.h"

namespace bq::linux_updates {

// The code of an error that a cancel flag ended.
inline constexpr std::string_view kCancelledCode = "cancelled";

using CancelFlag = std::function<bool()>;

struct UpdateServiceOptions {
  // Absolute HTTPS address ending in "/app-updates/v1/".
  std::string base_url;
  // Trust anchors instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout{25000};
};

class UpdateServiceClient {
 public:
  explicit UpdateServiceClient(UpdateServiceOptions options);

  const UpdateServiceOptions& options() const { return options_; }
  // The web page of the release offered for `target`.
  std::string share_url(std::string_view target) const;
  // GET check?target=…, decoded as it came.
  Result<LinuxUpdateCheck> check(std::string_view target, const CancelFlag& cancel = {}) const;
  // GET download?target=…&build=….
  Result<ResolvedDownload> resolve_download(std::string_view target, uint64_t build,
                                            const CancelFlag& cancel = {}) const;

 private:
  Result<std::string> get_body(const std::string& url, const CancelFlag& cancel) const;

  UpdateServiceOptions options_;
  net::HttpClient client_;
};

// The client over this build's update address and the system's trust
// anchors, made on first use and kept; "not configured in this build"
// while the build has no update address.
Result<const UpdateServiceClient*> shared_update_client();

struct DownloadOptions {
  std::optional<std::filesystem::path> ca_file;
  // From the first connection to the end of the body, redirects included.
  std::chrono::milliseconds timeout{600000};
  int max_redirects = 10;
};

// GETs `url`, following redirects to HTTPS addresses only. `on_body` is
// called once the final answer's head is accepted (a status below 400),
// then `on_chunk` for each piece of the body as it arrives; an error from
// either ends the download with that error. A cancel ends it with an error
// of code kCancelledCode.
Status download_https(const std::string& url, const DownloadOptions& options,
                      const std::function<Status()>& on_body,
                      const std::function<Status(std::span<const char>)>& on_chunk,
                      const CancelFlag& cancel);

// The text of a transport failure, with the cancel code where a cancel
// flag ended it.
Error http_failure_error(const net::HttpFailure& failure);
// The text for a status from 400 to 599.
Error http_status_error(uint16_t status, std::string_view url);

}  // namespace bq::linux_updates
