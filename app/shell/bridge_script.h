// The page side of commands and events: the scripts injected into app pages
// and the safe form in which the back end hands JSON to them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq::app::shell {

// The isolated script world that holds the message handler.
inline constexpr const char* kBridgeWorld = "bq-bridge";
// The message handler's name inside that world.
inline constexpr const char* kBridgeHandler = "bqBridge";

// Runs in the isolated world of the top frame: forwards the page's requests
// to the message handler and hands replies and events back to the page.
std::string_view isolated_bridge_script();

// Runs in the page's own world of the top frame: window.__BQ__ with
// invoke(name, args) -> Promise, listen(event, handler) -> unlisten, emit.
std::string_view page_bridge_script();

// Runs in the page's world after page_bridge_script(): elements marked with
// the attribute `data-bq-drag-region` (any value but "false") move the window
// through "plugin:window|start_dragging"; a double click on them calls
// "plugin:window|toggle_maximize".
std::string_view drag_region_script();

// `message` as a JavaScript string literal whose contents are its JSON text:
// ASCII only, so quotes, "</script>", U+2028 and U+2029 cannot end the
// literal or the script. The page reads it back with JSON.parse.
std::string json_string_literal(const nlohmann::json& message);
std::string json_string_literal(const nlohmann::ordered_json& message);

// The text that delivers `message` to the page: its JSON text, ASCII only,
// handed to kDeliveryFunction as its argument `m` in the bridge world. The
// function's body is the same for every message, so the page's script
// engine compiles it once; a script of its own for each message was
// compiled and kept with its source in the engine's code cache (some 50 kB
// for each 20 kB message, the page drawings' Base64 among them).
std::string delivery_text(const nlohmann::json& message);
std::string delivery_text(const nlohmann::ordered_json& message);
// The delivery text of the event message {"type": "event", "event": event,
// "payload": payload}, the same bytes as delivery_text gives that message
// (its members sorted for a json payload, in that order for an ordered one),
// written without building it: the message would hold a copy of the
// payload, and an activity list of 1,000 books is some 0.7 MB of JSON values.
std::string event_delivery_text(std::string_view event, const nlohmann::json& payload);
std::string event_delivery_text(std::string_view event, const nlohmann::ordered_json& payload);
// The same for a payload given as its JSON text in UTF-8, which goes in as it
// is but for its characters beyond ASCII, written as escapes (a surrogate
// pair past U+FFFF) as delivery_text writes them, and ill-formed UTF-8,
// written as U+FFFD.
std::string event_delivery_text_of_json_text(std::string_view event,
                                             std::string_view payload_text);
inline constexpr const char* kDeliveryFunction =
    "globalThis.__bqDeliver && globalThis.__bqDeliver(m);";

}  // namespace bq::app::shell
