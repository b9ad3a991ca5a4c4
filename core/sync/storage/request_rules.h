// Rules every storage provider applies to its requests and answers alike:
// the time a request on a remote path may take, the reading of Retry-After
// and of ETag headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.h"

namespace bq::sync::storage {

// The whole-request time-out for a remote path: content objects, book and
// font files and staged uploads 300 s, checkpoints 120 s, anything else 30 s.
std::chrono::seconds object_path_request_class(std::string_view path);

// A storage request that moves no byte either way for this long is
// abandoned as stalled, however long its whole-request time-out: a server
// that stops half-way through a book must not hold the run for minutes.
inline constexpr std::chrono::seconds kStalledTransferTimeout{30};

// The seconds a Retry-After value asks to wait: a decimal count (negative
// reads as 0) or an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"; one in the
// past reads as 0), at most a day; none for any other text.
std::optional<uint64_t> parse_http_date(std::string_view text);
std::optional<uint64_t> parse_http_date(std::string_view text, int64_t now);

// The first ETag header's value, quotes and weak prefix included, when it
// holds only visible ASCII and tabs; none otherwise.
std::optional<std::string> parse_etag_header(const std::vector<net::HttpHeader>& headers);

}  // namespace bq::sync::storage
