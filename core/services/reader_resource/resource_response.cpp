/*
 * Turns one request for a session resource into a complete response, with the body given as a file
 * region. respond_reader_resource claims the request id in the service's in-flight table, then
 * answer checks the method, route, session and resource before serve_resource picks a handler by
 * the variant's type. A handler yields the whole resource as a region, media type and tag, or an
 * error whose code status_for_error_code turns into a status. Only after that is the byte range
 * applied, so handlers know nothing of ranges. The in-flight table is shared between requests and
 * guarded by its mutex.
 */
#include "core/services/reader_resource/resource_response.h"

#include <fmt/format.h>

#include <limits>

#include "core/json/text_format.h"
#include "core/services/reader_resource/materialization.h"
#include "core/utils/text.h"

namespace bq::reader_resource {
namespace {

namespace ar = formats::archive;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kManifestMediaType = "application/json; charset=utf-8";

// The bytes that make up a resource before any range is applied.
struct ServedResource {
  // Spans the whole resource; answer later narrows it to the requested range.
  FileRegion region;
  std::string media_type;
  // Already wrapped in double quotes by quoted_tag, so it goes into the ETag header as it is.
  std::string entity_tag;
};
using Served = ResourceResult<ServedResource>;

tl::unexpected<ReaderResourceError> failure(std::string_view code, std::string_view phase) {
  return tl::unexpected(ReaderResourceError{std::string(code), std::string(phase)});
}

std::string quoted_tag(std::string_view text) { return fmt::format("\"{}\"", text); }

// Accepts ASCII letters and digits only, and at least one of them. Since slashes, dashes and
// percent signs fail, a path with extra segments or escapes cannot become a valid Route.
bool is_route_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Both views point into the path given to parse_route, so a Route must not outlive that string.
struct Route {
  std::string_view session_id;
  std::string_view resource_id;
};

std::optional<Route> parse_route(std::string_view path) {
  // The query and fragment go first, so a slash inside "?a/b#c" cannot upset the split below. With
  // neither present, find_first_of returns npos and substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(kResourceRoute)) return std::nullopt;
  path.remove_prefix(kResourceRoute.size());
  constexpr std::string_view kResources = "/resources/";
  // Splits at the first "/resources/". A second one would stay in the resource id and be refused
  // there for its slashes.
  const std::size_t split = path.find(kResources);
  if (split == std::string_view::npos) return std::nullopt;
  Route route{path.substr(0, split), path.substr(split + kResources.size())};
  if (!is_route_id(route.session_id) || !is_route_id(route.resource_id)) return std::nullopt;
  return route;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Passes the finished answer through only if the session's source is still unchanged; otherwise
// the check's own error replaces it. Used for the answers that skip materialize_resource.
Served with_source_checked(const ReaderResourceSession& session, ServedResource served) {
  if (auto changed = check_session_source(session)) return tl::unexpected(*changed);
  return served;
}

// The result serves as both cache key and entity tag, so a new transform revision changes the two
// together and old cached output is no longer matched.
std::string mobi_key(const ReaderResourceSession& session, std::string_view rest) {
  return fmt::format("{}-{}-{}", session.book_cache_key, publication::kMobiTransformRevision, rest);
}

Served serve_archive_entry(ReaderResourceService& service, ReaderResourceSession& session,
                           const ArchiveEntryResource& resource, bool head,
                           const std::atomic<bool>& cancel) {
  const ar::ArchiveIndex* archive = session.archive_source.get();
  // A session without an archive and an index without an entry end in the same unknown_resource
  // answer.
  const ar::ArchiveEntry* entry =
      archive == nullptr ? nullptr : ar::find_entry_by_index(*archive, resource.entry_index);
  if (entry == nullptr) return failure("unknown_resource", "request");
  // This region is provisional: it pairs the entry's offset in the archive with its uncompressed
  // size, which describes real content only when the entry is stored. HEAD needs just the length,
  // and GET replaces the region below.
  ServedResource served{FileRegion{archive->path(), entry->data_start, entry->uncompressed_size},
                        archive_entry_media_type(entry->name),
                        quoted_tag(fmt::format("{}-{:08x}-{}", session.book_cache_key, entry->crc32,
                                               entry->uncompressed_size))};
  // HEAD answers from the index alone.
  if (head) return with_source_checked(session, std::move(served));
  // Comes after the HEAD return, so an encrypted entry still answers HEAD with its size while GET
  // fails here, before any work is done on it.
  if (auto decode = ar::entry_decode_error(*entry)) return failure(decode->code, "materialize");
  const auto transform = session.transform_set.find(entry->index);
  // The key names everything that shapes the output: book, entry, checksum, size and transform.
  // The "raw" suffix keeps untransformed output apart from transformed output of the same entry.
  const std::string key = fmt::format(
      "{}-{}-{:08x}-{}-{}", session.book_cache_key, entry->index, entry->crc32,
      entry->uncompressed_size,
      transform == session.transform_set.end() ? "raw" : transform->second.transform_id);
  auto region = materialize_resource(service, session, key,
                                     publication::ArchiveEntryTarget{entry->index}, cancel);
  if (!region) return tl::unexpected(region.error());
  // Only the location changes; media type and tag stay as derived from the index.
  served.region = std::move(*region);
  return served;
}

Served serve_mobi_record(const ReaderResourceSession& session, const MobiRecordResource& resource) {
  const publication::MobiPublicationIndex* mobi = session.mobi_source.get();
  if (mobi == nullptr) return failure("unknown_resource", "request");
  // The index holds offsets into the source file, so the file must be confirmed unchanged before
  // those offsets are used.
  if (auto unchanged = publication::ensure_mobi_source_unchanged(*mobi); !unchanged) {
    return tl::unexpected(to_resource_error(unchanged.error()));
  }
  if (resource.record >= mobi->records.size()) return failure("invalid_mobi", "record");
  const formats::mobi::PalmRecord& record = mobi->records[resource.record];
  // The record is served straight from the book file, without a cached copy.
  return ServedResource{FileRegion{mobi->source_path, record.start, record.length},
                        std::string(kOctetStream),
                        quoted_tag(fmt::format("{}-record-{}-{}", session.book_cache_key,
                                               resource.record, record.length))};
}

Served serve_mobi_text(ReaderResourceService& service, ReaderResourceSession& session,
                       const MobiTextResource& resource, const std::atomic<bool>& cancel) {
  // A single record and a batch get differently shaped keys: first 3 with count 1 gives "text-3",
  // while first 3 with count 4 gives "text-batch-3-4".
  const std::string key =
      resource.count == 1
          ? mobi_key(session, fmt::format("text-{}", resource.first))
          : mobi_key(session, fmt::format("text-batch-{}-{}", resource.first, resource.count));
  auto region = materialize_resource(
      service, session, key, publication::MobiTextRange{resource.first, resource.count}, cancel);
  if (!region) return tl::unexpected(region.error());
  return ServedResource{std::move(*region), std::string(kOctetStream), quoted_tag(key)};
}

Served serve_mobi_resource(ReaderResourceService& service, ReaderResourceSession& session,
                           const MobiResourceResource& resource, const std::atomic<bool>& cancel) {
  const publication::MobiPublicationIndex* mobi = session.mobi_source.get();
  if (mobi == nullptr) return failure("unknown_resource", "request");
  // Resource numbers count from resource_start. The subtraction guards the addition after it: with
  // resource_start 1 and the largest 64-bit number, the sum would wrap to 0 and pass the bounds
  // test as record 0.
  if (resource.resource > std::numeric_limits<std::uint64_t>::max() - mobi->resource_start ||
      mobi->resource_start + resource.resource >= mobi->records.size()) {
    return failure("invalid_mobi", "resource");
  }
  if (auto unchanged = publication::ensure_mobi_source_unchanged(*mobi); !unchanged) {
    return tl::unexpected(to_resource_error(unchanged.error()));
  }
  const std::string key = mobi_key(session, fmt::format("resource-{}", resource.resource));
  const formats::mobi::PalmRecord& record = mobi->records[mobi->resource_start + resource.resource];
  // Starts out as the raw record; the marker checked below decides whether the region is
  // shortened, replaced or left alone. The tag stays the same in each case.
  ServedResource served{FileRegion{mobi->source_path, record.start, record.length},
                        std::string(kOctetStream), quoted_tag(key)};
  // Too short to hold a four-byte marker, so the record is served whole. Reading four bytes here
  // would run past its end.
  if (record.length < 4) return served;
  auto marker = publication::read_exact_at(mobi->source_path, record.start, 4);
  if (!marker) return tl::unexpected(to_resource_error(marker.error()));
  const std::string_view kind(reinterpret_cast<const char*>(marker->data()), marker->size());
  if (kind == "VIDE" || kind == "AUDI") {
    // Media records carry a 12-byte header before their payload.
    if (record.length < 12) return failure("invalid_mobi", "resource");
    // The length test above keeps this subtraction from wrapping. A record of exactly 12 bytes
    // becomes an empty resource, which is valid.
    served.region.offset += 12;
    served.region.length -= 12;
  } else if (kind == "FONT") {
    // A font has to be converted first, so the region moves from the book file to the materialized
    // output.
    auto font = materialize_resource(service, session, key,
                                     publication::MobiFont{resource.resource}, cancel);
    if (!font) return tl::unexpected(font.error());
    served.region = std::move(*font);
  }
  return served;
}

// Dispatches on the type held by the variant. The HEAD flag goes only to archive entries; the MOBI
// text and font paths materialize for HEAD as well, since their final length is known only
// afterwards.
Served serve_resource(ReaderResourceService& service, ReaderResourceSession& session,
                      std::string_view resource_id, const ReaderResourceEntry& resource, bool head,
                      const std::atomic<bool>& cancel) {
  if (const auto* manifest = std::get_if<ManifestResource>(&resource)) {
    // The tag is built from the session id rather than the book key, so two sessions on one book
    // have different manifest tags.
    return with_source_checked(
        session, ServedResource{FileRegion{manifest->path, 0, manifest->size},
                                std::string(kManifestMediaType),
                                quoted_tag(fmt::format("{}-{}", session.session_id, resource_id))});
  }
  if (const auto* entry = std::get_if<ArchiveEntryResource>(&resource)) {
    return serve_archive_entry(service, session, *entry, head, cancel);
  }
  if (const auto* record = std::get_if<MobiRecordResource>(&resource)) {
    return serve_mobi_record(session, *record);
  }
  if (const auto* text = std::get_if<MobiTextResource>(&resource)) {
    return serve_mobi_text(service, session, *text, cancel);
  }
  if (const auto* mobi = std::get_if<MobiResourceResource>(&resource)) {
    return serve_mobi_resource(service, session, *mobi, cancel);
  }
  // The last alternative is taken without a test. A new variant type needs its own branch above,
  // or std::get throws here.
  const auto& file = std::get<FileResource>(resource);
  return with_source_checked(
      session, ServedResource{FileRegion{file.path, 0, file.size}, file.media_type,
                              quoted_tag(fmt::format("{}-{}-{}", session.book_cache_key,
                                                     resource_id, file.size))});
}

// The checks run from cheap to costly, and the first that fails decides the status and code.
// Nothing is read or materialized until method, route, session and resource have all passed.
ReaderResourceResponse answer(ReaderResourceService& service, const ReaderResourceRequest& request,
                              const std::atomic<bool>& cancel) {
  const std::string& id = request.request_id;
  const std::string method = ascii_upper(trim_unicode_whitespace(request.method));
  if (method != "GET" && method != "HEAD") {
    return resource_problem_response(id, 405, "method_not_allowed", "request");
  }
  const bool head = method == "HEAD";

  const std::optional<Route> route = parse_route(request.path);
  if (!route) return resource_problem_response(id, 404, "unknown_resource", "request");
  // Holding the shared pointer keeps the session alive through the blocking work below, even if it
  // is dropped from the service meanwhile.
  const std::shared_ptr<ReaderResourceSession> session = find_session(service, route->session_id);
  if (!session) return resource_problem_response(id, 404, "stale_session", "request");
  if (session->closed.load(std::memory_order_acquire)) {
    return resource_problem_response(id, 409, "stale_session", "request");
  }
  const auto resource = session->resources.find(std::string(route->resource_id));
  if (resource == session->resources.end()) {
    return resource_problem_response(id, 404, "unknown_resource", "request");
  }

  Served served =
      serve_resource(service, *session, route->resource_id, resource->second, head, cancel);
  if (!served) {
    const ReaderResourceError& error = served.error();
    return resource_problem_response(id, status_for_error_code(error.code), error.code,
                                     error.phase);
  }
  // Materializing can take long, so the session may have been closed since the first check.
  // Testing again keeps a result from being handed out for a closed session. Closing is tested
  // before cancellation, so stale_session wins when both are set.
  if (session->closed.load(std::memory_order_acquire)) {
    return resource_problem_response(id, 409, "stale_session", "request");
  }
  if (cancel.load(std::memory_order_acquire)) {
    return resource_problem_response(id, 409, "cancelled", "request");
  }

  // Moves out the region alone; the media type and tag are still read from served below.
  FileRegion region = std::move(served->region);
  // Must be taken before the region is narrowed, because Content-Range reports the full size.
  const std::uint64_t total = region.length;
  int status = 200;
  std::optional<std::string> content_range;
  // Ranges count from the start of the served content. For an audio or video record that means
  // after its 12-byte header.
  const RangeRequest range = parse_range_header(request.range, total, request.unreadable_range);
  if (range.kind == RangeKind::kUnsatisfiable) return range_not_satisfiable_response(id, total);
  if (range.kind == RangeKind::kPartial) {
    status = 206;
    content_range = fmt::format("bytes {}-{}/{}", range.range.start, range.range.end, total);
    // Shifts within the resource's own region. For a ten-byte resource at offset 400,
    // "bytes=5-100" is clamped to 5-9, giving offset 405 and length 5.
    region.offset += range.range.start;
    region.length = range.range.length();
  }
  ReaderResourceResponse response{id, status,
                                  resource_response_headers(served->media_type, region.length,
                                                            served->entity_tag, content_range)};
  // HEAD keeps the default empty body, while its headers still carry the length and range GET
  // would report.
  if (!head) response.body = std::move(region);
  return response;
}

// Keeps the request id in the in-flight table for as long as it lives.
class InFlightRequest {
 public:
  // Does not insert anything: the caller must already have put this id and flag into the table.
  InFlightRequest(ReaderResourceService& service, std::string id,
                  std::shared_ptr<std::atomic<bool>> cancel)
      : service_(service), id_(std::move(id)), cancel_(std::move(cancel)) {}
  // Erases the entry only if it still holds this request's own flag. If the id was removed and
  // registered anew in the meantime, the newer request keeps its entry.
  ~InFlightRequest() {
    std::lock_guard lock(service_.in_flight_mutex);
    auto it = service_.in_flight_requests.find(id_);
    if (it != service_.in_flight_requests.end() && it->second == cancel_) {
      service_.in_flight_requests.erase(it);
    }
  }
  InFlightRequest(const InFlightRequest&) = delete;
  InFlightRequest& operator=(const InFlightRequest&) = delete;

 private:
  ReaderResourceService& service_;
  std::string id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace

ReaderResourceResponse respond_reader_resource(ReaderResourceService& service,
                                               const ReaderResourceRequest& request) {
  // The table shares ownership of this flag, so setting it there reaches the running request.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(service.in_flight_mutex);
    // try_emplace leaves an existing entry untouched, and returning before the guard exists means
    // the refused duplicate cannot unregister the request that is still running.
    if (!service.in_flight_requests.try_emplace(request.request_id, cancel).second) {
      return resource_problem_response(request.request_id, 409, "duplicate_request", "request");
    }
  }
  // Created after the lock is released. Its destructor takes the same mutex on return, whatever
  // the outcome of answer.
  InFlightRequest registered(service, request.request_id, cancel);
  return answer(service, request, *cancel);
}

// Codes absent from the table, such as "io_error", count as internal failures and give 500.
int status_for_error_code(std::string_view code) {
  struct Row {
    std::string_view code;
    int status;
  };
  static constexpr Row kStatuses[] = {
      {"unknown_resource", 404},   {"cancelled", 409},         {"stale_session", 409},
      {"source_changed", 409},     {"limit_exceeded", 413},    {"unsupported_compression", 415},
      {"encrypted_document", 415}, {"invalid_archive", 422},   {"duplicate_entry", 422},
      {"corrupt_resource", 422},   {"invalid_mobi", 422},      {"invalid_fb2", 422},
      {"corrupt_entry", 422},      {"encrypted_archive", 422}, {"unsafe_entry_name", 422},
      {"overlapping_entry", 422},
  };
  for (const Row& row : kStatuses) {
    if (row.code == code) return row.status;
  }
  return 500;
}

std::vector<std::pair<std::string, std::string>> resource_response_headers(
    std::string_view media_type, std::uint64_t length, std::string_view entity_tag,
    const std::optional<std::string>& content_range) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(media_type)},
      {"Content-Length", std::to_string(length)},
      {"Accept-Ranges", "bytes"},
      {"ETag", std::string(entity_tag)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range, ETag"},
      {"Cross-Origin-Resource-Policy", "cross-origin"},
  };
  // Added last, and only for partial answers; a full answer carries no Content-Range.
  if (content_range) headers.emplace_back("Content-Range", *content_range);
  return headers;
}

// Strings go through the JSON escaper because the request id comes from the caller and may contain
// quotes.
ReaderResourceResponse resource_problem_response(std::string_view request_id, int status,
                                                 std::string_view code, std::string_view phase) {
  std::string body = R"({"protocol_version":1,"request_id":)";
  json::append_json_string(body, request_id);
  body += R"(,"code":)";
  json::append_json_string(body, code);
  body += R"(,"phase":)";
  json::append_json_string(body, phase);
  body += '}';
  // The length is taken here, before the body is moved into the response.
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", "application/problem+json; charset=utf-8"},
      {"Content-Length", std::to_string(body.size())},
      {"Cache-Control", "no-store"},
      {"Access-Control-Allow-Origin", "*"},
  };
  return ReaderResourceResponse{std::string(request_id), status, std::move(headers),
                                BytesBody{std::move(body)}};
}

