/*
 * Checks the text that carries messages to the page and the drag script, running the JavaScript in
 * a bare JavaScriptCore context without a web view or display. The text tests parse the output
 * back or compare it with delivery_text as the reference. The drag tests load kFakePage first and
 * the drag script second, because the script looks for window.__BQ__ and adds its listeners as it
 * loads; the gestures then call those listeners directly. run_in turns each result or exception
 * into text that can be compared.
 */
#include "app/shell/bridge_script.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

namespace bq::app::shell {
namespace {

TEST(BridgeScript, JsonLiteralCannotBreakOutOfItsScript) {
  // One text with everything that could end a string, a line or a script: both quotes, a
  // backslash, a closing tag, a comment opening, a newline and the two Unicode line separators.
  const nlohmann::json message = {{"text", "a\"b'c\\d</script><!--\n\u2028\u2029\u00e9"}};
  const std::string literal = json_string_literal(message);
  for (char c : literal) {
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_NE(c, '<');
    EXPECT_NE(c, '\n');
  }
  // The first and last characters are the literal's own quotes, so it can be put into a script
  // without adding any.
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  // The literal is a JSON string whose contents are the message's JSON text.
  const auto inner = nlohmann::json::parse(literal).get<std::string>();
  // Two parses undo the two layers of quoting, and the message has to come back unchanged.
  EXPECT_EQ(nlohmann::json::parse(inner), message);
}

TEST(BridgeScript, OrderedPayloadsKeepTheirKeyOrder) {
  nlohmann::ordered_json message = {{"zeta", 1}, {"alpha", 2}};
  const auto inner = nlohmann::json::parse(json_string_literal(message)).get<std::string>();
  // A plain json object would sort its members and put alpha first.
  EXPECT_EQ(inner, R"({"zeta":1,"alpha":2})");
}

// A stand-in for the page: a document that records its listeners, a bridge
// that records its calls, and elements with just what the script reads.
constexpr const char* kFakePage = R"js(
globalThis.window = globalThis;
window.top = window;
globalThis.location = { protocol: 'bq-app:' };
const listeners = {};
globalThis.document = { addEventListener(type, fn) { listeners[type] = fn; } };
let calls = [];
window.__BQ__ = { invoke(cmd) { calls.push(cmd); return Promise.resolve(); } };
const el = (tag, attrs = {}, parent = null, extra = {}) => Object.assign({
  nodeType: 1, tagName: tag, parentElement: parent,
  getAttribute: (n) => (n in attrs ? attrs[n] : null),
  hasAttribute: (n) => n in attrs,
}, extra);
const body = el('BODY');
const region = (value = '', parent = body) => el('DIV', { 'data-bq-drag-region': value }, parent);
// A press on `target` and a move of `dx` pixels with the button held.
const gesture = (target, press = {}, move = {}) => {
  calls = [];
  const down = Object.assign({ button: 0, detail: 1, screenX: 100, screenY: 100,
    defaultPrevented: false, target }, press);
  if (listeners.mousedown) listeners.mousedown(down);
  const moved = Object.assign({ buttons: 1, screenX: down.screenX + 20, screenY: down.screenY },
    move);
  if (listeners.mousemove) listeners.mousemove(moved);
  return calls.join(',');
};
undefined;
)js";

// Evaluates the code and gives its result as a string. An exception comes back as text beginning
// "exception: ", so a script that throws shows up as a failed comparison with its message.
std::string run_in(JSCContext* context, const std::string& code) {
  JSCValue* value = jsc_context_evaluate(context, code.c_str(), -1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::string text = std::string("exception: ") + jsc_exception_get_message(exception);
    // A context keeps its exception until it is cleared, and a later call would report it again.
    jsc_context_clear_exception(context);
    g_object_unref(value);
    return text;
  }
  // The string belongs to the caller and is freed with g_free, the value with g_object_unref.
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return out;
}

// A message reaches the page as the text the bridge world's __bqDeliver is
// given, with the engine calling the delivery function as it calls any
// function it is handed: its body in an async function of `m`.
TEST(BridgeScript, DeliveredTextReachesThePageAsTheMessage) {
  struct Case {
    const char* name;
    std::string text;
    nlohmann::json expected;
  };
  const nlohmann::json reply = {
      {"type", "reply"}, {"id", 7}, {"ok", true}, {"value", {{"title", "\u00c9t\u00e9 \u66f8"}}}};
  const nlohmann::json breaking = {{"text", "a\"b'c\\d</script><!--\n\u2028\u2029"}};
  // Neither 0xFF nor 0xFE can occur in UTF-8. Each is replaced on its own, hence the two U+FFFD in
  // the expected text.
  const nlohmann::json invalid = {{"text", std::string("a\xff\xfe") + "b"}};
  const nlohmann::ordered_json ordered = {{"zeta", 1}, {"alpha", 2}};
  const std::vector<Case> cases = {
      {"a reply with text beyond ASCII", delivery_text(reply), reply},
      {"quotes, a closing script tag and line separators", delivery_text(breaking), breaking},
      {"invalid UTF-8, replaced", delivery_text(invalid), {{"text", "a\ufffd\ufffdb"}}},
      {"an ordered payload", delivery_text(ordered),
       nlohmann::json::parse(R"({"zeta":1,"alpha":2})")},
  };
  for (const Case& c : cases) {
    // ASCII, so that it is a valid string for the engine's argument.
    for (char ch : c.text) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << c.name;
    // A new context for each case, so a value left in got by an earlier case cannot pass for this
    // one's.
    JSCContext* context = jsc_context_new();
    run_in(context, "globalThis.got = null; globalThis.__bqDeliver = (text) => { got = text; };");
    // Evaluating the bracketed function only creates it, and the call follows below.
    JSCValue* deliver = jsc_context_evaluate(
        context, (std::string("(async function (m) {") + kDeliveryFunction + "})").c_str(), -1);
    ASSERT_TRUE(jsc_value_is_function(deliver)) << c.name;
    // The call returns a promise, released at once. The body has no await, so it has run to its
    // end when the call returns, and got can be read without turning a main loop.
    g_object_unref(jsc_value_function_call(deliver, G_TYPE_STRING, c.text.c_str(), G_TYPE_NONE));
    // First the exact text, then its meaning: the text must arrive unchanged and parse to the
    // message.
    EXPECT_EQ(run_in(context, "got"), c.text) << c.name;
    EXPECT_EQ(nlohmann::json::parse(run_in(context, "got")), c.expected) << c.name;
    g_object_unref(deliver);
    g_object_unref(context);
  }
  EXPECT_EQ(delivery_text(ordered), R"({"zeta":1,"alpha":2})");
}

// An event's text, written without the message around its payload, is the
// text of that message byte for byte, for both kinds of payload and for a
// payload given as its UTF-8 text.
TEST(BridgeScript, EventTextIsTheTextOfItsMessage) {
  struct Case {
    const char* name;
    std::string event;
    nlohmann::ordered_json payload;
  };
  // The payloads are ordered, so that each case can serve all three functions; the sorted form is
  // made from it in the loop.
  const std::vector<Case> cases = {
      {"members out of order, nested", "book_import_queue_changed",
       {{"zeta", {{"b", 1}, {"a", nlohmann::ordered_json::array({1, "x", nullptr})}}},
        {"alpha", 2.5}}},
      {"text beyond ASCII and invalid UTF-8", "caf\u00e9 \"quoted\"",
       {{"title", std::string("\u00c9t\u00e9 \u66f8 a\xff") + "b</script>\u2028"}}},
      {"characters past U+FFFF", "e", {{"t", "\U0001F600 \U00020BB7x"}, {"n", -3}}},
      {"a null payload", "e", nullptr},
      {"an empty event name and an array", "", nlohmann::ordered_json::array({{{"k", true}}})},
  };
  for (const Case& c : cases) {
    // The reference is the whole message, built with its members in the order that the functions
    // write.
    const nlohmann::ordered_json ordered = {
        {"type", "event"}, {"event", c.event}, {"payload", c.payload}};
    EXPECT_EQ(event_delivery_text(c.event, c.payload), delivery_text(ordered)) << c.name;
    // Written without ASCII escapes, so the function under test has characters to escape itself.
    // The writer has already replaced invalid bytes here, which is why ill-formed text has a check
    // of its own after the loop.
    const std::string utf8 =
        c.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(event_delivery_text_of_json_text(c.event, utf8), delivery_text(ordered)) << c.name;
    // The conversion sorts the members at every level: the nested b and a change places, as do
    // zeta and alpha.
    const nlohmann::json sorted(c.payload);
    EXPECT_EQ(event_delivery_text(c.event, sorted),
              delivery_text(nlohmann::json{{"type", "event"}, {"event", c.event}, {"payload", sorted}}))
        << c.name;
  }
  // Ill-formed UTF-8 in a text given as it is (a cut sequence, a stray
  // byte) reads back as U+FFFD, and the message stays ASCII.
  const std::string text = event_delivery_text_of_json_text(
      "e", std::string(R"({"t":"a)") + "\xe6\x9b" + "b\xff" + R"(c"})");
  for (char ch : text) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
  // The two bytes of the cut three-byte sequence give one U+FFFD together, and the stray 0xFF
  // gives another.
  EXPECT_EQ(nlohmann::json::parse(text)["payload"]["t"], "a\ufffdb\ufffdc");
}

// One context serves the whole table: gesture empties the list of calls, and a new press replaces
// what the script kept of the last one, so the cases do not depend on their order.
TEST(BridgeScript, DragRegionsMoveTheWindowButControlsAndFalseRegionsDoNot) {
  JSCContext* context = jsc_context_new();
  // The fake page ends with the value undefined, so this comparison also catches an exception
  // while it loads. The next line does the same for the drag script.
  ASSERT_EQ(run_in(context, kFakePage), "undefined");
  ASSERT_EQ(run_in(context, std::string(drag_region_script())), "undefined");
  const std::string drag = "plugin:window|start_dragging";
  const std::string maximize = "plugin:window|toggle_maximize";
  struct Case {
    const char* name;
    const char* gesture;  // JavaScript
    std::string expected;
  };
  // A gesture moves 20 pixels to the right unless told otherwise. The script waits until either
  // axis reaches 5, so 3 across and 2 down do nothing, while 10 up with no sideways move drags. A
  // double click maximises on the press and remembers no starting point, so the move that follows
  // adds no drag. A button that carries the attribute itself drags, because the attribute is
  // looked at before the kind of element.
  const Case cases[] = {
      {"on the region", "gesture(region())", drag},
      {"inside the region", "gesture(el('SPAN', {}, el('P', {}, region())))", drag},
      {"value true", "gesture(region('true'))", drag},
      {"value false", "gesture(region('false'))", ""},
      {"inside a false region", "gesture(el('SPAN', {}, region('false')))", ""},
      {"a region inside a false one", "gesture(region('', region('false')))", ""},
      {"no region", "gesture(el('DIV', {}, body))", ""},
      {"a button in the region", "gesture(el('BUTTON', {}, region()))", ""},
      {"an icon in a button in the region", "gesture(el('SPAN', {}, el('BUTTON', {}, region())))",
       ""},
      {"a link in the region", "gesture(el('A', { href: '#' }, region()))", ""},
      {"an anchor without href", "gesture(el('A', {}, region()))", drag},
      {"an input in the region", "gesture(el('INPUT', {}, region()))", ""},
      {"a role=button in the region", "gesture(el('DIV', { role: 'button' }, region()))", ""},
      {"editable text in the region",
       "gesture(el('DIV', {}, region(), { isContentEditable: true }))", ""},
      {"a button that is itself a region",
       "gesture(el('BUTTON', { 'data-bq-drag-region': '' }, body))", drag},
      {"the secondary button", "gesture(region(), { button: 2 })", ""},
      {"a press the page handled", "gesture(region(), { defaultPrevented: true })", ""},
      {"a move below the threshold", "gesture(region(), {}, { screenX: 103, screenY: 102 })", ""},
      {"a move without the button", "gesture(region(), {}, { buttons: 0 })", ""},
      {"a vertical move", "gesture(region(), {}, { screenX: 100, screenY: 90 })", drag},
      {"a double click", "gesture(region(), { detail: 2 })", maximize},
      {"a double click on a button", "gesture(el('BUTTON', {}, region()), { detail: 2 })", ""},
      {"a triple click", "gesture(region(), { detail: 3 })", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run_in(context, c.gesture), c.expected) << c.name;
  // A release ends the press: a later move does not drag.
  EXPECT_EQ(run_in(context,
                   "calls = []; listeners.mousedown({ button: 0, detail: 1, screenX: 0, "
                   "screenY: 0, target: region() }); listeners.mouseup({}); "
                   "listeners.mousemove({ buttons: 1, screenX: 50, screenY: 0 }); "
                   "calls.join(',')"),
            "");
  g_object_unref(context);
}

TEST(BridgeScript, DragRegionsStayOffOutsideTheAppPages) {
  // Each setup breaks one of the script's three conditions: the app's protocol, being the top
  // frame, and the bridge being there.
  for (const char* setup :
       {"location.protocol = 'https:';", "window.top = {};", "delete window.__BQ__;"}) {
    // The setups change the globals for good, so each needs a fresh page to show its own condition
    // alone.
    JSCContext* context = jsc_context_new();
    ASSERT_EQ(run_in(context, kFakePage), "undefined");
    run_in(context, setup);
    run_in(context, std::string(drag_region_script()));
    // No listener at all, which is stricter than a gesture without effect: the script has to
    // return before it adds the first one.
    EXPECT_EQ(run_in(context, "Object.keys(listeners).length"), "0") << setup;
    g_object_unref(context);
  }
}

}  // namespace
}  // namespace bq::app::shell
