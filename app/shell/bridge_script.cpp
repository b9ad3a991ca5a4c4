/*
 * Holds the scripts that join an app page to the back end, and writes JSON in the forms they read.
 * A call goes from invoke as a document event to the isolated script, which posts it to the
 * message handler; its reply comes back through __bqDeliver and settles the promise kept under the
 * call's id. Events come back the same way and go to the page's listeners. The page script has to
 * run before the drag script, which stops at once without window.__BQ__. The C++ functions keep no
 * state, and their output is ASCII.
 */
#include "app/shell/bridge_script.h"

#include "core/utils/text.h"

namespace bq::app::shell {

namespace {

// Requests travel page -> bridge as "bq:to-native" events and replies
// bridge -> page as "bq:from-native" events on the document, each carrying
// one JSON text: string details are the only values that pass between script
// worlds unchanged.
constexpr std::string_view kIsolated = R"js((() => {
  if (window.top !== window || location.protocol !== 'bq-app:') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bqBridge;
  if (!handler) return;
  document.addEventListener('bq:to-native', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage(event.detail);
  });
  globalThis.__bqDeliver = (text) => {
    document.dispatchEvent(new CustomEvent('bq:from-native', { detail: text }));
  };
})();
)js";

// pending maps a call's id to its promise. The entry goes before the promise settles, so a second
// reply with the same id does nothing. Replies marked as bytes carry Base64 and resolve to an
// ArrayBuffer. Listeners are copied before an event is handed out, so a handler may unlisten while
// it runs, and one that throws does not stop the rest. A second run of the script returns early,
// which keeps the first run's pending calls.
constexpr std::string_view kPage = R"js((() => {
  if (window.top !== window || location.protocol !== 'bq-app:' || window.__BQ__) return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  const fromBase64 = (text) => {
    // The engine's own decoder writes the bytes at once; the loop is for an
    // engine without it.
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(String(text)).buffer;
    const binary = atob(String(text));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  const send = (message) => {
    document.dispatchEvent(new CustomEvent('bq:to-native', { detail: JSON.stringify(message) }));
  };
  document.addEventListener('bq:from-native', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    if (message.type === 'reply') {
      const waiter = pending.get(message.id);
      if (!waiter) return;
      pending.delete(message.id);
      if (!message.ok) waiter.reject(message.value);
      else if (message.bytes === true) waiter.resolve(fromBase64(message.value));
      else waiter.resolve(message.value);
    } else if (message.type === 'event') {
      for (const handler of Array.from(listeners.get(message.event) || [])) {
        try { handler({ event: message.event, payload: message.payload }); } catch (err) { console.error(err); }
      }
    }
  });
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        send({ type: 'invoke', id, cmd: String(cmd), args: args === undefined ? {} : args });
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => { const set = listeners.get(name); if (set) set.delete(handler); };
    },
    emit(event, payload) {
      send({ type: 'emit', event: String(event), payload: payload === undefined ? null : payload });
    },
  };
  Object.defineProperty(window, '__BQ__', { value: Object.freeze(api) });
})();
)js";

// Drag regions: a primary-button press on an element marked with the
// attribute, or inside one, moves the window once the pointer has travelled a
// few pixels with the button held, and a double click toggles maximise.
// Nothing under an element marked "false" drags, nor does a press on an
// interactive element inside a region, so controls keep their clicks.
constexpr std::string_view kDragRegion = R"js((() => {
  if (window.top !== window || location.protocol !== 'bq-app:') return;
  const bq = window.__BQ__;
  if (!bq) return;
  const attribute = 'data-bq-drag-region';
  const threshold = 5;
  const interactiveTags = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'LABEL',
    'SUMMARY', 'VIDEO', 'AUDIO']);
  const interactiveRoles = new Set(['button', 'link', 'textbox', 'searchbox', 'checkbox', 'radio',
    'switch', 'slider', 'spinbutton', 'combobox', 'option', 'menuitem', 'tab']);
  const isInteractive = (el) => {
    const tag = String(el.tagName || '').toUpperCase();
    if (interactiveTags.has(tag)) return true;
    if (tag === 'A' && el.hasAttribute('href')) return true;
    if (el.isContentEditable === true) return true;
    const role = el.getAttribute('role');
    return role !== null && interactiveRoles.has(role);
  };
  const inDragRegion = (target) => {
    let region = false;
    let control = false;
    for (let el = target; el; el = el.parentElement) {
      if (el.nodeType !== 1) continue;
      const value = el.getAttribute(attribute);
      if (value === 'false') return false;
      if (value !== null) {
        if (control) return false;
        region = true;
      } else if (!region && isInteractive(el)) {
        control = true;
      }
    }
    return region;
  };
  const call = (cmd) => { bq.invoke(cmd).catch(() => {}); };
  let pressed = null;
  document.addEventListener('mousedown', (event) => {
    pressed = null;
    if (event.button !== 0 || event.defaultPrevented || !inDragRegion(event.target)) return;
    if (event.detail === 2) {
      call('plugin:window|toggle_maximize');
    } else if (event.detail <= 1) {
      pressed = { x: event.screenX, y: event.screenY };
    }
  });
  document.addEventListener('mousemove', (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) < threshold &&
        Math.abs(event.screenY - pressed.y) < threshold) return;
    pressed = null;
    call('plugin:window|start_dragging');
  });
  document.addEventListener('mouseup', () => { pressed = null; });
})();
)js";

}  // namespace

