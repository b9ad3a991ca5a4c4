/*
 * Answers asset requests from local files: the URL path is resolved to a canonical file, checked
 * against the scope, and sent whole, as one part, or refused with an error. asset_url builds the
 * URLs that asset_request_file reads back, so the two must agree on escaping. The handler asks the
 * scope about the resolved path only, and settles size and range before it opens the file. The
 * scope is shared, so a directory allowed later by another holder counts from the next request.
 */
#include "app/shell/asset_protocol.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "app/shell/app_scheme.h"
#include "core/utils/byte_range.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

struct ProtocolData {
  std::shared_ptr<const AssetScope> scope;
};

// `code` must be a G_IO_ERROR value, as the domain is fixed. The request does not take over the
// error, so it is freed here.
void finish_error(WebKitURISchemeRequest* request, int code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Goes by the file name alone, since no content is given to the guess; a type without a MIME name
// becomes application/octet-stream.
std::string mime_type_of(const std::filesystem::path& file) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* protocol = static_cast<ProtocolData*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto file = asset_request_file(raw_path ? raw_path : "");
  // The scope sees the canonical path, so a symbolic link is judged by its target and not by the
  // name in the URL.
  if (!file || !protocol->scope->is_allowed(*file)) {
    log::debug("[Brindlequay][Shell] asset refused path={}", raw_path ? raw_path : "");
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed");
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*file, ec)) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "asset not found");
    return;
  }
  const uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) {
    finish_error(request, G_IO_ERROR_FAILED, "asset not readable");
    return;
  }

  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  std::optional<std::string_view> range_header;
  std::string origin;
  if (request_headers) {
    if (const char* value = soup_message_headers_get_one(request_headers, "Range"))
      range_header = value;
    if (const char* value = soup_message_headers_get_one(request_headers, "Origin")) origin = value;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // Only the program's own pages may read asset bodies from scripts.
  std::string app_origin(kAppOrigin);
  app_origin.pop_back();
  if (origin == app_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Range, Accept-Ranges");
  }
  const std::string mime = mime_type_of(*file);

  RangeRequest range = parse_range_header(range_header, size, UnreadableRange::kIgnore);
  if (range.kind == RangeKind::kUnsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    GInputStream* empty = g_memory_input_stream_new();
    finish_scheme_response(request, empty, 0, 416, "Range Not Satisfiable", mime, headers);
    g_object_unref(empty);
    return;
  }

  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  GFileInputStream* input = g_file_read(gfile, nullptr, &error);
  g_object_unref(gfile);
  if (!input) {
    // finish_scheme_response takes over the headers; a path that ends without it still owns them
    // and must release them.
    soup_message_headers_unref(headers);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The whole file is streamed from disk; only a part, whose size is capped below, is read into
  // memory.
  if (range.kind == RangeKind::kWhole) {
    finish_scheme_response(request, G_INPUT_STREAM(input), static_cast<gint64>(size), 200, "OK",
                           mime, headers);
    g_object_unref(input);
    return;
  }

  ByteRange part = range.range;
  // `end` is inclusive, hence the -1: a part from 0 over 20971520 bytes is cut to end at 8388607,
  // which makes 8388608 bytes.
  if (part.length() > kMaxRangeBytes) part.end = part.start + kMaxRangeBytes - 1;
  std::string bytes(part.length(), '\0');
  gsize read = 0;
  bool ok = g_seekable_seek(G_SEEKABLE(input), static_cast<goffset>(part.start), G_SEEK_SET,
                            nullptr, &error) &&
            g_input_stream_read_all(G_INPUT_STREAM(input), bytes.data(), bytes.size(), &read,
                                    nullptr, &error);
  g_object_unref(input);
  // Reading succeeds with fewer bytes when the file ends early, for instance if it shrank after
  // its size was taken. No error is set then, so the count is checked as well and `error` may be
  // null.
  if (!ok || read != bytes.size()) {
    soup_message_headers_unref(headers);
    if (error) g_error_free(error);
    finish_error(request, G_IO_ERROR_FAILED, "asset not readable");
    return;
  }
  soup_message_headers_append(headers, "Content-Range",
                              fmt::format("bytes {}-{}/{}", part.start, part.end, size).c_str());
  // Copies the part, since the stream can be read after this function has returned and `bytes` is
  // gone.
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  finish_scheme_response(request, stream, static_cast<gint64>(part.length()), 206,
                         "Partial Content", mime, headers);
  g_object_unref(stream);
}

void free_data(gpointer data) { delete static_cast<ProtocolData*>(data); }

}  // namespace

// `file` must be absolute: its leading slash separates the host from the path. FALSE makes GLib
// escape non-ASCII characters byte by byte.
std::string asset_url(const std::filesystem::path& file) {
  gchar* escaped = g_uri_escape_string(file.c_str(), "/", FALSE);
  std::string url = fmt::format("{}://localhost{}", kAssetScheme, escaped);
  g_free(escaped);
  return url;
}

std::optional<std::filesystem::path> asset_request_file(std::string_view url_path) {
  std::string text(url_path);
  gchar* unescaped = g_uri_unescape_string(text.c_str(), nullptr);
  if (!unescaped) return std::nullopt;  // an escaped NUL or malformed escape
  std::filesystem::path path(unescaped);
  g_free(unescaped);
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

void register_asset_protocol(WebKitWebContext* context, std::shared_ptr<const AssetScope> scope) {
  // The context owns the ProtocolData and releases it through free_data.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, handle_request,
                                         new ProtocolData{std::move(scope)}, free_data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace bq::app::shell
