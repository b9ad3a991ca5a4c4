// The store of the conversations about books: threads and their messages in
// `ask_book_threads` and `ask_book_messages`, soft-deleted only. Every write
// is one transaction on the caller's (locked) connection that changes the
// rows, refreshes the thread's reading-profile evidence and records one
// sync intent before it commits, and hands back the change notice for the
// caller to publish. `now` is the caller's whole-second clock, the one time
// a write stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/ai/ask_book_rows.h"
#include "core/domain/ask_book_records.h"
#include "core/domain/change_batch.h"
#include "core/domain/context_segments.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/json/record.h"
#include "core/library/ask_book/ask_book_inputs.h"

namespace bq::library::ask_book {

using domain::AskBookMessage;
using domain::AskBookThread;
using AskBookThreadRecord = domain::AskBookThread;
using AskBookMessageRecord = domain::AskBookMessage;

inline constexpr std::string_view kThreadNotFound = "ask book thread not found";
inline constexpr std::string_view kMessageNotFound = "ask book message not found";

// What a reply shows for a message whose role is "source_context": the
// text, title, jump target and locator of its passage. Derived on every
// read, never stored.
struct AskBookSourceContextView {
  bool is_source_context = false;
  std::optional<std::string> text;
  std::optional<std::string> title;
  bool shows_text = false;
  std::optional<std::string> target_kind;
  std::optional<std::string> target_value;
  std::optional<std::string> locator_json;
  bool marks_source = false;
  std::optional<std::string> anchor_payload_json;
  std::optional<domain::NoteDocumentContextSegment> runtime_context_segment;
};
BQ_JSON_RECORD(AskBookSourceContextView, "AskBookSourceContextView",
               field("is_source_context", &AskBookSourceContextView::is_source_context),
               field("text", &AskBookSourceContextView::text, null_when_absent),
               field("title", &AskBookSourceContextView::title, null_when_absent),
               field("shows_text", &AskBookSourceContextView::shows_text),
               field("target_kind", &AskBookSourceContextView::target_kind, null_when_absent),
               field("target_value", &AskBookSourceContextView::target_value, null_when_absent),
               field("locator_json", &AskBookSourceContextView::locator_json, null_when_absent),
               field("marks_source", &AskBookSourceContextView::marks_source),
               field("anchor_payload_json", &AskBookSourceContextView::anchor_payload_json,
                     null_when_absent),
               field("runtime_context_segment", &AskBookSourceContextView::runtime_context_segment,
                     null_when_absent))

// A stored message with its view: the seventeen keys of the message, then
// "source_context_view".
struct AskBookMessageView {
  AskBookMessage message;
  AskBookSourceContextView source_context_view;
};
BQ_JSON_RECORD(AskBookMessageView, "AskBookMessageView",
               fields_of<AskBookMessage, 0, 17>(&AskBookMessageView::message),
               field("source_context_view", &AskBookMessageView::source_context_view))

struct AskBookThreadDetail {
  AskBookThread thread;
  std::vector<AskBookMessage> messages;
};
BQ_JSON_RECORD(AskBookThreadDetail, "AskBookThreadDetail",
               field("thread", &AskBookThreadDetail::thread),
               field("messages", &AskBookThreadDetail::messages))

// The detail as the commands reply it: each message with its view.
struct AskBookThreadDetailView {
  AskBookThread thread;
  std::vector<AskBookMessageView> messages;
};
BQ_JSON_RECORD(AskBookThreadDetailView, "AskBookThreadDetail",
               field("thread", &AskBookThreadDetailView::thread),
               field("messages", &AskBookThreadDetailView::messages))

template <class T>
using Changed = std::pair<T, domain::CoreDomainChangeBatch>;

// ---- the write pipeline every ask-book write shares ----

// The trimmed text as a JSON object written compactly with its keys in
// ascending byte order at every level (a repeated key keeps its last
// value); blank gives "{}". Fails with "{field} must be valid JSON: ..." or
// "{field} must be a JSON object".
Result<std::string> normalize_json_object_text(std::string_view text, std::string_view field);

struct NormalizedThreadInput {
  std::optional<std::string> title;
  std::string summary;
  std::optional<std::string> related_book_uuid;
  std::optional<std::string> anchor_payload_json;
  std::string context_json;
};
// The context is checked before the anchor.
Result<NormalizedThreadInput> ask_book_normalize_thread_input(const AskBookThreadInputCommand& in);

// One "structured_push" intent for the thread and the given messages.
Status ask_book_push_sync_change(db::Connection& conn, std::string_view thread_uuid,
                                 const std::vector<std::string>& message_uuids, int64_t now);
// The thread's reading-profile evidence, then the weighed profile.
Status ask_book_refresh_thread_profile(db::Connection& conn, std::string_view thread_uuid,
                                       int64_t now);
// A fresh notice naming the thread, owned by its related book when it has one.
domain::CoreDomainChangeBatch ask_book_thread_change_batch(const AskBookThread& thread);
// The notice of the live thread; a thread that is gone is named without owner.
Result<domain::CoreDomainChangeBatch> ask_book_thread_change_batch_for_uuid(
    db::Connection& conn, std::string_view thread_uuid);

// The live thread, or none.
Result<std::optional<AskBookThread>> ask_book_get_live_thread(db::Connection& conn,
                                                              std::string_view thread_uuid);

// ---- threads ----

Result<Changed<AskBookThreadDetail>> ask_book_insert_thread(db::Connection& conn,
                                                            const AskBookThreadInputCommand& input,
                                                            int64_t now);
// All five fields are replaced: a value missing from the input clears it.
Result<Changed<AskBookThreadDetail>> ask_book_update_thread(db::Connection& conn,
                                                            std::string_view thread_uuid,
                                                            const AskBookThreadInputCommand& input,
                                                            int64_t now);
// Soft-deletes the thread and its live messages; a deleted thread is found
// and deleted again.
Result<domain::CoreDomainChangeBatch> ask_book_delete_thread(db::Connection& conn,
                                                             std::string_view thread_uuid,
                                                             int64_t now);
// The live thread with its live messages in order; opens no transaction.
Result<AskBookThreadDetail> ask_book_load_thread_detail(db::Connection& conn,
                                                        std::string_view thread_uuid);
Result<std::vector<AskBookThread>> ask_book_list_threads(
    db::Connection& conn, const AskBookThreadListQueryCommand& query);

// ---- messages ----

struct ValidatedMessageInput {
  std::string role;
  std::string content;
  std::string payload_json;
  std::optional<std::string> message_uuid;
};
Result<ValidatedMessageInput> ask_book_validate_message_input(
    const AskBookMessageInputCommand& input);

// Appends at the end of the thread; replaying a message exactly as stored
// writes nothing and returns an empty notice.
Result<Changed<AskBookMessage>> ask_book_append_message(db::Connection& conn,
                                                        std::string_view thread_uuid,
                                                        const AskBookMessageInputCommand& input,
                                                        int64_t now);
// The thread's live messages become exactly `messages`, numbered from 0.
Result<Changed<AskBookThreadDetail>> ask_book_replace_messages(
    db::Connection& conn, std::string_view thread_uuid,
    const std::vector<AskBookMessageInputCommand>& messages, int64_t now);
Result<domain::CoreDomainChangeBatch> ask_book_delete_message(db::Connection& conn,
                                                              std::string_view message_uuid,
                                                              int64_t now);

// ---- conversation rows for an answer ----

// Rows whose role is exactly "user" or "assistant" with non-blank content,
// content trimmed.
std::vector<AskBookConversationMessage> collect_ask_book_history(
    const std::vector<AskBookMessage>& rows);
// The runtime segments of the "source_context" rows, kinds other than
// "book_excerpt" and "ai_response" read as "user_text".
std::vector<domain::AskBookContextSegment> collect_source_context_segments(
    const std::vector<AskBookMessage>& rows);

}  // namespace bq::library::ask_book
