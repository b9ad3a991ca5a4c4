#include "app/shell/book_scheme.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cinttypes>
#include <charconv>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/runtime/runtime.h"
#include "app/shell/app_scheme.h"
#include "app/shell/main_loop_task.h"
#include "core/services/reader_resource/jxl_picture.h"
#include "core/services/reader_resource/reader_resource_service.h"
#include "core/services/reader_resource/resource_response.h"
#include "core/services/reader_resource/svg_uses.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace rr = reader_resource;

namespace {

// A document the surface hands over is at most this long; the documents of
// all books together are kept up to the second bound, the oldest dropped
// first (the surface hands a document over again each time it loads it).
constexpr std::size_t kMaxDocumentBytes = 64u << 20;
constexpr std::size_t kKeptDocumentBytes = 32u << 20;
// The most a part of a file that does not reach its end is read into
// memory for; a larger range is answered with its first part.
constexpr std::uint64_t kMaxPartBytes = 8u << 20;

constexpr std::string_view kDocumentTypes[] = {"application/xhtml+xml", "text/html",
                                               "image/svg+xml"};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 500;
  Headers headers;
  std::string bytes;           // the body, unless `file` names one
  std::filesystem::path file;  // streamed from `offset` to its end
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool sandboxed = false;  // a stored document of the book, shown as it is
};

// An answer with a body of bytes (or none).
Answer answer_with(int status, Headers headers, std::string bytes = {}) {
  Answer answer;
  answer.status = status;
  answer.headers = std::move(headers);
  answer.bytes = std::move(bytes);
  return answer;
}

Answer failed() {
  return answer_with(500, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}});
}

struct KeptDocument {
  std::string key;
  std::string type;
  std::string text;
};

bool is_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string header_of(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
  }
  return {};
}

// The headers of an answer on the surface: the server's, less those that
// let another origin read it, with the pages' policy. (A frame of the book
// that runs in a context of its own has an origin of its own, and still
// shows the book's pictures.)
SoupMessageHeaders* surface_headers(const Headers& headers, const std::string& policy) {
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0 ||
        g_ascii_strcasecmp(name.c_str(), "Cross-Origin-Resource-Policy") == 0 ||
        g_ascii_strncasecmp(name.c_str(), "Access-Control-", 15) == 0)
      continue;
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  soup_message_headers_replace(out, "Content-Security-Policy", policy.c_str());
  return out;
}

void finish(WebKitURISchemeRequest* request, Answer answer, const std::string& policy) {
  log::debug("[Brindlequay][Shell] book scheme {} {} -> {}",
             webkit_uri_scheme_request_get_http_method(request) ?: "GET",
             webkit_uri_scheme_request_get_path(request) ?: "", answer.status);
  GInputStream* stream = nullptr;
  if (!answer.file.empty()) {
    GFile* file = g_file_new_for_path(answer.file.c_str());
    GFileInputStream* input = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (input && g_seekable_seek(G_SEEKABLE(input), static_cast<goffset>(answer.offset), G_SEEK_SET,
                                 nullptr, nullptr)) {
      stream = G_INPUT_STREAM(input);
    } else {
      if (input) g_object_unref(input);
      answer = failed();
    }
  }
  if (!stream) {
    answer.length = answer.bytes.size();
    GBytes* body = g_bytes_new(answer.bytes.data(), answer.bytes.size());
    stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
  }
  std::string type = header_of(answer.headers, "Content-Type");
  if (type.empty()) type = "application/octet-stream";
  const char* reason = soup_status_get_phrase(static_cast<guint>(answer.status));
  finish_scheme_response(request, stream, static_cast<int64_t>(answer.length), answer.status,
                         reason ? reason : "", type, surface_headers(answer.headers, policy));
  g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request, int status, const std::string& policy) {
  finish(request,
         answer_with(status, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}),
         policy);
}

// "bytes F-L/T" with L made F + length - 1.
std::string shortened_range(std::string_view range, std::uint64_t length) {
  std::uint64_t first = 0;
  const std::size_t start = range.find(' ') + 1;
  const std::size_t slash = range.find('/');
  if (start == 0 || slash == std::string_view::npos) return std::string(range);
  std::from_chars(range.data() + start, range.data() + range.size(), first);
  return fmt::format("bytes {}-{}{}", first, first + length - 1, range.substr(slash));
}

