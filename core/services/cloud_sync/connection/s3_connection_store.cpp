#include "core/services/cloud_sync/connection/s3_connection_store.h"

#include "core/json/record.h"

namespace bq::cloud_sync::connection {

// The stored form of the connection, in its key order.
struct S3ConnectionSecret {
  domain::S3ConnectionConfig config;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};
BQ_JSON_RECORD(S3ConnectionSecret, "S3ConnectionInput",
               field("config", &S3ConnectionSecret::config),
               field("access_key_id", &S3ConnectionSecret::access_key_id),
               field("secret_access_key", &S3ConnectionSecret::secret_access_key),
               field("session_token", &S3ConnectionSecret::session_token, null_when_absent))

namespace {

constexpr std::string_view kS3SecretLabel = "Brindle Quay S3 connection";

}  // namespace

Status save_s3_connection_secret(secret_store::SecretStore& secrets,
                                 const domain::S3ConnectionInput& input) {
  const S3ConnectionSecret stored{input.config, input.access_key_id, input.secret_access_key,
                                  input.session_token};
  return secrets.write(kS3SecretService, kS3SecretAccount, kS3SecretLabel, json::write(stored));
}

Result<domain::S3ConnectionInput> read_s3_connection_secret(secret_store::SecretStore& secrets) {
  const std::optional<std::string> text = BQ_TRY(secrets.read(kS3SecretService, kS3SecretAccount));
  if (!text) return fail("no S3 connection is stored");
  const S3ConnectionSecret stored = BQ_TRY(json::read_text<S3ConnectionSecret>(*text));
  return domain::build_s3_connection_record(domain::S3ConnectionInput{
      stored.config, stored.access_key_id, stored.secret_access_key, stored.session_token});
}

Result<std::optional<std::pair<domain::S3ConnectionInput, std::string>>> load_s3_connection_secret(
    secret_store::SecretStore& secrets) {
  using Loaded = std::optional<std::pair<domain::S3ConnectionInput, std::string>>;
  const auto present = BQ_TRY(secrets.read(kS3SecretService, kS3SecretAccount));
  if (!present) return Loaded();
  domain::S3ConnectionInput input = BQ_TRY(read_s3_connection_secret(secrets));
  std::string account = BQ_TRY(domain::s3_account_id(input.config));
  return Loaded(std::in_place, std::move(input), std::move(account));
}

}  // namespace bq::cloud_sync::connection
