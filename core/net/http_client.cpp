#include "core/net/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/net/curl_library.h"
#include "core/utils/base64.h"
#include "core/utils/overloaded.h"
#include "core/utils/text.h"

namespace bq::net {
namespace {

// Body bytes held between libcurl and the reader. When this much is waiting
// the transfer is paused, so a slow reader holds the server back instead of
// the download piling up in memory.
constexpr size_t kBodyBufferBytes = 256u << 10;

// The loaded libcurl: every call below runs after `HttpClient::send` has
// loaded it.
const CurlLibrary& curl() { return **load_curl_library(); }

// The URL as it may appear in a message: scheme, host, port and path, never
// a user name, a password or the query (a presigned query carries a signature).
std::string printable_url(std::string_view url) {
  std::string_view rest = url;
  std::string_view scheme;
  if (auto colon = rest.find("://"); colon != std::string_view::npos) {
    scheme = rest.substr(0, colon + 3);
    rest.remove_prefix(colon + 3);
  }
  auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  return fmt::format("{}{}{}", scheme, authority, path);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

HttpFailure make_failure(HttpFailureClass failure_class, std::string message) {
  HttpFailure failure;
  failure.failure_class = failure_class;
  failure.message = std::move(message);
  return failure;
}

HttpFailure builder_failure(const HttpRequest& request, std::string_view what) {
  auto failure =
      make_failure(HttpFailureClass::Builder,
                   fmt::format("{} {}: {}", request.method, printable_url(request.url), what));
  failure.before_send = true;
  return failure;
}

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The request body as libcurl pulls it: bytes from memory or from an open
// file, never more than the announced length.
struct BodySource {
  std::string memory;
  std::unique_ptr<std::FILE, FileCloser> file;
  uint64_t length = 0;
  uint64_t offset = 0;
  bool file_ended_early = false;

  size_t read(char* out, size_t capacity) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, length - offset));
    if (want == 0) return 0;
    if (!file) {
      std::memcpy(out, memory.data() + offset, want);
      offset += want;
      return want;
    }
    size_t got = std::fread(out, 1, want, file.get());
    if (got == 0) {
      file_ended_early = true;
      return CURL_READFUNC_ABORT;
    }
    offset += got;
    return got;
  }

  bool seek(uint64_t to) {
    if (to > length) return false;
    if (file && std::fseek(file.get(), static_cast<long>(to), SEEK_SET) != 0) return false;
    offset = to;
    return true;
  }
};

// One request: an easy handle on a multi handle of its own, driven on the
// calling thread. The multi interface lets `send` stop once the head has
// arrived and `read` go on from there.
//
// The idle time-out is kept here rather than by libcurl's low-speed limit:
// that one counts in whole seconds, cannot be told apart from the
// whole-request time-out when it fires, and keeps counting while the
// caller is busy between two reads.
class CurlTransfer final : public HttpResponse {
  using Clock = std::chrono::steady_clock;

 public:
  CurlTransfer() : easy_(curl().easy_init()), multi_(curl().multi_init()) {
    error_buffer_[0] = '\0';
  }

  ~CurlTransfer() override {
    if (attached_) curl().multi_remove_handle(multi_.get(), easy_.get());
  }

