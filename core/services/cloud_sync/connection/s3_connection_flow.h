// The S3 connection as the front end manages it: saving a new connection
// (checked against the storage before anything is stored, then made the
// sync provider), reading what is stored, and disconnecting. The whole
// connection, keys included, is one secret-store entry; no reply carries
// the keys. The library connection's lock is never held across the
// storage check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/domain/s3_connection.h"
#include "core/json/record.h"
#include "core/net/http_client.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::connection {

inline constexpr std::string_view kS3RollbackFailedSuffix = "; S3 credential rollback failed";

// What is stored: the normalised configuration and its account id, or
// nothing.
struct S3ConnectionStatus {
  bool configured = false;
  std::optional<domain::S3ConnectionConfig> config;
  std::optional<std::string> account_id;
};
BQ_JSON_RECORD(S3ConnectionStatus, "S3ConnectionStatus",
               field("configured", &S3ConnectionStatus::configured),
               field("config", &S3ConnectionStatus::config, null_when_absent),
               field("account_id", &S3ConnectionStatus::account_id, null_when_absent))

// Checks a normalised connection against the storage: the conditional-write
// probe (whatever it finds), then a listing of the product folder.
using S3ConnectionTest = std::function<Status(const domain::S3ConnectionInput&)>;

// The check over a client without a request governor, trusting what
// `http_options` trusts.
Status test_s3_connection_record(const domain::S3ConnectionInput& record,
                                 const net::HttpClientOptions& http_options);

struct S3ConnectionContext {
  secret_store::SecretStore& secrets;
  std::filesystem::path data_dir;
  PoisonedMutex<db::Connection>& library;
  S3ConnectionTest test;
  std::function<int64_t()> now;
};

// A missing entry reads as not configured; a damaged one is an error.
Result<S3ConnectionStatus> read_s3_connection_status(secret_store::SecretStore& secrets);

// Normalise, check the selection, test the storage, store, select S3 for
// the connection's account; when selecting fails the previous entry is put
// back (or the new one removed when there was none).
Result<S3ConnectionStatus> save_s3_connection(const S3ConnectionContext& context,
                                              const domain::S3ConnectionInput& input);

// Ends the S3 selection (only when S3 is selected), then removes the
// entry; nothing is removed when ending the selection fails.
Status disconnect_s3(const S3ConnectionContext& context);

}  // namespace bq::cloud_sync::connection
