// The checks every loopback request passes before it reaches a session, and
// the conversion of the service's answer into the HTTP response.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cerrno>
#include <optional>

#include "app/reader_resource_transport/loopback_server.h"
#include "app/runtime/blocking_awaitable.h"
#include "app/shell/app_scheme.h"
#include "core/services/reader_resource/resource_response.h"

namespace bq::app::reader_resource_transport {

namespace {

using reader_resource::ReaderResourceResponse;

// Bytes 0x20 to 0x7E and tab.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool is_header_name(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The page origins allowed to fetch resources: the front end's development
// server, the shell's own pages and the book surface, which are served on
// their custom schemes at "localhost"; the pages may also be served on the plain and secure origin
// of the scheme's reserved host below "localhost". A book whose scripts run
// is shown from a surface host of its own.
bool is_allowed_origin(std::string_view origin) {
  if (shell::is_book_surface_origin(origin) || shell::is_book_surface_page_origin(origin))
    return true;
  static const std::array<std::string, 7> kAllowed = {
      "null",
      "https://localhost",
      "http://localhost:1420",
      fmt::format("{}://localhost", shell::kAppScheme),
      fmt::format("{}://localhost", shell::kSurfaceScheme),
      fmt::format("http://{}.localhost", shell::kAppScheme),
      fmt::format("https://{}.localhost", shell::kAppScheme),
  };
  for (const std::string& allowed : kAllowed) {
    if (origin == allowed) return true;
  }
  return false;
}

// The path of a request target without its query; absolute-form targets give
// the path after their authority. An empty path is "/".
std::string_view target_path(std::string_view target) {
  if (!target.starts_with('/')) {
    if (const size_t scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
      const size_t path_start = target.find_first_of("/?#", scheme_end + 3);
      target =
          path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
    }
  }
  target = target.substr(0, target.find_first_of("?#"));
  return target.empty() ? std::string_view("/") : target;
}

// The (first) Host field is the server's address, byte for byte.
bool has_expected_host(const LoopbackRequest& request, const LoopbackSettings& settings) {
  const auto host = request.find(http::field::host);
  return host != request.end() && is_visible_ascii(host->value()) &&
         host->value() == settings.expected_host;
}

// The path begins with "/" and the path token; nothing is required of what
// follows the token.
bool has_path_token(const LoopbackRequest& request, const LoopbackSettings& settings) {
  const std::string_view path = target_path(request.target());
  const std::string_view token = settings.path_token;
  return path.starts_with('/') && path.substr(1, token.size()) == token;
}

std::optional<std::string> visible_header(const LoopbackRequest& request, http::field field) {
  const auto it = request.find(field);
  if (it == request.end() || !is_visible_ascii(it->value())) return std::nullopt;
  return std::string(it->value());
}

LoopbackResponse fixed_response(
    unsigned status, std::initializer_list<std::pair<std::string_view, std::string>> headers,
    std::string body) {
  LoopbackResponse response;
  response.head.result(status);
  for (const auto& [name, value] : headers) response.head.insert(name, value);
  if (!body.empty()) response.body = std::move(body);
  return response;
}

// The file of a region, opened and positioned on the blocking pool.
asio::awaitable<std::optional<OpenRegion>> open_region(runtime::Runtime& runtime,
                                                       reader_resource::FileRegion region) {
  auto open = [path = region.path, offset = region.offset]() -> std::optional<OpenFile> {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    OpenFile file(fd);
    if (fd < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
      return std::nullopt;
    }
    return file;
  };
  auto opened = co_await runtime::await_blocking(runtime, std::move(open));
  if (!opened || !*opened) co_return std::nullopt;
  co_return OpenRegion{std::move(**opened), region.length};
}

// The service's answer as the HTTP response, or "invalid_response" when it
// cannot be one.
asio::awaitable<LoopbackResponse> convert_response(ReaderResourceResponse answer,
                                                   runtime::Runtime& runtime) {
  if (answer.status < 100 || answer.status > 999) {
    co_return problem_response(500, "invalid_response");
  }
  LoopbackResponse response;
  response.head.result(static_cast<unsigned>(answer.status));
  for (const auto& [name, value] : answer.headers) {
    if (!is_header_name(name) || !is_visible_ascii(value)) {
      co_return problem_response(500, "invalid_response");
    }
    response.head.insert(name, value);
  }
  response.head.insert("Access-Control-Allow-Private-Network", "true");
  if (auto* bytes = std::get_if<reader_resource::BytesBody>(&answer.body)) {
    response.body = std::move(bytes->bytes);
  } else if (auto* region = std::get_if<reader_resource::FileRegion>(&answer.body)) {
    auto opened = co_await open_region(runtime, std::move(*region));
    if (!opened) co_return problem_response(500, "io_error");
    response.body = std::move(*opened);
  }
  co_return response;
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackResponse problem_response(unsigned status, std::string_view code) {
  std::string body =
      fmt::format(R"({{"protocol_version":1,"code":"{}","phase":"loopback_transport"}})", code);
  const std::string length = std::to_string(body.size());
  return fixed_response(status,
                        {{"Content-Type", "application/problem+json; charset=utf-8"},
                         {"Content-Length", length},
                         {"Cache-Control", "no-store"},
                         {"Access-Control-Allow-Origin", "*"},
                         {"Access-Control-Allow-Private-Network", "true"}},
                        std::move(body));
}

LoopbackResponse preflight_response() {
  return fixed_response(204,
                        {{"Access-Control-Allow-Origin", "*"},
                         {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                         {"Access-Control-Allow-Headers", "Range"},
                         {"Access-Control-Allow-Private-Network", "true"},
                         {"Access-Control-Max-Age", "600"},
                         {"Cache-Control", "no-store"}},
                        {});
}

bool presents_token(const LoopbackRequest& request, const LoopbackSettings& settings) {
  return request.count(http::field::host) == 1 && has_expected_host(request, settings) &&
         has_path_token(request, settings);
}

asio::awaitable<LoopbackResponse> handle_reader_resource_request(
    const LoopbackRequest& request, const LoopbackSettings& settings,
    std::shared_ptr<reader_resource::ReaderResourceService> service) {
  // Two Host fields name no one host, whichever of them is right.
  if (request.count(http::field::host) > 1) co_return problem_response(400, "invalid_host");
  if (!has_expected_host(request, settings)) co_return problem_response(421, "invalid_host");
  if (const auto origin = request.find(http::field::origin); origin != request.end()) {
    const std::string_view value = origin->value();
    // An origin that is not visible ASCII counts as no origin at all.
    if (value.empty() || (is_visible_ascii(value) && !is_allowed_origin(value))) {
      co_return problem_response(403, "invalid_origin");
    }
  }
  if (!has_path_token(request, settings)) co_return problem_response(404, "invalid_token");
  const std::string_view rest =
      target_path(request.target()).substr(settings.path_token.size() + 1);
  if (!rest.starts_with(reader_resource::kResourceRoute)) {
    co_return problem_response(404, "unknown_route");
  }
  if (request.method() == http::verb::options) co_return preflight_response();

  reader_resource::ReaderResourceRequest job{
      reader_resource::new_resource_id(), std::string(request.method_string()), std::string(rest),
      visible_header(request, http::field::range)};
  auto respond = [service = std::move(service), job = std::move(job)] {
    return reader_resource::respond_reader_resource(*service, job);
  };
  auto answer = co_await runtime::await_blocking(*settings.runtime, std::move(respond));
  if (!answer) co_return problem_response(500, "runtime_failure");
  co_return co_await convert_response(std::move(*answer), *settings.runtime);
}

}  // namespace bq::app::reader_resource_transport
