// A certificate authority of the test's own and a server certificate it
// signed for 127.0.0.1 and localhost, made with the openssl command, so that
// the https test servers are trusted through an explicit CA file and never
// through the system's anchors.
#pragma once

#include <filesystem>

#include "core/utils/error.h"

namespace bq::sync::testing {

struct LocalCa {
  // The CA certificate (PEM): the trust anchor a client is given.
  std::filesystem::path ca_cert;
  // The server's certificate and its private key (PEM, unencrypted).
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Writes ca.pem, ca.key, server.pem and server.key into `directory`, which
// must exist. The certificates are valid for two days from now.
Result<LocalCa> make_local_ca(const std::filesystem::path& directory);

}  // namespace bq::sync::testing