// The views point at constants that live as long as the program, so callers may keep them.
std::string_view isolated_bridge_script() { return kIsolated; }
std::string_view page_bridge_script() { return kPage; }
std::string_view drag_region_script() { return kDragRegion; }

namespace {

// ensure_ascii escapes every non-ASCII character (U+2028 and U+2029
// included); the replace handler keeps invalid UTF-8 from aborting.
template <class Json>
std::string literal_of(const Json& message) {
  // Two dumps: the first gives the message's JSON text, the second quotes that text as a string.
  // {"a":1} becomes "{\"a\":1}" with its outer quotes.
  const std::string text = message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string literal =
      nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string json_string_literal(const nlohmann::json& message) { return literal_of(message); }
std::string json_string_literal(const nlohmann::ordered_json& message) {
  return literal_of(message);
}

// Angle brackets stay plain here, unlike in json_string_literal: the text is handed over as an
// argument and never stands inside a script's source.
std::string delivery_text(const nlohmann::json& message) {
  return message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string delivery_text(const nlohmann::ordered_json& message) {
  return message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string event_delivery_text(std::string_view event, const nlohmann::json& payload) {
  // A json object's members go in sorted order: event, payload, type.
  std::string out = R"({"event":)";
  // The name goes through the JSON writer too, for its quotes and escapes: a name such as a"b
  // would otherwise end the string early.
  out += delivery_text(nlohmann::json(std::string(event)));
  out += R"(,"payload":)";
  out += delivery_text(payload);
  // "type" comes last only because it sorts after "payload". A further member would need its
  // sorted place for the bytes to stay equal to those of delivery_text.
  out += R"(,"type":"event"})";
  return out;
}

namespace {

// An event message's members in the declared order up to its payload.
std::string ordered_event_head(std::string_view event) {
  // The object is left open after "payload":, and the caller adds the value and the closing brace.
  std::string out = R"({"type":"event","event":)";
  out += delivery_text(nlohmann::json(std::string(event)));
  out += R"(,"payload":)";
  return out;
}

}  // namespace

std::string event_delivery_text(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string out = ordered_event_head(event);
  out += delivery_text(payload);
  out += '}';
  return out;
}

// The payload is not parsed or checked, so it has to be one complete JSON value. The page's script
// drops a message that JSON.parse refuses, and its listeners would hear nothing. It should also be
// compact, since spaces between its members are copied too.
std::string event_delivery_text_of_json_text(std::string_view event,
                                             std::string_view payload_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  std::string out = ordered_event_head(event);
  // Room for the payload and the closing brace, enough when the payload is ASCII. Escapes make it
  // longer, as a two-byte character takes six bytes, and the string then grows by itself.
  out.reserve(out.size() + payload_text.size() + 1);
  // start is the first byte not yet copied. ASCII runs are copied whole when a character beyond
  // ASCII or the end of the text is reached.
  size_t start = 0;
  for (size_t i = 0; i < payload_text.size(); ++i) {
    if (static_cast<unsigned char>(payload_text[i]) < 0x80) continue;
    out.append(payload_text.data() + start, i - start);
    // Bytes past ASCII come only inside the text's strings, where an
    // escape stands for the character.
    const Utf8Unit unit = decode_utf8_at(payload_text, i);
    const char32_t c = unit.valid ? unit.code_point : kReplacementChar;
    if (c > 0xFFFF) {
      escape(out, 0xD800 + ((c - 0x10000) >> 10));
      escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(out, c);
    }
    // The loop adds the last step itself. A two-byte character at 5 leaves i at 6 and start at 7.
    // This needs a length of at least 1, for ill-formed bytes too, or the loop would not move on.
    i += unit.length - 1;
    start = i + 1;
  }
  // The rest after the last escape, or the whole payload when it is all ASCII.
  out.append(payload_text.data() + start, payload_text.size() - start);
  out += '}';
  return out;
}

}  // namespace bq::app::shell
