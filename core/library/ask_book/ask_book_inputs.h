// The records the front end sends to the ask-book commands: the editable
// fields of a thread, the thread list query, a message, a source-context
// message, and the conversation handed to an answer (its recent messages,
// the compacted memory of the older ones, and the book a reader-side
// question refers to). The readers only read; the store checks and
// normalises the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace bq::library::ask_book {

struct AskBookThreadInputCommand {
  std::optional<std::string> title;
  std::string summary;
  std::optional<std::string> related_book_uuid;
  std::optional<std::string> anchor_payload_json;
  std::string context_json;
};
BQ_JSON_RECORD(AskBookThreadInputCommand, "AskBookThreadInputCommand",
               field("title", &AskBookThreadInputCommand::title),
               field("summary", &AskBookThreadInputCommand::summary),
               field("related_book_uuid", &AskBookThreadInputCommand::related_book_uuid),
               field("anchor_payload_json", &AskBookThreadInputCommand::anchor_payload_json),
               field("context_json", &AskBookThreadInputCommand::context_json))

// Absent values take the defaults of the list: all books, live threads only,
// 100 rows from the first.
struct AskBookThreadListQueryCommand {
  std::optional<std::string> related_book_uuid;
  std::optional<bool> include_deleted;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};
BQ_JSON_RECORD(AskBookThreadListQueryCommand, "AskBookThreadListQueryCommand",
               field("related_book_uuid", &AskBookThreadListQueryCommand::related_book_uuid),
               field("include_deleted", &AskBookThreadListQueryCommand::include_deleted),
               field("limit", &AskBookThreadListQueryCommand::limit),
               field("offset", &AskBookThreadListQueryCommand::offset))

struct AskBookMessageInputCommand {
  std::optional<std::string> message_uuid;
  std::string role;
  std::string content;
  std::string payload_json;
};
BQ_JSON_RECORD(AskBookMessageInputCommand, "AskBookMessageInputCommand",
               field("message_uuid", &AskBookMessageInputCommand::message_uuid),
               field("role", &AskBookMessageInputCommand::role),
               field("content", &AskBookMessageInputCommand::content),
               field("payload_json", &AskBookMessageInputCommand::payload_json))

struct AskBookSourceContextInputCommand {
  std::optional<std::string> message_uuid;
  std::string anchor_payload_json;
  std::string context_json;
};
BQ_JSON_RECORD(AskBookSourceContextInputCommand, "AskBookSourceContextInputCommand",
               field("message_uuid", &AskBookSourceContextInputCommand::message_uuid),
               field("anchor_payload_json", &AskBookSourceContextInputCommand::anchor_payload_json),
               field("context_json", &AskBookSourceContextInputCommand::context_json))

// One message of a thread as the front end holds it; texts unchanged.
struct AskBookConversationMessage {
  std::string message_uuid;
  std::string role;
  std::string content;
  int64_t sort_order = 0;

  bool operator==(const AskBookConversationMessage&) const = default;
};
BQ_JSON_OBJECT_RECORD(AskBookConversationMessage, "AskBookConversationMessage",
                      field("message_uuid", &AskBookConversationMessage::message_uuid),
                      field("role", &AskBookConversationMessage::role),
                      field("content", &AskBookConversationMessage::content),
                      field("sort_order", &AskBookConversationMessage::sort_order))

// The summary of a conversation up to `covered_through_sort_order`; kept in
// an assistant message's payload under "conversation_memory".
struct AskBookConversationMemory {
  uint32_t version = 1;
  int64_t covered_through_sort_order = 0;
  std::string source_hash;
  std::string summary;

  bool operator==(const AskBookConversationMemory&) const = default;
};
BQ_JSON_OBJECT_RECORD(AskBookConversationMemory, "AskBookConversationMemory",
                      field("version", &AskBookConversationMemory::version),
                      field("covered_through_sort_order",
                            &AskBookConversationMemory::covered_through_sort_order),
                      field("source_hash", &AskBookConversationMemory::source_hash),
                      field("summary", &AskBookConversationMemory::summary))

struct AskBookConversationContext {
  std::vector<AskBookConversationMessage> messages;
  std::optional<AskBookConversationMemory> memory;

  bool operator==(const AskBookConversationContext&) const = default;
};
BQ_JSON_OBJECT_RECORD(AskBookConversationContext, "AskBookConversationContext",
                      field("messages", &AskBookConversationContext::messages, defaulted),
                      field("memory", &AskBookConversationContext::memory, null_when_absent))

struct ReaderAskBookBookSnapshotCommandInput {
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;

  bool operator==(const ReaderAskBookBookSnapshotCommandInput&) const = default;
};
BQ_JSON_OBJECT_RECORD(ReaderAskBookBookSnapshotCommandInput,
                      "ReaderAskBookBookSnapshotCommandInput",
                      field("book_uuid", &ReaderAskBookBookSnapshotCommandInput::book_uuid),
                      field("title", &ReaderAskBookBookSnapshotCommandInput::title),
                      field("author", &ReaderAskBookBookSnapshotCommandInput::author,
                            null_when_absent))

// The memory stored in an assistant message's payload, none when the
// payload has no readable "conversation_memory" member.
std::optional<AskBookConversationMemory> read_conversation_memory(std::string_view payload_json);

}  // namespace bq::library::ask_book
