/*
 * Runs the S3 server script under Node with its own CA, and hands out the endpoint, credentials
 * and client options that fit it. The options are kept in the object, so connection() repeats the
 * bucket and keys the server was started with. The CA folder has to exist before the certificates
 * are made, and these before the server starts.
 */
#include "testing/sync/s3_servers.h"

#include <fmt/format.h>

namespace bq::sync::testing {

Result<std::unique_ptr<S3TestServer>> S3TestServer::start(const std::filesystem::path& work_dir,
                                                          S3ServerOptions options) {
  auto server = std::unique_ptr<S3TestServer>(new S3TestServer());
  server->options_ = std::move(options);
  const std::filesystem::path ca_dir = work_dir / "ca";
  std::error_code ec;
  // A folder that already exists is no error, so a work directory can be used again.
  std::filesystem::create_directories(ca_dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create S3 test server CA folder"));
  server->ca_ = BQ_TRY(make_local_ca(ca_dir));

  const S3ServerOptions& o = server->options_;
  ServerCommand command;
  command.program = BQ_NODE_PROGRAM;
  // The port is only known to be free at this moment. The start below waits for the server's
  // listening line, and endpoint() uses the port read from it.
  command.arguments = {std::string(BQ_SYNC_TESTING_DIR) + "/s3_server.mjs",
                       "--port",
                       std::to_string(free_loopback_port()),
                       "--dir",
                       (work_dir / "objects").string(),
                       "--cert",
                       server->ca_.server_cert.string(),
                       "--key",
                       server->ca_.server_key.string(),
                       "--bucket",
                       o.bucket,
                       "--key-id",
                       o.key_id,
                       "--secret",
                       o.secret};
  // as_shipped wins when both flags are set, so at most one of the two switches is passed.
  if (o.as_shipped) {
    command.arguments.push_back("--as-shipped");
  } else if (o.plain) {
    command.arguments.push_back("--plain");
  }
  server->process_ = BQ_TRY(ServerProcess::start(command, WaitForListeningLine{}));
  return server;
}

std::string S3TestServer::endpoint() const {
  return fmt::format("https://127.0.0.1:{}", process_->port());
}

domain::S3ConnectionInput S3TestServer::connection(std::string prefix) const {
  domain::S3ConnectionInput input;
  // The last value asks for path-style addressing, which keeps the bucket name out of the host,
  // here a bare IP address.
  input.config = {endpoint(), options_.bucket, "us-east-1", std::move(prefix), true};
  input.access_key_id = options_.key_id;
  input.secret_access_key = options_.secret;
  return input;
}

net::HttpClientOptions S3TestServer::http_options() const {
  net::HttpClientOptions options;
  options.ca_file = ca_.ca_cert;
  return options;
}

}  // namespace bq::sync::testing
