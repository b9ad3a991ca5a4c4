/*
 * Holds both ends of an input report: the script that posts it as a JSON string from a frame below
 * the top one, and the parser that turns the string into an event payload. A separate check of the
 * page's address tells whether the script is wanted. The parser builds a new object from the
 * fields it has checked, so nothing else in a report gets through. The C++ functions keep no state
 * between calls.
 */
#include "app/shell/user_input_witness.h"

#include <string>

namespace bq::app::shell {

namespace {

// Listens on the window in the capture phase, before any listener of the
// page's own world on it: a book cannot stop the report of a key, and the
// report says nothing but what the engine put in the event.
constexpr std::string_view kScript = R"js((() => {
  if (window.top === window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.bqInput;
  if (!handler) return;
  const report = (message) => handler.postMessage(JSON.stringify(message));
  const editable = (el) => !!el && (el.isContentEditable === true || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
  addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    report({ kind: 'key', key: String(e.key), shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey, editable: editable(e.target) });
  }, true);
  const pointer = (e) => { if (e.isTrusted) report({ kind: 'pointer' }); };
  addEventListener('pointerdown', pointer, true);
  addEventListener('pointerup', pointer, true);
  let wheelAt = -Infinity;
  addEventListener('wheel', (e) => {
    if (!e.isTrusted || e.timeStamp - wheelAt < 200) return;
    wheelAt = e.timeStamp;
    report({ kind: 'wheel' });
  }, { capture: true, passive: true });
})();
)js";

// A key's name is short ("ArrowRight", one character); a longer one is no
// key the page reports.
constexpr size_t kMaxKeyBytes = 32;
// Bounds the whole report in bytes, before it is parsed, so an overlong text costs no JSON work.
constexpr size_t kMaxReportBytes = 256;

bool is_bool(const nlohmann::json& message, const char* name) {
  const auto it = message.find(name);
  return it != message.end() && it->is_boolean();
}

}  // namespace

std::string_view input_witness_script() { return kScript; }

bool page_needs_input_witness(std::string_view uri) {
  // The fragment goes first: in "reader.html#?allowJavaScript=1" the "?" belongs to the fragment
  // and must not start a query.
  uri = uri.substr(0, uri.find('#'));
  const size_t query = uri.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = uri.substr(query + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Without a further "&" the rest must become empty: npos + 1 wraps to 0, and the same pair
    // would be read for ever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    // Compared as written, with no percent-decoding. One match is enough: a later
    // allowJavaScript=0 does not undo an earlier 1.
    if (key == "allowJavaScript" && value == "1") return true;
    if (key == "bookOrigin" && !value.empty()) return true;
  }
  return false;
}

std::optional<nlohmann::json> input_witness_payload(std::string_view text) {
  if (text.size() > kMaxReportBytes) return std::nullopt;
  // With exceptions off, text that does not parse gives a discarded value, which is no object and
  // is refused below.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::nullopt;
  const std::string name = kind->get<std::string>();
  if (name == "pointer" || name == "wheel") return nlohmann::json{{"kind", name}};
  if (name != "key") return std::nullopt;
  const auto key = message.find("key");
  if (key == message.end() || !key->is_string()) return std::nullopt;
  const auto& key_name = key->get_ref<const std::string&>();
  if (key_name.empty() || key_name.size() > kMaxKeyBytes) return std::nullopt;
  // Each flag must be there before the payload is built: operator[] on a missing name would add a
  // null and pass it on.
  for (const char* flag : {"shift", "ctrl", "alt", "editable"})
    if (!is_bool(message, flag)) return std::nullopt;
  return nlohmann::json{
      {"kind", "key"},           {"key", key_name},       {"shift", message["shift"]},
      {"ctrl", message["ctrl"]}, {"alt", message["alt"]}, {"editable", message["editable"]}};
}

}  // namespace bq::app::shell
