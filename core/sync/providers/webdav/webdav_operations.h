// The write and read helpers that the storage operations and the probes
// share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

class WebDavClient;

// PUT "put"; on 404 or 409 the parent collections are made and the PUT is
// sent once more.
Result<records::CloudFileBackedObjectMetadata> webdav_put_object(WebDavClient& client,
                                                                 std::string_view path,
                                                                 std::string_view bytes);
// Parent collections first, then one PUT "put".
Result<records::CloudFileBackedObjectMetadata> webdav_put_after_parents(WebDavClient& client,
                                                                        std::string_view path,
                                                                        std::string_view bytes);
// GET "get"; none when the object does not exist.
Result<std::optional<std::string>> webdav_get_bytes(WebDavClient& client, std::string_view path);

}  // namespace bq::sync::providers::webdav
