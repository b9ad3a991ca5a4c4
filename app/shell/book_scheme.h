// The book surface's own addresses for the books it shows: a reader
// session's resources, as the resource server serves them, and each file of
// a book at its own path in the book, a document as the surface prepared it
// for the web view. A book whose scripts run has a host of its own, at
// whose root its container lies ("bq-surface://book-…/OEBPS/ch1.xhtml"), so
// that no address its pages make, climbing or absolute, leaves the book;
// the books without scripts share a host, each under its session's folder
// ("/book/{session}/OEBPS/ch1.xhtml"). A book's pages and
// scripts see only addresses of their own origin, but those of their sound
// and video, which play from the loopback server. Every answer carries the
// content policy of the book's pages as a header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace bq::reader_resource {
class ReaderResourceService;
}

namespace bq::app::shell {

// The resource service of the running program; null until the set-up has
// started it.
using ResourceServiceLookup =
    std::function<std::shared_ptr<reader_resource::ReaderResourceService>()>;

// The path under which the files of a session's book lie on the surface.
inline constexpr std::string_view kBookRoute = "/book/";

// What a path on surface host `host` names: a session's resource (by the
// resource server's route), a file of a book by its name in the container,
// or neither (one of the program's assets).
struct BookAddress {
  enum class Kind { kNone, kResource, kFile };
  Kind kind = Kind::kNone;
  // The session the path names; empty for a file at the root of a book
  // host, which is of the sessions of that host's book.
  std::string session;
  // A file's name in the container, unescaped (empty: the folder itself).
  std::string name;
  bool malformed = false;  // a session route without a session, an unreadable escape
};
BookAddress book_address(std::string_view host, std::string_view path);

// The content policy of a book's pages on surface host `host`: a book host
// ("book-…") is a book whose scripts run, which may run its own; any other
// runs none. Loads reach the surface origin and the documents it makes,
// never a host; sound and video also `media_source` (the loopback
// server's origin and path token), since the engine's media player reads
// no address of a custom scheme.
std::string book_page_policy(std::string_view host, std::string_view media_source);

// The status a request of `method` with the Origin header `origin` (null
// without one) for surface host `host` is refused with, or 0 when it is
// answered: on the surface scheme (the book's files and documents), or
// `on_page` on the surface page scheme of a book whose scripts run, which
// takes the documents that page hands over and nothing else. A book host's
// files take no document handed over, so that no script of its book
// replaces one.
int book_request_refusal(bool on_page, std::string_view host, std::string_view method,
                         const char* origin);

class BookScheme {
 public:
  struct State;
  // `media_source`: as book_page_policy takes it.
  BookScheme(ResourceServiceLookup service, std::string media_source);
  ~BookScheme();
  BookScheme(const BookScheme&) = delete;
  BookScheme& operator=(const BookScheme&) = delete;

  // Answers `request` for surface host `host` at `path` (a book route); may
  // finish it later, on the main loop. Main thread only.
  void handle(WebKitURISchemeRequest* request, std::string_view host, std::string_view path);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bq::app::shell
