/*
 * Keeps the S3 connection under one fixed service and account pair, so a later save overwrites
 * what the reads see. Saving serialises the input as given; checking waits until the entry is
 * parsed and passed through build_s3_connection_record.
 */
#include "core/services/cloud_sync/connection/s3_connection_store.h"

#include "core/json/record.h"

namespace bq::cloud_sync::connection {

namespace {

constexpr std::string_view kS3SecretLabel = "Brindle Quay S3 connection";

}  // namespace

Status save_s3_connection_secret(secret_store::SecretStore& secrets,
                                 const domain::S3ConnectionInput& input) {
  return secrets.write(kS3SecretService, kS3SecretAccount, kS3SecretLabel, json::write(input));
}

Result<domain::S3ConnectionInput> read_s3_connection_secret(secret_store::SecretStore& secrets) {
  const std::optional<std::string> text = BQ_TRY(secrets.read(kS3SecretService, kS3SecretAccount));
  if (!text) return fail("no S3 connection is stored");
  return domain::build_s3_connection_record(
      BQ_TRY(json::read_text<domain::S3ConnectionInput>(*text)));
}

Result<std::optional<std::pair<domain::S3ConnectionInput, std::string>>> load_s3_connection_secret(
    secret_store::SecretStore& secrets) {
  using Loaded = std::optional<std::pair<domain::S3ConnectionInput, std::string>>;
  // This first read only tells absence from failure: no entry gives an empty optional, a store
  // error is passed on. The entry is then read again, parsed and checked.
  const auto present = BQ_TRY(secrets.read(kS3SecretService, kS3SecretAccount));
  if (!present) return Loaded();
  domain::S3ConnectionInput input = BQ_TRY(read_s3_connection_secret(secrets));
  std::string account = BQ_TRY(domain::s3_account_id(input.config));
  return Loaded(std::in_place, std::move(input), std::move(account));
}

}  // namespace bq::cloud_sync::connection
