/*
 * Sends one request, reads the whole body and returns it with the status; a failure of either step
 * becomes an error that carries only its message.
 */
#include "testing/sync/control_request.h"

#include <chrono>
#include <utility>

namespace bq::sync::testing {

Result<ControlReply> send_control_request(const net::HttpClient& client, std::string method,
                                          std::string url, std::string body) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  request.timeout = std::chrono::seconds(10);
  auto sent = client.send(std::move(request));
  if (!sent) return tl::unexpected(Error(sent.error().message));
  auto text = (*sent)->read_all();
  if (!text) return tl::unexpected(Error(text.error().message));
  // The status is passed on unjudged, so a caller has to check it.
  return ControlReply{(*sent)->status(), std::move(*text)};
}

}  // namespace bq::sync::testing
