// The stored conversations about books: a thread and its messages, with
// every key written in field order and an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/domain/generation_state.h"
#include "core/json/record.h"

namespace bq::domain {

// The optional members keep "absent" apart from an empty string or a zero, and the record below
// writes them as null.
struct AskBookThread {
  std::string uuid;
  std::optional<std::string> title;
  std::string summary;
  std::optional<std::string> related_book_uuid;
  std::optional<std::string> anchor_payload_json;
  std::string context_json;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // Unset and 0 differ here: unset is written as null, while 0 counts as a time that was set.
  std::optional<int64_t> deleted_at;

  bool operator==(const AskBookThread&) const = default;
};
// A new member must be listed here as well as in the struct. Left out, it would still count in
// operator== but would not be written.
BQ_JSON_RECORD(AskBookThread, "AskBookThread", field("uuid", &AskBookThread::uuid),
               field("title", &AskBookThread::title, null_when_absent),
               field("summary", &AskBookThread::summary),
               field("related_book_uuid", &AskBookThread::related_book_uuid, null_when_absent),
               field("anchor_payload_json", &AskBookThread::anchor_payload_json, null_when_absent),
               field("context_json", &AskBookThread::context_json),
               field("created_at", &AskBookThread::created_at),
               field("updated_at", &AskBookThread::updated_at),
               field("deleted_at", &AskBookThread::deleted_at, null_when_absent))

struct AskBookMessage : GenerationState {
  std::string message_uuid;
  std::string thread_uuid;
  std::string role;
  std::string content;
  std::string payload_json;
  std::optional<std::string> generation_retry_of_message_uuid;
  int64_t generation_output_revision = 0;
  int64_t sort_order = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // The defaulted comparison covers the GenerationState base too, so two messages with the same
  // text but different generation state are unequal.
  bool operator==(const AskBookMessage&) const = default;
};
// The inherited fields go between payload_json and generation_retry_of_message_uuid, although the
// base comes first in the object. Moving that entry changes the written key order and the index
// constants below.
BQ_JSON_RECORD(AskBookMessage, "AskBookMessage",
               field("message_uuid", &AskBookMessage::message_uuid),
               field("thread_uuid", &AskBookMessage::thread_uuid),
               field("role", &AskBookMessage::role), field("content", &AskBookMessage::content),
               field("payload_json", &AskBookMessage::payload_json), fields_of<GenerationState>(),
               field("generation_retry_of_message_uuid",
                     &AskBookMessage::generation_retry_of_message_uuid, null_when_absent),
               field("generation_output_revision", &AskBookMessage::generation_output_revision),
               field("sort_order", &AskBookMessage::sort_order),
               field("created_at", &AskBookMessage::created_at),
               field("updated_at", &AskBookMessage::updated_at),
               field("deleted_at", &AskBookMessage::deleted_at, null_when_absent))

// Field indexes of AskBookMessage for records that write it in another order.
inline constexpr size_t kAskBookMessageRoleField = 2;             // role
// Counts the inherited fields: five entries (0 to 4) come before them and the retry uuid after, so
// 12 holds while GenerationState supplies six (5 to 10). Adding or removing a field there or
// earlier in the list shifts this number.
inline constexpr size_t kAskBookMessageOutputRevisionField = 12;  // generation_output_revision

}  // namespace bq::domain
