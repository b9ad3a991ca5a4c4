/*
 * Writes an extension file, then runs openssl three times: for a self-signed CA, for a server key
 * with its signing request, and for the server certificate signed by that CA. Later runs read what
 * earlier ones wrote, so the order is fixed and the first failure ends the work and is returned.
 */
#include "testing/sync/local_ca.h"

#include <fstream>

#include "testing/sync/server_process.h"

namespace bq::sync::testing {

Result<LocalCa> make_local_ca(const std::filesystem::path& directory) {
  const auto path = [&](const char* name) { return (directory / name).string(); };
  const std::string extensions = path("server.ext");
  {
    // The enclosing block closes this stream, so the text is on disk before openssl opens the
    // file.
    std::ofstream out(extensions);
    out << "basicConstraints = critical, CA:FALSE\n"
           "keyUsage = critical, digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = IP:127.0.0.1, DNS:localhost\n";
    if (!out) return tl::unexpected(Error("cannot write " + extensions));
  }
  // P-256 keys: made at once, and accepted by every server and client used here.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
       "/CN=Brindle Quay test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       path("server.key"), "-out", path("server.csr"), "-subj", "/CN=localhost"},
      {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
       "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", extensions},
  };
  for (const auto& arguments : steps) {
    ServerCommand command;
    command.program = "openssl";
    command.arguments = arguments;
    auto ran = run_program(command);
    if (!ran) return tl::unexpected(ran.error().context("make the test certificates"));
  }
  return LocalCa{directory / "ca.pem", directory / "server.pem", directory / "server.key"};
}

}  // namespace bq::sync::testing
