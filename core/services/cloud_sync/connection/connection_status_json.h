// The JSON form of the WebDAV connection status replies: every key always
// written, absent texts as null, never a password.
#pragma once

#include "core/domain/storage_paths.h"
#include "core/json/record.h"

namespace bq::domain {

BQ_JSON_RECORD(WebDavConnectionStatus, "WebDavConnectionStatus",
               field("configured", &WebDavConnectionStatus::configured),
               field("has_secret", &WebDavConnectionStatus::has_secret),
               field("server_url", &WebDavConnectionStatus::server_url, null_when_absent),
               field("root_path", &WebDavConnectionStatus::root_path, null_when_absent),
               field("username", &WebDavConnectionStatus::username, null_when_absent),
               field("account_id", &WebDavConnectionStatus::account_id, null_when_absent))

}  // namespace bq::domain
