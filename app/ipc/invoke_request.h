// One front-end request to a named command, and its one reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bq::app {

// A reply: `ok` with the result serialised as JSON text, or not ok with the
// error reply object {"code","message",...} (app/ipc/error_reply.h). A command
// that returns raw bytes replies `ok` with `bytes` set instead of a JSON
// result; the page receives them as an ArrayBuffer.
struct InvokeReply {
  InvokeReply() = default;
  InvokeReply(bool ok, std::string json) : ok(ok), json(std::move(json)) {}
  static InvokeReply of_bytes(std::vector<std::uint8_t> bytes) {
    InvokeReply reply(true, std::string());
    reply.bytes = std::move(bytes);
    return reply;
  }

  bool ok = false;
  std::string json;  // JSON text of the result, or of the error reply object
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct InvokeRequest {
  std::string command;
  // The arguments: normally an object keyed by camelCase names.
  nlohmann::json payload = nlohmann::json::object();
  // True when the caller sent raw bytes instead of a JSON payload.
  bool bytes_payload = false;
  std::string window_label;   // "main", "reader", ...
  std::string webview_label;  // the calling web view
  // The reply channel. Must be called exactly once, from any thread; the
  // shell delivers the reply to the page on its main thread.
  std::function<void(InvokeReply)> reply;
};

}  // namespace bq::app