// The service's answer with its body ready to go out: a file region that
// ends where its file ends is streamed from the file, a shorter one read.
Answer answer_of(rr::ReaderResourceResponse response) {
  Answer answer = answer_with(response.status, std::move(response.headers));
  if (auto* bytes = std::get_if<rr::BytesBody>(&response.body)) {
    answer.bytes = std::move(bytes->bytes);
  } else if (auto* region = std::get_if<rr::FileRegion>(&response.body)) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(region->path, ec);
    if (!ec && region->offset + region->length == size) {
      answer.file = region->path;
      answer.offset = region->offset;
      answer.length = region->length;
      return answer;
    }
    std::uint64_t length = region->length;
    if (answer.status == 206 && length > kMaxPartBytes) {
      length = kMaxPartBytes;
      for (auto& [name, value] : answer.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Range") == 0)
          value = shortened_range(value, length);
      }
    } else if (length > kMaxDocumentBytes) {
      return failed();
    }
    const int fd = ::open(region->path.c_str(), O_RDONLY | O_CLOEXEC);
    answer.bytes.resize(length);
    std::uint64_t got = 0;
    while (fd >= 0 && got < length) {
      const ssize_t n = ::pread(fd, answer.bytes.data() + got, length - got,
                                static_cast<off_t>(region->offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (got != length) return failed();
  }
  return answer;
}

// The bytes of an answer's body, read from its file where it names one;
// none past `limit`.
std::optional<std::string> body_bytes(const Answer& answer, std::uint64_t limit) {
  if (answer.file.empty()) {
    if (answer.bytes.size() > limit) return std::nullopt;
    return answer.bytes;
  }
  if (answer.length > limit) return std::nullopt;
  const int fd = ::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes(answer.length, '\0');
  std::uint64_t got = 0;
  while (got < answer.length) {
    const ssize_t n = ::pread(fd, bytes.data() + got, answer.length - got,
                              static_cast<off_t>(answer.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (got != answer.length) return std::nullopt;
  return bytes;
}

// A whole JPEG XL picture answered as a PNG of it, which the web view
// draws; one that does not decode is answered as it is (the page shows
// its alternate text, as for any picture it cannot draw).
Answer drawable_picture(Answer answer) {
  auto bytes = body_bytes(answer, kMaxDocumentBytes);
  if (!bytes) return answer;
  auto png = rr::jxl_as_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!png) {
    log::warn("[Brindlequay][Shell] book picture not drawn: {}", png.error().message);
    return answer;
  }
  Headers headers;
  for (auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0 ||
        g_ascii_strcasecmp(name.c_str(), "Content-Range") == 0 ||
        g_ascii_strcasecmp(name.c_str(), "Accept-Ranges") == 0)
      continue;
    headers.emplace_back(std::move(name), std::move(value));
  }
  headers.emplace_back("Content-Type", "image/png");
  return answer_with(200, std::move(headers), std::move(*png));
}

// The most a file may hold for its `<use>` elements to be counted: a page
// or a picture that big is read whole once, whatever part is asked for.
constexpr std::uint64_t kMostCountedBytes = 16u << 20;

// What counting a file's `<use>` copies found, for the files read lately,
// by address: the renderer reads a long file by several ranges, each of
// which would otherwise read it whole again. A file within the bound has
// no text kept.
class CopyVerdicts {
 public:
  using Verdict = std::shared_ptr<const std::string>;

  std::optional<Verdict> find(const std::string& address) {
    std::lock_guard lock(mutex_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->first != address) continue;
      recent_.splice(recent_.begin(), recent_, it);
      return it->second;
    }
    return std::nullopt;
  }

  void keep(const std::string& address, Verdict verdict) {
    std::lock_guard lock(mutex_);
    recent_.emplace_front(address, std::move(verdict));
    if (recent_.size() > kKept) recent_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::list<std::pair<std::string, Verdict>> recent_;
};

// A document or SVG picture of the book (served by its type, or on the
// resource route, where a book's text files are typeless) whose `<use>`
// elements would make more copies than the web view can build is answered
// with them blanked out (svg_uses.h); one within the bound as it is. A
// range is the same range of the bounded file, which keeps its length;
// `whole` answers the whole file.
Answer bounded_copies(Answer answer, const std::string& address, CopyVerdicts& verdicts,
                      const std::function<Answer()>& whole) {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = answer.file.empty() ? answer.bytes.size() : answer.length;
  if (answer.status == 206) {
    const std::string range = header_of(answer.headers, "Content-Range");
    if (std::sscanf(range.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &first, &last,
                    &total) != 3 ||
        last < first || last >= total)
      return answer;
  }
  if (total > kMostCountedBytes) return answer;
  auto verdict = verdicts.find(address);
  if (!verdict) {
    const bool part = answer.status == 206 && (first != 0 || last + 1 != total);
    auto bytes = body_bytes(part ? whole() : answer, kMostCountedBytes);
    if (!bytes || bytes->size() != total) return answer;
    auto bounded = rr::without_runaway_uses(*bytes);
    if (bounded)
      log::warn("[Brindlequay][Shell] a book file's pictures' copies of their own parts left out: "
                "too many ({})",
                address);
    verdict = bounded ? std::make_shared<const std::string>(std::move(*bounded)) : nullptr;
    verdicts.keep(address, *verdict);
  }
  if (!*verdict) return answer;
  const std::string& text = **verdict;
  answer.file.clear();
  answer.bytes = answer.status == 206 ? text.substr(first, last - first + 1) : text;
  return answer;
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::string();
  std::string text;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxDocumentBytes) {
      ok = false;
      break;
    }
  }
  g_object_unref(body);
  if (!ok) return std::nullopt;
  return text;
}

std::string media_type_of(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  std::string out(type);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool is_document_type(std::string_view media) {
  for (std::string_view known : kDocumentTypes) {
    if (media == known) return true;
  }
  return false;
}

}  // namespace

struct BookScheme::State {
  ResourceServiceLookup service;
  std::shared_ptr<CopyVerdicts> verdicts = std::make_shared<CopyVerdicts>();
  std::string media_source;
  // The surface host each session is served under: the first that asked.
  std::map<std::string, std::string, std::less<>> session_hosts;
  // The sessions each host serves, newest first.
  std::map<std::string, std::vector<std::string>, std::less<>> host_sessions;
  // The documents the surface handed over, newest first.
  std::list<KeptDocument> documents;
  std::size_t document_bytes = 0;

  const KeptDocument* find(std::string_view key) {
    for (auto it = documents.begin(); it != documents.end(); ++it) {
      if (it->key == key) {
        documents.splice(documents.begin(), documents, it);
        return &documents.front();
      }
    }
    return nullptr;
  }

  void keep(std::string key, std::string type, std::string text) {
    for (auto it = documents.begin(); it != documents.end(); ++it) {
      if (it->key == key) {
        document_bytes -= it->text.size();
        documents.erase(it);
        break;
      }
    }
    document_bytes += text.size();
    documents.push_front(KeptDocument{std::move(key), std::move(type), std::move(text)});
    while (document_bytes > kKeptDocumentBytes && documents.size() > 1) {
      document_bytes -= documents.back().text.size();
      documents.pop_back();
    }
  }
};

BookAddress book_address(std::string_view host, std::string_view path) {
  BookAddress address;
  const bool resource = path.starts_with(rr::kResourceRoute);
  const bool own_host =
      !resource && is_book_surface_origin(fmt::format("{}://{}", kSurfaceScheme, host));
  std::string_view rest;
  if (resource) {
    address.kind = BookAddress::Kind::kResource;
    rest = path.substr(rr::kResourceRoute.size());
  } else if (own_host) {
    // The container at the root: "/" is its folder, anything else a file.
    address.kind = BookAddress::Kind::kFile;
    rest = path.starts_with('/') ? path.substr(1) : path;
  } else if (path.starts_with(kBookRoute)) {
    address.kind = BookAddress::Kind::kFile;
    rest = path.substr(kBookRoute.size());
  } else {
    return address;
  }
  if (!own_host) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !is_id(rest.substr(0, slash))) {
      address.malformed = true;
      return address;
    }
    address.session = std::string(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }
  if (address.kind == BookAddress::Kind::kFile) {
    gchar* unescaped = g_uri_unescape_string(std::string(rest).c_str(), nullptr);
    if (!unescaped) {
      address.malformed = true;
      return address;
    }
    address.name = unescaped;
    g_free(unescaped);
  }
  return address;
}

