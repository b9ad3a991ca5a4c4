// S3 connection settings and their validation, as far as the connection
// identity and the stored connection record need them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

struct S3ConnectionConfig {
  std::string endpoint;
  std::string bucket;
  std::string region;
  std::string prefix;
  bool path_style = false;
};
BQ_JSON_RECORD(S3ConnectionConfig, "S3ConnectionConfig",
               field("endpoint", &S3ConnectionConfig::endpoint),
               field("bucket", &S3ConnectionConfig::bucket),
               field("region", &S3ConnectionConfig::region),
               field("prefix", &S3ConnectionConfig::prefix),
               field("path_style", &S3ConnectionConfig::path_style))

// The connection as the save command takes it and the secret store keeps
// it, keys in this order; a null or absent session token is none, and none
// is written as null.
struct S3ConnectionInput {
  S3ConnectionConfig config;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};
BQ_JSON_RECORD(S3ConnectionInput, "S3ConnectionInput", field("config", &S3ConnectionInput::config),
               field("access_key_id", &S3ConnectionInput::access_key_id),
               field("secret_access_key", &S3ConnectionInput::secret_access_key),
               field("session_token", &S3ConnectionInput::session_token, null_when_absent))

// The endpoint must be an HTTPS origin without credentials, path or query;
// the result writes it without a trailing "/" and trims the other texts.
Result<S3ConnectionConfig> validate_s3_connection_config(const S3ConnectionConfig& config);

// "S3 credentials are required" for a blank key id or secret; "Invalid S3
// credentials" for a control character in any of the untrimmed texts.
Status validate_s3_credentials(std::string_view access_key_id, std::string_view secret_access_key,
                               const std::optional<std::string>& session_token);

// The input with its config validated and normalised; credentials untrimmed.
Result<S3ConnectionInput> build_s3_connection_record(const S3ConnectionInput& input);

// The account of a connection: its validated endpoint, bucket and prefix as
// a compact JSON array of three strings. Region and addressing style take no
// part, so changing them keeps the account.
Result<std::string> s3_account_id(const S3ConnectionConfig& config);

}  // namespace bq::domain
