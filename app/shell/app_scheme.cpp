#include "app/shell/app_scheme.h"

#include <webkit2/webkit2.h>

#include "app/ipc/page_drawings.h"
#include "app/shell/book_scheme.h"

namespace bq::app::shell {

namespace {

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& lookup = *static_cast<AssetLookup*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup(path ? path : "");
  if (!asset) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream references the bytes without a copy: static ones as they
  // are, others held by their owner until the engine has read them.
  GInputStream* stream = nullptr;
  if (!asset->owner) {
    stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                 static_cast<gssize>(asset->bytes.size()), nullptr);
  } else {
    using Owner = std::shared_ptr<const void>;
    GBytes* bytes = g_bytes_new_with_free_func(
        asset->bytes.data(), asset->bytes.size(),
        +[](gpointer held) { delete static_cast<Owner*>(held); }, new Owner(asset->owner));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  // The type also goes out as a header: scripts see only headers (fetch's
  // Response.headers, WebAssembly.compileStreaming), not the resource's type.
  const std::string mime(asset->mime_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  finish_scheme_response(request, stream, static_cast<gint64>(asset->bytes.size()), 200, "OK", mime,
                         headers);
  g_object_unref(stream);
}

// The back end's drawing of a book's page kept under `name`, or not found.
void serve_page_drawing(WebKitURISchemeRequest* request, std::string_view name) {
  auto drawing = PageDrawings::shared().find(name);
  if (!drawing) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page drawing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream holds the drawing while the engine reads it, without a copy.
  auto* held = new PageDrawings::Bytes(drawing);
  GBytes* bytes = g_bytes_new_with_free_func(
      drawing->data(), drawing->size(),
      +[](gpointer kept) { delete static_cast<PageDrawings::Bytes*>(kept); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "image/png");
  finish_scheme_response(request, stream, static_cast<gint64>(drawing->size()), 200, "OK",
                         "image/png", headers);
  g_object_unref(stream);
}

// The program's pages and assets, and the back end's drawings of a PDF's
// pages under the same path as on the surface's scheme, for the reader page
// that shows a PDF itself.
void handle_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path).starts_with(kPageDrawingPath)) {
    return serve_page_drawing(request, std::string_view(path).substr(kPageDrawingPath.size()));
  }
  handle_request(request, data);
}

void free_lookup(gpointer data) { delete static_cast<AssetLookup*>(data); }

struct SurfaceData {
  AssetLookup lookup;
  std::shared_ptr<SurfaceBooks> books;
};

// The surface's pages and assets, the books it shows on their routes, and
// the back end's drawings of a PDF's pages by the names they were kept under.
void handle_surface_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& surface = *static_cast<SurfaceData*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  if (address && std::string_view(address).starts_with(kPageDrawingAddress)) {
    return serve_page_drawing(request,
                              std::string_view(address).substr(kPageDrawingAddress.size()));
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool on_page = scheme && std::string_view(scheme) == kBookSurfaceScheme;
  const bool handing = method && std::string_view(method) == "POST";
  if (path && book_address(host, path).kind != BookAddress::Kind::kNone &&
      // At the root of a book host the program's own assets come first
      // (the surface names them there); the page takes documents alone.
      !(is_book_surface_origin(std::string(kSurfaceScheme) + "://" + host) && !handing &&
        (on_page || surface.lookup(path)))) {
    if (surface.books && surface.books->handler && !host.empty()) {
      return surface.books->handler(request, host, path);
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  handle_request(request, &surface.lookup);
}

void free_surface(gpointer data) { delete static_cast<SurfaceData*>(data); }

}  // namespace

void finish_scheme_response(WebKitURISchemeRequest* request, GInputStream* stream, int64_t length,
                            int status, const char* reason, const std::string& mime,
                            SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string app_page_url(std::string_view app_path) {
  while (!app_path.empty() && app_path.front() == '/') app_path.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(app_path);
}

bool is_app_page_url(std::string_view url) {
  const std::string_view prefix = kAppOrigin;
  return url.substr(0, prefix.size()) == prefix;
}

void register_app_scheme(WebKitWebContext* context, AssetLookup lookup) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, handle_app_request,
                                         new AssetLookup(std::move(lookup)), free_lookup);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  // A local page frames the surface page of a book whose scripts run,
  // which is local too (register_surface_scheme).
  webkit_security_manager_register_uri_scheme_as_local(security, kAppScheme);
}

AssetLookup surface_asset_lookup(AssetLookup lookup) {
  return [lookup = std::move(lookup)](std::string_view path) -> std::optional<EmbeddedAsset> {
    auto asset = lookup(path);
    if (!asset) return std::nullopt;
    for (const char* shell_page : {"/index.html", "/reader.html"}) {
      auto page = lookup(shell_page);
      if (page && page->bytes.data() == asset->bytes.data()) return std::nullopt;
    }
    return asset;
  };
}

void register_surface_scheme(WebKitWebContext* context, AssetLookup lookup,
                             std::shared_ptr<SurfaceBooks> books) {
  AssetLookup assets = surface_asset_lookup(std::move(lookup));
  webkit_web_context_register_uri_scheme(context, kSurfaceScheme, handle_surface_request,
                                         new SurfaceData{assets, books}, free_surface);
  webkit_web_context_register_uri_scheme(context, kBookSurfaceScheme, handle_surface_request,
                                         new SurfaceData{std::move(assets), std::move(books)},
                                         free_surface);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kSurfaceScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBookSurfaceScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kBookSurfaceScheme);
}

}  // namespace bq::app::shell
