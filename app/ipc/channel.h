// A channel argument: the front end names a channel ({"channel": NAME}) in
// a command's arguments and the back end sends it an ordered stream of
// JSON messages. Each message reaches the pages as the event
// kChannelEvent with {"channel": NAME, "message": MESSAGE}; a page keeps
// only those of the channels it opened.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/utils/error.h"

namespace bq::app {

inline constexpr const char* kChannelEvent = "ipc:channel";

class Channel {
 public:
  Channel(AppHandle& app, std::string name) : app_(&app), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // Messages arrive in the order sent; a page that is gone loses them.
  void send(const nlohmann::ordered_json& message) const;

 private:
  AppHandle* app_;
  std::string name_;
};

// The channel named by argument `key`, or the invalid-args error.
Result<Channel> take_channel_arg(AppHandle& app, const InvokeRequest& request,
                                 std::string_view key);

}  // namespace bq::app