std::string book_page_policy(std::string_view host, std::string_view media_source) {
  const bool scripts = is_book_surface_origin(fmt::format("{}://{}", kSurfaceScheme, host));
  return fmt::format(
      "default-src 'self' blob: data:; {}; worker-src 'self' blob:; "
      "style-src 'self' blob: data: 'unsafe-inline'; img-src 'self' blob: data: asset:; "
      "font-src 'self' brindlequay-font://localhost blob: data: asset:; "
      "media-src 'self' blob: data: asset: {}; connect-src 'self' blob: data:; "
      "frame-src 'self' blob:; object-src 'none'; form-action 'none'",
      scripts ? "script-src 'self' blob: 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'"
              : "script-src 'none'",
      media_source);
}

int book_request_refusal(bool on_page, std::string_view host, std::string_view method,
                         const char* origin) {
  const std::string files_origin = fmt::format("{}://{}", kSurfaceScheme, host);
  const bool scripts = is_book_surface_origin(files_origin);
  const std::string page_origin =
      scripts ? fmt::format("{}://{}", kBookSurfaceScheme, host) : files_origin;
  // A page of another origin reads nothing of this one's books.
  if (origin && files_origin != origin && page_origin != origin) return 403;
  const bool handing = method == "POST";
  // The surface page of a book whose scripts run hands over the documents
  // it prepares on its own origin, which its book's documents cannot reach;
  // the book's origin takes none, so that no script of the book replaces
  // one. Other surfaces hand them to their own origin, the books' too,
  // whose documents run no script.
  if (on_page) {
    if (origin && page_origin != origin) return 403;
    return scripts && handing ? 0 : 404;
  }
  if (handing && (scripts || (origin && files_origin != origin))) return 403;
  return 0;
}

