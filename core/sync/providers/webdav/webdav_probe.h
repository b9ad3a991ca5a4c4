// What a user's WebDAV server can do: the connection probe of the
// connection test, and the compare-and-swap probe that tells whether PUT
// honours If-None-Match "*" and If-Match (cached per account for the life
// of the process).
#pragma once

#include <string>

#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

class WebDavClient;

// Makes the app folder, writes, reads back and deletes a probe object.
Status probe_webdav_connection(WebDavClient& client);

Result<bool> probe_webdav_cas(WebDavClient& client);

// The cache key of an account: lower-case hex SHA-256 of server URL, root
// path and user name (never the password).
std::string webdav_cas_account_key(const WebDavClient& client);

}  // namespace bq::sync::providers::webdav
