// The loopback S3 server of the storage tests: s3rver over TLS with one
// bucket and one key pair, behind our signature and conditional-write
// middleware unless it is started plain. Stopped when dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/domain/s3_connection.h"
#include "core/net/http_client.h"
#include "core/utils/error.h"
#include "testing/sync/local_ca.h"
#include "testing/sync/server_process.h"

namespace bq::sync::testing {

struct S3ServerOptions {
  // Without the middleware: no signature check beyond the key id, and
  // conditional headers ignored.
  bool plain = false;
  // Plain, and s3rver's own listings left as they are: a delimited listing
  // names a folder only when an object lies directly in it.
  bool as_shipped = false;
  std::string bucket = "books";
  std::string key_id = "BQTESTKEY";
  std::string secret = "bq-test-secret";
};

class S3TestServer {
 public:
  // Makes a CA and the server certificate in `work_dir` (which must exist)
  // and keeps the objects in a folder below it.
  static Result<std::unique_ptr<S3TestServer>> start(const std::filesystem::path& work_dir,
                                                     S3ServerOptions options = {});

  // "https://127.0.0.1:PORT".
  std::string endpoint() const;
  const S3ServerOptions& options() const { return options_; }
  // A path-style connection to the bucket with the server's credentials.
  domain::S3ConnectionInput connection(std::string prefix = "") const;
  // Trusts the server's CA.
  net::HttpClientOptions http_options() const;
  ServerProcess& process() { return *process_; }

 private:
  S3ServerOptions options_;
  LocalCa ca_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace bq::sync::testing
