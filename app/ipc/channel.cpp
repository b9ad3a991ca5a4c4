/*
 * Wraps each message in an envelope with its channel's name, emits it as one shared event, and
 * builds a channel from a command's arguments.
 */
#include "app/ipc/channel.h"

#include "app/ipc/command_frame.h"

namespace bq::app {

void Channel::send(const nlohmann::ordered_json& message) const {
  nlohmann::ordered_json payload;
  payload["channel"] = name_;
  payload["message"] = message;
  app_->emit_ordered(kChannelEvent, payload);
}

namespace {
struct ChannelArgument {
  std::string channel;
};
BQ_JSON_STRICT_OBJECT_RECORD(ChannelArgument, "Channel",
                             field("channel", &ChannelArgument::channel))
}  // namespace

Result<Channel> take_channel_arg(AppHandle& app, const InvokeRequest& request,
                                 std::string_view key) {
  auto argument = take_arg<ChannelArgument>(request, key);
  // take_arg already words this as the invalid-args error, so it passes on unchanged.
  if (!argument) return fail(argument.error());
  return Channel(app, std::move(argument->channel));
}

}  // namespace bq::app
