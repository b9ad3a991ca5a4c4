/*
 * Turns a model reply into tool calls that can be run, or into an error saying why it cannot.
 * Native replies only have their calls checked, while text replies go from JSON extraction through
 * per-entry parsing to that same check. Failures travel back in the result beside the reply, so a
 * caller still has the model's words to work with.
 */
#include "core/ai/clients/tool_call_text.h"

#include <set>

#include "core/ai/clients/wire_support.h"
#include "core/json/nesting.h"
#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

// Turns each "__" into one dot, scanning left to right, and keeps a lone "_". So "files__read_all"
// becomes "files.read_all", and "a___b" becomes "a._b" because the first two underscores are taken
// as the pair.
std::string dotted_name(std::string_view wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '_' && i + 1 < wire.size() && wire[i + 1] == '_') {
      out += '.';
      ++i;
    } else {
      out += wire[i];
    }
  }
  return out;
}

// The whole text is tried first; only if that is not JSON is the span from the first "{" to the
// last "}" parsed, which drops prose around the object. With "Sure: {...} ok" the slice starts at
// offset 6. The result may still be an array or a scalar, so the caller checks its type.
Result<Json> find_tool_call_object(const std::string& content) {
  const Json whole = json::parse_within_depth(trim_unicode_whitespace(content));
  if (!whole.is_discarded()) return whole;
  const size_t open = content.find('{');
  if (open == std::string::npos) return fail("AI response did not contain a JSON object");
  const size_t close = content.rfind('}');
  if (close == std::string::npos || close < open) {
    return fail("AI response did not contain a complete JSON object");
  }
  auto parsed = json::parse(std::string_view(content).substr(open, close - open + 1));
  if (!parsed) return fail("invalid tool-call JSON: " + parsed.error().display());
  return std::move(*parsed);
}

Status validate_calls(const std::vector<LlmToolCall>& calls) {
  if (calls.empty()) return fail("response contains no tool calls");
  std::set<std::string> seen;
  for (const auto& call : calls) {
    if (is_blank(call.id)) return fail("missing tool call ID");
    // Results are matched to calls by ID, so a repeated one would be ambiguous. This also catches
    // a generated ID that equals one the model wrote.
    if (!seen.insert(call.id).second) return fail("duplicate tool call ID");
  }
  return {};
}

Result<std::vector<LlmToolCall>> text_tool_calls(const std::string& content) {
  const Json value = BQ_TRY(find_tool_call_object(content));
  if (!value.is_object() || !value.contains("tool_calls") || !value["tool_calls"].is_array()) {
    return fail("response is missing tool_calls");
  }
  const Json& entries = value["tool_calls"];
  if (entries.empty()) return fail("tool_calls must not be empty");
  std::vector<LlmToolCall> calls;
  for (size_t i = 0; i < entries.size(); ++i)
    calls.push_back(BQ_TRY(parse_tool_call_entry(entries[i], i)));
  return calls;
}

}  // namespace

Result<LlmToolCall> parse_tool_call_entry(const Json& entry, size_t position) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
    return fail("tool call missing name");
  }
  LlmToolCall call;
  call.name = dotted_name(trim_unicode_whitespace(entry["name"].get_ref<const std::string&>()));
  // Checked after trimming, since a name of blanks passes the string test above.
  if (call.name.empty()) return fail("tool call missing name");
  if (entry.contains("id") && entry["id"].is_string()) {
    call.id = trimmed(entry["id"].get_ref<const std::string&>());
  }
  if (call.id.empty()) call.id = "text-tool-" + std::to_string(position);
  call.arguments = entry.contains("arguments") ? entry["arguments"] : Json::object();
  return call;
}

ToolCallParse parse_tool_call_response(LlmReply reply, bool native) {
  ToolCallParse out;
  if (native) {
    if (auto valid = validate_calls(reply.tool_calls); !valid) out.error = valid.error();
  } else if (auto calls = text_tool_calls(reply.content); !calls) {
    out.error = calls.error();
  } else if (auto valid = validate_calls(*calls); !valid) {
    out.error = valid.error();
  } else {
    out.text_tool_calls = std::move(*calls);
  }
  // Moved last, because the branches above still read the reply's content and calls.
  out.reply = std::move(reply);
  return out;
}

}  // namespace bq::ai::clients
