// The custom URI scheme that serves the program's own pages to the web view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GInputStream GInputStream;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace bq::app::shell {

inline constexpr const char* kAppScheme = "bq-app";
inline constexpr const char* kAppOrigin = "bq-app://localhost/";
inline constexpr const char* kAppStartUrl = "bq-app://localhost/index.html";
// The book surface's own origin: the reader page frames it, and a book shown
// there shares none of the reader page's origin, so no book script reaches the
// page that holds the command bridge or fetches from its origin.
inline constexpr const char* kSurfaceScheme = "bq-surface";

// The scheme of the surface page of a book whose scripts run, on the book's
// surface host ("bq-book-surface://book-…/reader-surface.html"): the page is
// of another origin than the book's documents and files, which stay on the
// surface scheme under the same host, so that no script of the book reaches
// the page around its own (to draw over it, or to reach what it holds). The
// page reaches the book's documents to lay them out as the program's own
// pages do (register_surface_scheme).
inline constexpr const char* kBookSurfaceScheme = "bq-book-surface";

// Whether `origin` is the surface origin of one book whose scripts run:
// "bq-surface://book-" and 1 to 40 lower-case letters and digits. Inline:
// the resource server checks it without the shell.
inline bool is_book_surface_origin(std::string_view origin) {
  constexpr std::string_view kPrefix = "bq-surface://book-";
  if (!origin.starts_with(kPrefix)) return false;
  const std::string_view id = origin.substr(kPrefix.size());
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether `origin` is the surface page origin of one book whose scripts run:
// "bq-book-surface://book-" and the same host as is_book_surface_origin's.
inline bool is_book_surface_page_origin(std::string_view origin) {
  constexpr std::string_view kPrefix = "bq-book-surface://";
  return origin.starts_with(kPrefix) &&
         is_book_surface_origin("bq-surface://" + std::string(origin.substr(kPrefix.size())));
}

struct EmbeddedAsset {
  std::string_view mime_type;
  // Static data without an owner; else the bytes live as long as `owner`,
  // which whoever keeps them past the call holds.
  std::string_view bytes;
  std::shared_ptr<const void> owner;
};

// The embedded asset at `path` ("/index.html"), if there is one.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path);

using AssetLookup = std::function<std::optional<EmbeddedAsset>(std::string_view path)>;

// The application URL of an app path ("index.html" or "reader.html?x=1").
std::string app_page_url(std::string_view app_path);

// True for URLs of the app scheme.
bool is_app_page_url(std::string_view url);

// Answers a scheme request with a status, a content type and headers (taken
// over); `stream` holds the body of `length` bytes.
void finish_scheme_response(WebKitURISchemeRequest* request, GInputStream* stream, int64_t length,
                            int status, const char* reason, const std::string& mime,
                            SoupMessageHeaders* headers);

// Registers the scheme on `context`, serving from `lookup`; requests outside
// the set get a not-found error.
void register_app_scheme(WebKitWebContext* context, AssetLookup lookup = find_embedded_asset);

// What the surface origin serves of `lookup`: the surface page and the assets,
// never the main or the reader page (also not as the fallback of a path the
// set does not hold).
AssetLookup surface_asset_lookup(AssetLookup lookup);

// What answers the surface's book routes (book_scheme.h) for a surface host
// and path, once the program has its books; empty until then.
using SurfaceBookHandler = std::function<void(WebKitURISchemeRequest* request,
                                              std::string_view host, std::string_view path)>;
struct SurfaceBooks {
  SurfaceBookHandler handler;
};

// Registers the surface scheme on `context`, serving `surface_asset_lookup`
// and, on the book routes, `books`; and the surface page scheme of books
// whose scripts run, serving the same assets, and on the book routes taking
// the documents the page hands over (book_scheme.h). The program's own
// pages (the app and surface page schemes) are local to the engine, and the
// views let such pages reach the documents of every frame below them
// (web_shell.cpp): the surface lays out the documents of a book of another
// origin. A book's documents and files are not local, and reach nothing
// above them.
void register_surface_scheme(WebKitWebContext* context, AssetLookup lookup = find_embedded_asset,
                             std::shared_ptr<SurfaceBooks> books = nullptr);

}  // namespace bq::app::shell