  HttpResult<void> start(HttpRequest request, const HttpClientOptions& options) {
    method_ = request.method;
    cancel_ = request.cancel;
    printable_url_ = printable_url(request.url);
    idle_timeout_ = request.idle_timeout;
    if (!easy_ || !multi_)
      return tl::unexpected(builder_failure(request, "cannot create a transfer"));
    if (request.url.empty()) return tl::unexpected(builder_failure(request, "empty URL"));
    if (request.method.empty() || has_line_break(request.method) ||
        request.method.find(' ') != std::string::npos) {
      return tl::unexpected(builder_failure(request, "invalid method"));
    }
    if (auto built = build_headers(request); !built) return built;
    if (auto body = prepare_body(request); !body) return body;

    CURL* easy = easy_.get();
    curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options.connect_timeout.count()));
    curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (options.ca_file) curl().easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.http1_only) curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_.get());

    if (request.method == "HEAD") {
      curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !has_body_) {
      curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (has_body_) {
      curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_.length));
      curl().easy_setopt(easy, CURLOPT_READFUNCTION, &CurlTransfer::on_read);
      curl().easy_setopt(easy, CURLOPT_READDATA, this);
      curl().easy_setopt(easy, CURLOPT_SEEKFUNCTION, &CurlTransfer::on_seek);
      curl().easy_setopt(easy, CURLOPT_SEEKDATA, this);
    }

    if (curl().multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      return tl::unexpected(builder_failure(request, "cannot start the transfer"));
    }
    attached_ = true;
    drive([this] { return head_done_; });
    if (head_done_) return {};
    if (!finished_)
      return tl::unexpected(
          make_failure(HttpFailureClass::Request, message_for("transfer stopped")));
    if (result_ == CURLE_OK) {
      return tl::unexpected(
          make_failure(HttpFailureClass::Request, message_for("no response head")));
    }
    return tl::unexpected(classify_before_head());
  }

  uint16_t status() const override { return status_; }
  const std::vector<HttpHeader>& headers() const override { return headers_; }

  HttpResult<size_t> read(std::span<char> buffer) override {
    if (buffer.empty()) return 0;
    if (pending_offset_ == pending_.size() && !finished_) {
      resume_if_paused();
      drive([this] { return pending_offset_ < pending_.size(); });
    }
    size_t available = pending_.size() - pending_offset_;
    if (available > 0) {
      size_t n = std::min(available, buffer.size());
      std::memcpy(buffer.data(), pending_.data() + pending_offset_, n);
      pending_offset_ += n;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
      }
      return n;
    }
    if (!finished_)
      return tl::unexpected(make_failure(HttpFailureClass::Body, message_for("transfer stopped")));
    if (result_ == CURLE_OK) return 0;
    bool timed_out = result_ == CURLE_OPERATION_TIMEDOUT;
    auto failure = make_failure(stalled_    ? HttpFailureClass::Stalled
                                : timed_out ? HttpFailureClass::Timeout
                                            : HttpFailureClass::Body,
                                message_for(curl_text()));
    failure.timed_out = timed_out;
    failure.cancelled = result_ == CURLE_ABORTED_BY_CALLBACK;
    return tl::unexpected(failure);
  }

 private:
  HttpResult<void> build_headers(const HttpRequest& request) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      if (curl_slist* grown = curl().slist_append(list, line.c_str())) {
        list = grown;
        return true;
      }
      return false;
    };
    bool ok = true;
    for (const auto& header : request.headers) {
      if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
          header.name.find(':') != std::string::npos) {
        curl().slist_free_all(list);
        // The value is left out: it may be a secret.
        return tl::unexpected(
            builder_failure(request, fmt::format("invalid header {}", header.name)));
      }
      // "Name;" is libcurl's way to send a header with an empty value.
      ok = ok && append(header.value.empty() ? header.name + ";"
                                             : fmt::format("{}: {}", header.name, header.value));
    }
    // Sent at once: a server that wants to refuse the body answers after it.
    ok = ok && append("Expect:");
    header_list_.reset(list);
    if (!ok) return tl::unexpected(builder_failure(request, "out of memory"));
    return {};
  }

  HttpResult<void> prepare_body(HttpRequest& request) {
    return std::visit(Overloaded{
                          [&](std::monostate) -> HttpResult<void> { return {}; },
                          [&](std::string& bytes) -> HttpResult<void> {
                            has_body_ = true;
                            body_.length = bytes.size();
                            body_.memory = std::move(bytes);
                            return {};
                          },
                          [&](HttpFileBody& file) -> HttpResult<void> {
                            std::error_code ec;
                            auto size = std::filesystem::file_size(file.path, ec);
                            if (ec) {
                              return tl::unexpected(builder_failure(
                                  request, fmt::format("cannot read body file {}: {}",
                                                       file.path.string(), ec.message())));
                            }
                            if (size < file.length) {
                              return tl::unexpected(builder_failure(
                                  request, fmt::format("body file {} holds {} bytes, {} expected",
                                                       file.path.string(), size, file.length)));
                            }
                            body_.file.reset(std::fopen(file.path.c_str(), "rb"));
                            if (!body_.file) {
                              return tl::unexpected(builder_failure(
                                  request, fmt::format("cannot open body file {}: {}",
                                                       file.path.string(), std::strerror(errno))));
                            }
                            has_body_ = true;
                            body_.length = file.length;
                            return {};
                          },
                      },
                      request.body);
  }

  // Runs the transfer until `done` holds or it has finished.
  template <class Done>
  void drive(Done done) {
    // Only the time spent waiting here counts towards the idle time-out.
    last_progress_ = Clock::now();
    while (!finished_ && !done()) {
      int running = 0;
      if (curl().multi_perform(multi_.get(), &running) != CURLM_OK) {
        finish(CURLE_OUT_OF_MEMORY);
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl().multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->data.result);
      }
      if (finished_ || done()) return;
      if (cancel_ && cancel_()) {
        finish(CURLE_ABORTED_BY_CALLBACK);
        return;
      }
      if (paused_) return;
      if (idle_expired()) {
        stalled_ = true;
        finish(CURLE_OPERATION_TIMEDOUT);
        return;
      }
      // With a cancel flag, wake often enough to see it set.
      if (curl().multi_poll(multi_.get(), nullptr, 0, poll_wait_ms(cancel_ ? 100 : 1000),
                            nullptr) != CURLM_OK) {
        finish(CURLE_OUT_OF_MEMORY);
        return;
      }
    }
  }

  void finish(CURLcode result) {
    finished_ = true;
    result_ = result;
    // The whole-request time-out of a small document is no longer than the
    // idle time-out, so the idle limit cannot fire first there: a request
    // that ran out its time while the server had been silent for half the
    // idle time or more was ended by a silent server, and is a stall too.
    if (result == CURLE_OPERATION_TIMEDOUT && !stalled_ && idle_timeout_.count() > 0 &&
        connection_established() && Clock::now() - last_progress_ >= idle_timeout_ / 2) {
      stalled_ = true;
    }
    if (stalled_) {
      silent_for_ =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress_);
    }
  }

  // Bytes moved either way: the server is not stalled.
  void note_progress() { last_progress_ = Clock::now(); }

  // No byte has moved for the idle time-out since the connection was made.
  // The connection itself is bounded by the connect time-out.
  bool idle_expired() {
    if (idle_timeout_.count() <= 0) return false;
    if (!connection_established()) {
      note_progress();
      return false;
    }
    return Clock::now() - last_progress_ >= idle_timeout_;
  }

  // The wait of one poll: `longest`, or less when the idle time-out ends
  // sooner.
  int poll_wait_ms(int longest) const {
    if (idle_timeout_.count() <= 0) return longest;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        last_progress_ + idle_timeout_ - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, longest));
  }

  void resume_if_paused() {
    if (!paused_) return;
    paused_ = false;
    // May deliver the held-back piece at once, through on_body.
    curl().easy_pause(easy_.get(), CURLPAUSE_CONT);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    size_t length = size * count;
    self->note_progress();
    if (self->head_done_) return length;  // trailers
    std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new head: an interim one (1xx) before it is forgotten.
      self->headers_.clear();
      self->status_ = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        uint16_t value = 0;
        for (char c : code) {
          if (c < '0' || c > '9') return 0;
          value = static_cast<uint16_t>(value * 10 + (c - '0'));
        }
        self->status_ = value;
      }
      return length;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
      if (self->status_ >= 200) self->head_done_ = true;
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
      // An obsolete folded line continues the previous value.
      auto& previous = self->headers_.back().value;
      previous.append(" ").append(content);
      return length;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return length;
    self->headers_.push_back(HttpHeader{std::string(trim(content.substr(0, colon))),
                                        std::string(trim(content.substr(colon + 1))), false});
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    size_t length = size * count;
    self->note_progress();
    if (self->pending_.size() - self->pending_offset_ >= kBodyBufferBytes) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->pending_offset_ > 0) {
      self->pending_.erase(0, self->pending_offset_);
      self->pending_offset_ = 0;
    }
    self->pending_.append(data, length);
    return length;
  }

  static size_t on_read(char* out, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    const size_t got = self->body_.read(out, size * count);
    if (got > 0 && got != CURL_READFUNC_ABORT) self->note_progress();
    return got;
  }

  static int on_seek(void* self_ptr, curl_off_t offset, int origin) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    return self->body_.seek(static_cast<uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }

  HttpFailure classify_before_head() const {
    HttpFailure failure;
    switch (result_) {
      case CURLE_OPERATION_TIMEDOUT:
        failure.failure_class = stalled_ ? HttpFailureClass::Stalled : HttpFailureClass::Timeout;
        failure.timed_out = true;
        failure.connect_failed = !connection_established();
        break;
      // The server's certificate (self-signed, from an authority this
      // system does not trust, or for another name) or its issuer was
      // refused.
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        failure.failure_class = HttpFailureClass::Certificate;
        failure.connect_failed = true;
        break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CIPHER:
        failure.failure_class = HttpFailureClass::Connect;
        failure.connect_failed = true;
        break;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        failure.failure_class = HttpFailureClass::Builder;
        failure.before_send = true;
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        failure.failure_class = HttpFailureClass::Request;
        failure.cancelled = true;
        break;
      default:
        failure.failure_class = HttpFailureClass::Request;
        break;
    }
    if (body_.file_ended_early) {
      failure.message = message_for("the body file ended before its length");
    } else {
      failure.message = message_for(curl_text());
    }
    return failure;
  }

  // True once the connection (and, for https, the TLS session) was made.
  bool connection_established() const {
    curl_off_t connect_time = 0;
    curl_off_t tls_time = 0;
    char* scheme = nullptr;
    curl().easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connect_time);
    curl().easy_getinfo(easy_.get(), CURLINFO_APPCONNECT_TIME_T, &tls_time);
    curl().easy_getinfo(easy_.get(), CURLINFO_SCHEME, &scheme);
    bool tls = scheme != nullptr && ascii_iequals(scheme, "https");
    return connect_time > 0 && (!tls || tls_time > 0);
  }

  std::string curl_text() const {
    if (result_ == CURLE_ABORTED_BY_CALLBACK) return "request cancelled";
    if (stalled_) {
      return fmt::format("timed out: nothing was received or sent for {} ms", silent_for_.count());
    }
    if (error_buffer_[0] != '\0') return error_buffer_;
    return curl().easy_strerror(result_);
  }

  std::string message_for(std::string_view what) const {
    return fmt::format("{} {}: {}", method_, printable_url_, what);
  }

  std::unique_ptr<CURL, CurlEasyDeleter> easy_;
  std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
  std::unique_ptr<curl_slist, CurlSlistDeleter> header_list_;
  bool attached_ = false;
  char error_buffer_[CURL_ERROR_SIZE];
  std::string method_;
  std::string printable_url_;

  bool has_body_ = false;
  BodySource body_;

  uint16_t status_ = 0;
  std::vector<HttpHeader> headers_;
  bool head_done_ = false;

  std::string pending_;
  size_t pending_offset_ = 0;
  bool paused_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::function<bool()> cancel_;

  std::chrono::milliseconds idle_timeout_{0};
  Clock::time_point last_progress_ = Clock::now();
  bool stalled_ = false;
  std::chrono::milliseconds silent_for_{0};
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& header : headers()) {
    if (ascii_iequals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::optional<uint64_t> HttpResponse::content_length() const {
  const std::optional<std::string_view> value = header("content-length");
  if (!value) return std::nullopt;
  const std::string_view digits = trim_unicode_whitespace(*value);
  uint64_t length = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return length;
}

bool append_within_limit(std::string& body, std::string_view piece, size_t limit) {
  if (piece.size() > limit || body.size() > limit - piece.size()) return false;
  const size_t needed = body.size() + piece.size();
  if (needed > body.capacity()) {
    // Small bodies grow by doubling. Past a megabyte the whole limit is
    // taken at once: pages are only made resident as they are written, so
    // the body costs no more than its length, and no larger copies are
    // made on the way (nor left behind in the allocator's heap). A fresh
    // string takes exactly the capacity asked for.
    constexpr size_t kDoublingBytes = size_t{1} << 20;
    const size_t doubled = std::max({body.capacity() * 2, needed, size_t{4096}});
    std::string grown;
    grown.reserve(doubled <= kDoublingBytes ? std::min(doubled, limit) : limit);
    grown.append(body);
    body.swap(grown);
  }
  body.append(piece);
  return true;
}

HttpResult<std::string> HttpResponse::read_all(size_t limit) {
  const auto exceeded = [limit] {
    return tl::unexpected(
        make_failure(HttpFailureClass::Body, fmt::format("response body exceeds {} bytes", limit)));
  };
  const std::optional<uint64_t> announced = content_length();
  if (announced && *announced > limit) return exceeded();
  std::string body;
  if (announced) body.reserve(static_cast<size_t>(*announced));
  char buffer[64 << 10];
  while (true) {
    auto n = read(buffer);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return body;
    if (!append_within_limit(body, std::string_view(buffer, *n), limit)) return exceeded();
  }
}

struct HttpClient::Impl {
  HttpClientOptions options;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpClient::~HttpClient() = default;

HttpResult<std::unique_ptr<HttpResponse>> HttpClient::send(HttpRequest request) const {
  if (auto loaded = load_curl_library(); !loaded) {
    return tl::unexpected(builder_failure(request, loaded.error().display()));
  }
  auto transfer = std::make_unique<CurlTransfer>();
  if (auto started = transfer->start(std::move(request), impl_->options); !started) {
    return tl::unexpected(started.error());
  }
  return std::unique_ptr<HttpResponse>(std::move(transfer));
}

HttpHeader basic_authorization(std::string_view user, std::string_view password) {
  std::string pair = fmt::format("{}:{}", user, password);
  auto encoded = base64_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pair.data()), pair.size()));
  return HttpHeader{"Authorization", "Basic " + encoded, true};
}

}  // namespace bq::net
