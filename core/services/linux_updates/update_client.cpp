/*
 * Talks to the update service and fetches update archives over HTTP. Service requests share one
 * path that sends a GET, turns transport failures and error statuses into errors and returns the
 * body for JSON decoding. The archive download has its own loop: each hop is checked for HTTPS,
 * sent with what is left of one common deadline, and either followed to the next address or
 * streamed to the caller's callbacks. Both paths build their HTTP errors with the same two
 * functions, so callers can tell a cancel by its code.
 */
#include "core/services/linux_updates/update_client.h"

#include <fmt/format.h>

#include <mutex>

#include "core/net/url_host.h"
#include "core/services/diagnostics/build_settings.h"
#include "core/utils/error_codes.h"

namespace bq::linux_updates {

namespace {

// The address without its query: signed download addresses carry their
// token there, and error texts are shown to the user.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` against `base`: an absolute address, or a path from the root
// of base's origin.
Result<std::string> redirect_target(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  // An address starting with "//" names another host without a scheme; it is not a path on this
  // origin and ends in the error below.
  if (location.starts_with("/") && !location.starts_with("//")) {
    const size_t scheme_end = base.find("://");
    // Skipping the three characters of "://" makes the search find the slash that starts the path.
    // If base has none, path_start is npos and the whole base is kept.
    const size_t path_start = base.find('/', scheme_end + 3);
    return std::string(base.substr(0, path_start)) + std::string(location);
  }
  return fail(fmt::format("redirect to an address that cannot be followed: {}", location));
}

}  // namespace

Error http_failure_error(const net::HttpFailure& failure) {
  // The installer recognises a cancel by this code and reports it as an outcome instead of a
  // failure.
  if (failure.cancelled) return Error(std::string(kCancelledCode), "the request was cancelled");
  return Error(failure.message);
}

Error http_status_error(uint16_t status, std::string_view url) {
  return Error(error_code::kServiceHttpStatus,
               fmt::format("HTTP status {} for {}", status, without_query(url)))
      .with_field("http_status", std::to_string(status));
}

UpdateServiceClient::UpdateServiceClient(UpdateServiceOptions options)
    : options_(std::move(options)), client_(net::HttpClientOptions{.ca_file = options_.ca_file}) {}

std::string UpdateServiceClient::share_url(std::string_view target) const {
  // Plain joining works because base_url ends in a slash, as its declaration requires.
  return options_.base_url + "share?target=" + std::string(target);
}

Result<std::string> UpdateServiceClient::get_body(const std::string& url,
                                                  const CancelFlag& cancel) const {
  net::HttpRequest request;
  request.url = url;
  request.timeout = options_.timeout;
  request.cancel = cancel;
  auto response = client_.send(std::move(request));
  if (!response) return fail(http_failure_error(response.error()));
  const uint16_t status = (*response)->status();
  // Statuses below 400 go on to the decoder, so a redirect page shows up as a decoding error
  // unless its body happens to be a valid reply.
  if (status >= 400 && status <= 599) return fail(http_status_error(status, url));
  // A redirect is not followed: its body is what gets decoded.
  auto body = (*response)->read_all(1u << 20);
  if (!body) return fail(http_failure_error(body.error()));
  return std::move(*body);
}

Result<LinuxUpdateCheck> UpdateServiceClient::check(std::string_view target,
                                                    const CancelFlag& cancel) const {
  const std::string url = options_.base_url + "check?target=" + std::string(target);
  auto body = get_body(url, cancel);
  if (!body) return fail(body.error());
  auto decoded = json::read_text<LinuxUpdateCheck>(*body);
  if (!decoded) return fail("error decoding response body: " + decoded.error().display());
  return decoded;
}

Result<ResolvedDownload> UpdateServiceClient::resolve_download(std::string_view target,
                                                               uint64_t build,
                                                               const CancelFlag& cancel) const {
  const std::string url =
      fmt::format("{}download?target={}&build={}", options_.base_url, target, build);
  auto body = get_body(url, cancel);
  if (!body) return fail(body.error());
  auto decoded = json::read_text<ResolvedDownload>(*body);
  if (!decoded) return fail("error decoding response body: " + decoded.error().display());
  return decoded;
}

Result<const UpdateServiceClient*> shared_update_client() {
  // Checked before the client is made, so a build without an address never creates one.
  if (diagnostics::update_base_url().empty()) {
    return fail(Error(error_code::kNotConfiguredInThisBuild,
                      std::string(diagnostics::kNotConfiguredInThisBuild)));
  }
  static std::once_flag once;
  static const UpdateServiceClient* client = nullptr;
  // Concurrent first callers wait until one of them has made the client. It is never deleted, so
  // the returned pointer stays valid for the life of the process.
  std::call_once(once, [] {
    client = new UpdateServiceClient(
        UpdateServiceOptions{.base_url = std::string(diagnostics::update_base_url())});
  });
  return client;
}

Status download_https(const std::string& url, const DownloadOptions& options,
                      const std::function<Status()>& on_body,
                      const std::function<Status(std::span<const char>)>& on_chunk,
                      const CancelFlag& cancel) {
  net::HttpClient client(net::HttpClientOptions{.ca_file = options.ca_file});
  // One deadline covers all hops: with 600 seconds in total and 20 spent on a first redirect, the
  // next request gets at most 580.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto parts = net::parse_absolute_url(current);
    if (!parts) return fail(parts.error());
    // Being at the top of the loop, this check covers the first address and each redirect target
    // before anything is sent there.
    if (parts->scheme != "https") {
      return fail(
          fmt::format("refusing a download from a non-HTTPS address: {}", without_query(current)));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("operation timed out");
    net::HttpRequest request;
    request.url = current;
    request.timeout = left;
    request.cancel = cancel;
    auto response = client.send(std::move(request));
    if (!response) return fail(http_failure_error(response.error()));
    const uint16_t status = (*response)->status();
    if (is_redirect(status)) {
      auto location = (*response)->header("Location");
      if (!location) return fail(http_status_error(status, current));
      // hop counts the redirects already followed: with max_redirects at 10, hops 0 to 9 may move
      // on and the eleventh redirect fails.
      if (hop >= options.max_redirects) return fail("too many redirects");
      auto next = redirect_target(current, *location);
      if (!next) return fail(next.error());
      current = std::move(*next);
      continue;
    }
    if (status >= 400 && status <= 599) return fail(http_status_error(status, current));
    // Redirects and error statuses have left this path by now, so the callback runs at most once
    // per download.
    if (auto accepted = on_body(); !accepted) return accepted;
    // The buffer is reused for each read, so a chunk is valid only during its on_chunk call and
    // must be copied if it is needed later.
    std::vector<char> buffer(256 * 1024);
    while (true) {
      auto got = (*response)->read(buffer);
      if (!got) return fail(http_failure_error(got.error()));
      // A read of zero bytes is the end of the body. Whether its length is the expected one is for
      // the caller to check.
      if (*got == 0) return {};
      if (auto taken = on_chunk(std::span<const char>(buffer.data(), *got)); !taken) return taken;
    }
  }
}

}  // namespace bq::linux_updates
