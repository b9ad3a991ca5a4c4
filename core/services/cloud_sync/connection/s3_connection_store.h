// The stored S3 connection: the whole connection, keys included, as one
// secret-store entry of compact JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain/s3_connection.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::connection {

inline constexpr std::string_view kS3SecretService = "Brindlequay.S3.v1";
inline constexpr std::string_view kS3SecretAccount = "connection";

// Replaces the entry with the input as compact JSON ("config",
// "access_key_id", "secret_access_key", "session_token" or null).
Status save_s3_connection_secret(secret_store::SecretStore& secrets,
                                 const domain::S3ConnectionInput& input);

// Reads, parses and validates the entry; a missing entry is an error.
Result<domain::S3ConnectionInput> read_s3_connection_secret(secret_store::SecretStore& secrets);

// None when there is no entry; otherwise the validated connection and its
// account id.
Result<std::optional<std::pair<domain::S3ConnectionInput, std::string>>> load_s3_connection_secret(
    secret_store::SecretStore& secrets);

}  // namespace bq::cloud_sync::connection