ReaderResourceResponse range_not_satisfiable_response(std::string_view request_id,
                                                      std::uint64_t total) {
  ReaderResourceResponse response =
      resource_problem_response(request_id, 416, "range_not_satisfiable", "request");
  response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", total));
  return response;
}

std::string archive_entry_media_type(std::string_view entry_name) {
  struct Row {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr Row kMediaTypes[] = {
      {"otf", "font/otf"},     {"ttf", "font/ttf"},    {"woff", "font/woff"},
      {"woff2", "font/woff2"}, {"sfnt", "font/sfnt"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"},  {"avif", "image/avif"}, {"jxl", "image/jxl"},
      {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},   {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},    {"oga", "audio/ogg"},   {"wav", "audio/wav"},
      {"mp4", "video/mp4"},    {"m4v", "video/mp4"},   {"ogv", "video/ogg"},
      {"webm", "video/webm"},
  };
  // Cutting to the last path segment keeps a dot in a directory name out of the search:
  // "dir.png/README" has no extension. Without a slash, npos + 1 wraps to 0 and the whole name is
  // kept.
  const std::string_view file_name = entry_name.substr(entry_name.rfind('/') + 1);
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::string(kOctetStream);
  // Lowercased to match the table, so "COVER.JPG" is found under "jpg". A name ending in a dot
  // gives an empty extension, which matches no row.
  const std::string extension = ascii_lower(file_name.substr(dot + 1));
  for (const Row& row : kMediaTypes) {
    if (row.extension == extension) return std::string(row.media_type);
  }
  return std::string(kOctetStream);
}

}  // namespace bq::reader_resource
