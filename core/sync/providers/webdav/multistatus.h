// The reader of the multistatus documents that WebDAV servers send in reply
// to PROPFIND, and the percent coding of request and reply paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

// One resource of a multistatus reply that lies under the sync root.
struct WebDavPropfindEntry {
  records::CloudFileBackedObjectMetadata metadata;
  // The same remote path as metadata.path, normalised: no trailing "/".
  std::string path;
  bool is_collection = false;
};

// Bounds on a reply, so that a broken or hostile server cannot make the
// reader hold an unbounded list or recurse without end.
struct PropfindLimits {
  std::size_t max_document_bytes = std::size_t{64} << 20;
  std::size_t max_entries = 200000;
  std::size_t max_depth = 64;
};

// The resources of the reply in document order: remote path, ETag, size,
// modification time and collection flag of every response whose href maps
// under the sync root. Namespaces and prefixes are ignored and element names
// compared without ASCII case. Unreadable property values fall back to no
// ETag, size 0 and no time; malformed markup, an entity other than the five
// predefined ones, a bad character reference and a reply beyond the limits
// fail the whole parse.
//
// With `base_url`, the URL of the collection that holds the root folder
// (the server URL and root path of the connection), a response whose href
// is an absolute path or URL that does not lead through it to the root
// folder is dropped too: another user's folder of the same name on the
// same server is not ours. So is a response whose href is a URL on another
// host, or whose host cannot be read (hosts compared normalised, without
// user information and port), with one warning in the log per reply.
Result<std::vector<WebDavPropfindEntry>> parse_propfind_multistatus(
    std::string_view body, const PropfindLimits& limits = {},
    std::optional<std::string_view> base_url = std::nullopt);

// Every "%" with two hexadecimal digits becomes that byte; everything else,
// "+" included, is copied. Ill-formed UTF-8 in the result becomes U+FFFD.
std::string percent_decode_path(std::string_view bytes);

// Every byte other than an ASCII letter, digit, "-", ".", "_" or "~" becomes
// "%" and two upper-case hexadecimal digits ("/" too).
std::string percent_encode_path_segment(std::string_view text);

// The remote path an href (an absolute path or a full URL) names: the decoded
// path from its last "Brindlequay" segment that normalises as a cloud path;
// none when no such segment does.
std::optional<std::string> href_to_remote_path(std::string_view href);

}  // namespace bq::sync::providers::webdav
