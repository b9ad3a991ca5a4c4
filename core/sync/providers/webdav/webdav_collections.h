// Making sure of collections (MKCOL, with PROPFIND to settle the answers
// servers differ on), remembered for the life of the client, and the
// PROPFIND requests that list folders and read an object's metadata.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/providers/webdav/multistatus.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

class WebDavClient;

// The body of every PROPFIND: the four properties the provider reads.
extern const std::string_view kPropfindBody;

// The collection at `path`, the root path's folders first. Parents of
// `path` are not made.
Status webdav_mkcol(WebDavClient& client, std::string_view path);
// Every proper ancestor collection of `path`, outermost first.
Status ensure_webdav_parent_collections(WebDavClient& client, std::string_view path);
// Notes the folders above `path` (a remote path) as made: something was
// just listed or written below them.
void remember_webdav_parent_collections(WebDavClient& client, std::string_view path);
Result<bool> is_webdav_collection(WebDavClient& client, std::string_view path);
Result<bool> is_webdav_root_prefix_collection(WebDavClient& client, std::size_t count);
// `depth` "0" or "1"; an empty list when the path does not exist.
Result<std::vector<WebDavPropfindEntry>> webdav_propfind(WebDavClient& client,
                                                         std::string_view path,
                                                         std::string_view depth);
// Every non-collection object below `path`, depth first in reply order.
// `visited` guards against a server that lists a folder inside itself.
Result<std::vector<records::CloudFileBackedObjectMetadata>> list_webdav_tree(
    WebDavClient& client, const std::string& path, std::set<std::string>& visited);

}  // namespace bq::sync::providers::webdav
