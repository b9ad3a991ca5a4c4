// The conversation an ask-book answer is given: the thread's recent
// messages and the summary of its older turns. The back end only reads
// them; the summary also travels in an assistant message's payload as
// `conversation_memory`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace bq::ai {

struct AskBookConversationMessage {
  std::string message_uuid;
  std::string role;
  std::string content;
  int64_t sort_order = 0;
};
BQ_JSON_RECORD(AskBookConversationMessage, "AskBookConversationMessage",
               field("message_uuid", &AskBookConversationMessage::message_uuid),
               field("role", &AskBookConversationMessage::role),
               field("content", &AskBookConversationMessage::content),
               field("sort_order", &AskBookConversationMessage::sort_order))

struct AskBookConversationMemory {
  uint32_t version = 0;
  // The highest `sort_order` of the turns the summary covers.
  int64_t covered_through_sort_order = 0;
  // conversation_source_hash over the messages up to that bound.
  std::string source_hash;
  std::string summary;
};
BQ_JSON_RECORD(AskBookConversationMemory, "AskBookConversationMemory",
               field("version", &AskBookConversationMemory::version),
               field("covered_through_sort_order",
                     &AskBookConversationMemory::covered_through_sort_order),
               field("source_hash", &AskBookConversationMemory::source_hash),
               field("summary", &AskBookConversationMemory::summary))
inline bool operator==(const AskBookConversationMemory& a, const AskBookConversationMemory& b) {
  return ::bq::json::equal(a, b);
}

struct AskBookConversationContext {
  std::vector<AskBookConversationMessage> messages;
  std::optional<AskBookConversationMemory> memory;
};
BQ_JSON_RECORD(AskBookConversationContext, "AskBookConversationContext",
               field("messages", &AskBookConversationContext::messages, defaulted),
               field("memory", &AskBookConversationContext::memory))

}  // namespace bq::ai
