/*
 * Splits a message's content into visible text and thinking text. Both readers use
 * is_thinking_part, so a thinking part skipped by llm_content_text is the kind thinking_part_texts
 * collects.
 */
#include "core/ai/clients/reply_records.h"

namespace bq::ai::clients {

namespace {

// The replace handler keeps dump from throwing on invalid UTF-8 while the error is being built.
Error unsupported_shape(const Json& value) {
  return Error("unsupported llm message content shape: " +
               value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool is_thinking_part(const Json& part) {
  if (!part.is_object()) return false;
  auto type = part.find("type");
  return type != part.end() && type->is_string() && *type == "thinking";
}

}  // namespace

Result<std::string> llm_content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return fail(unsupported_shape(content));
  std::string text;
  for (const auto& part : content) {
    if (!part.is_object() || is_thinking_part(part)) continue;
    // A text member wins even when it is not a string: {"text":null,"content":"x"} adds nothing.
    if (auto found = part.find("text"); found != part.end()) {
      if (found->is_string()) text += found->get_ref<const std::string&>();
      continue;
    }
    if (auto found = part.find("content"); found != part.end() && found->is_string()) {
      text += found->get_ref<const std::string&>();
    }
  }
  return text;
}

Result<std::string> thinking_part_texts(const Json& content) {
  std::string text;
  // Plain string content has no parts, so it gives empty thinking text, not an error.
  if (!content.is_array()) return text;
  for (const auto& part : content) {
    if (!is_thinking_part(part)) continue;
    auto found = part.find("thinking");
    if (found == part.end()) continue;
    // The thinking value may itself be a string or an array of parts; another shape, such as a
    // number, fails the whole call.
    text += BQ_TRY(llm_content_text(*found));
  }
  return text;
}

}  // namespace bq::ai::clients
