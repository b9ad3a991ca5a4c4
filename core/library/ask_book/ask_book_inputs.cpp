/*
 * Takes the compacted conversation memory out of a message payload, and answers unparsable text, a
 * payload that is no object, a missing member and an unreadable member alike with nullopt.
 */
#include "core/library/ask_book/ask_book_inputs.h"

#include "core/json/text_format.h"
#include "core/library/ask_book/ask_book_store.h"

namespace bq::library::ask_book {

std::optional<AskBookConversationMemory> read_conversation_memory(std::string_view payload_json) {
  // The false turns exceptions off: bad text yields a discarded value, which the object test below
  // rejects.
  const nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("conversation_memory");
  if (it == payload.end()) return std::nullopt;
  auto memory = json::read_value<AskBookConversationMemory>(*it);
  if (!memory) return std::nullopt;
  return std::move(*memory);
}

}  // namespace bq::library::ask_book
