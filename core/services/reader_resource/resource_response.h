// Answers one resource request of a reader session: the route, the session
// and resource lookups, the kind of resource, byte ranges, entity tags and
// problem documents. Content is never read here: the answer names a file
// region that the transport streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/services/reader_resource/reader_resource_service.h"
#include "core/utils/byte_range.h"

namespace bq::reader_resource {

struct ReaderResourceRequest {
  std::string request_id;
  std::string method;
  // The path after the token prefix, the route literal included.
  std::string path;
  std::optional<std::string> range;
  // How a Range value that is not one readable range is answered: the
  // loopback server refuses it; the book scheme, as HTTP lets a server,
  // serves the whole or a list's first range.
  UnreadableRange unreadable_range = UnreadableRange::kRefuse;
};

struct EmptyBody {};
struct BytesBody {
  std::string bytes;
};
using ReaderResourceBody = std::variant<EmptyBody, BytesBody, FileRegion>;

struct ReaderResourceResponse {
  std::string request_id;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  ReaderResourceBody body = EmptyBody{};
};

// Blocking; never fails: every outcome is a response.
ReaderResourceResponse respond_reader_resource(ReaderResourceService& service,
                                               const ReaderResourceRequest& request);

int status_for_error_code(std::string_view code);
std::vector<std::pair<std::string, std::string>> resource_response_headers(
    std::string_view media_type, std::uint64_t length, std::string_view entity_tag,
    const std::optional<std::string>& content_range);
ReaderResourceResponse resource_problem_response(std::string_view request_id, int status,
                                                 std::string_view code, std::string_view phase);
ReaderResourceResponse range_not_satisfiable_response(std::string_view request_id,
                                                      std::uint64_t total);
// The media type of an archive entry from its file name's extension.
std::string archive_entry_media_type(std::string_view entry_name);

}  // namespace bq::reader_resource
