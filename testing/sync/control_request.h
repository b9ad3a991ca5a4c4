// A request to the control routes of a loopback test server (the fault
// server's and the model server's /__control/...): METHOD to URL with a
// JSON body (none when empty), given ten seconds at most. The reply's
// status and text, or the transport's error; the server's launcher says
// what a refusal means.
#pragma once

#include <string>

#include "core/net/http_client.h"
#include "core/utils/error.h"

namespace bq::sync::testing {

struct ControlReply {
  int status = 0;
  std::string text;
};

Result<ControlReply> send_control_request(const net::HttpClient& client, std::string method,
                                          std::string url, std::string body);

}  // namespace bq::sync::testing