BookScheme::BookScheme(ResourceServiceLookup service, std::string media_source)
    : state_(std::make_shared<State>()) {
  state_->service = std::move(service);
  state_->media_source = std::move(media_source);
}

BookScheme::~BookScheme() = default;

void BookScheme::handle(WebKitURISchemeRequest* request, std::string_view host,
                        std::string_view path) {
  const std::string policy = book_page_policy(host, state_->media_source);
  const std::string own_origin = fmt::format("{}://{}", kSurfaceScheme, host);
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = raw_method ? raw_method : "GET";
  SoupMessageHeaders* given = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = given ? soup_message_headers_get_one(given, "Origin") : nullptr;
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const bool on_page = scheme && std::string_view(scheme) == kBookSurfaceScheme;
  if (const int refused = book_request_refusal(on_page, host, method, origin))
    return refuse(request, refused, policy);

  BookAddress address = book_address(host, path);
  if (address.kind == BookAddress::Kind::kNone || address.malformed)
    return refuse(request, 404, policy);
  const bool resource = address.kind == BookAddress::Kind::kResource;
  // A session is served under the surface host that first asked for it, the
  // surface that opened its book; under no other. A file at the root of a
  // book host is of the newest session of that host still open.
  std::vector<std::string> sessions;
  if (!address.session.empty()) {
    const auto [bound, made] = state_->session_hosts.try_emplace(address.session, host);
    if (bound->second != host) return refuse(request, 404, policy);
    if (made) {
      auto& served = state_->host_sessions[std::string(host)];
      served.insert(served.begin(), address.session);
    }
    sessions.push_back(address.session);
  } else if (auto found = state_->host_sessions.find(host); found != state_->host_sessions.end()) {
    sessions = found->second;
  }
  auto service = state_->service ? state_->service() : nullptr;
  if (!service) return refuse(request, 503, policy);

  std::string resource_path(path);
  if (!resource) {
    const std::string& name = address.name;
    // Documents handed over for a book host are of its book, whichever of
    // its sessions shows them.
    const std::string key = fmt::format("{}/{}/{}", host, address.session, name);
    if (method == "POST") {
      // The surface hands over a document it prepared, of a document's type.
      const char* type = given ? soup_message_headers_get_one(given, "Content-Type") : nullptr;
      const std::string media = media_type_of(type ? type : "");
      if (!is_document_type(media)) return refuse(request, 403, policy);
      auto text = read_body(request);
      if (!text) return refuse(request, 413, policy);
      if (auto bounded = rr::without_runaway_uses(*text)) {
        log::warn("[Brindlequay][Shell] {}: its pictures' copies of their own parts left out: too many",
                  name);
        *text = std::move(*bounded);
      }
      // Sent as UTF-8 text (a script's string), whatever it declares.
      state_->keep(key, media + "; charset=utf-8", std::move(*text));
      return finish(request, answer_with(204, {{"Cache-Control", "no-store"}}), policy);
    }
    if (method != "GET" && method != "HEAD") return refuse(request, 405, policy);
    // The session's own folder is an empty page of the book's origin, in
    // which the surface makes the blob: addresses of the book's parts, so
    // that they are of the book's origin too.
    if (name.empty()) {
      return finish(
          request,
          answer_with(200,
                      {{"Content-Type", "text/html; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"X-Content-Type-Options", "nosniff"}},
                      method == "HEAD" ? std::string() : "<!DOCTYPE html><title></title>"),
          policy);
    }
    if (const KeptDocument* kept = state_->find(key)) {
      return finish(request,
                    answer_with(200,
                                {{"Content-Type", kept->type},
                                 {"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"}},
                                method == "HEAD" ? std::string() : kept->text),
                    policy);
    }
    resource_path = name;  // looked up below, off the main thread
  } else if (method != "GET" && method != "HEAD") {
    return refuse(request, 405, policy);
  }

  const char* range = given ? soup_message_headers_get_one(given, "Range") : nullptr;
  rr::ReaderResourceRequest job{rr::new_resource_id(), method, resource_path,
                                range ? std::optional<std::string>(range) : std::nullopt,
                                UnreadableRange::kIgnore};
  auto work = [service, verdicts = state_->verdicts, job = std::move(job),
               sessions = std::move(sessions),
               by_name = !resource]() mutable -> Answer {
    if (by_name) {
      // An EPUB's pages load only the files its manifest lists: a file it
      // does not list shows as missing (its fallback or alternate text).
      std::shared_ptr<rr::ReaderResourceSession> found;
      std::string session;
      for (const std::string& candidate : sessions) {
        if ((found = rr::find_session(*service, candidate))) {
          session = candidate;
          break;
        }
      }
      auto id = found ? rr::page_entry_resource(*found, job.path) : std::nullopt;
      if (!id)
        return answer_with(404, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}});
      job.path = fmt::format("{}{}/resources/{}", rr::kResourceRoute, session, *id);
    }
    Answer answer = answer_of(rr::respond_reader_resource(*service, job));
    // The web view draws no JPEG XL: the picture goes to it as a PNG, whole
    // (a range of the file is no range of the PNG).
    if ((answer.status == 200 || answer.status == 206) &&
        media_type_of(header_of(answer.headers, "Content-Type")) == rr::kJxlMediaType) {
      if (answer.status == 206) {
        job.range.reset();
        answer = answer_of(rr::respond_reader_resource(*service, job));
      }
      if (answer.status == 200 && job.method == "GET") answer = drawable_picture(std::move(answer));
    }
    const std::string media = media_type_of(header_of(answer.headers, "Content-Type"));
    if ((answer.status == 200 || answer.status == 206) && job.method == "GET" &&
        (is_document_type(media) || media == "application/octet-stream")) {
      answer = bounded_copies(std::move(answer), job.path, *verdicts, [&] {
        rr::ReaderResourceRequest whole = job;
        whole.range.reset();
        return answer_of(rr::respond_reader_resource(*service, whole));
      });
    }
    // A document of the book as it is stored, not as the surface made it
    // (reached by an address the renderer did not rewrite, or a page that
    // sends its frame there), runs nothing and reaches nothing as a page:
    // it is a context of its own without scripts. Read as text it is the
    // same file.
    if (by_name && is_document_type(media_type_of(header_of(answer.headers, "Content-Type"))))
      answer.sandboxed = true;
    return answer;
  };
  g_object_ref(request);
  runtime::Runtime::shared().spawn_blocking<Answer>(
      std::move(work), [request, policy](Result<Answer> answer) mutable {
        post_to_main_loop([request, policy, answer = std::move(answer)]() mutable {
          const bool sandboxed = answer && answer->sandboxed;
          finish(request, answer ? std::move(*answer) : failed(),
                 sandboxed ? policy + "; sandbox" : policy);
          g_object_unref(request);
        });
      });
}

}  // namespace bq::app::shell
