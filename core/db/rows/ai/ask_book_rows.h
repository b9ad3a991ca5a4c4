// Row access to the stored conversations about books: the thread record and
// its row mapping, and the message reads, writes and soft deletes. A
// soft-deleted message is never revived and a message is never attached to
// a deleted thread. Every operation runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/ask_book_records.h"
#include "core/domain/generation_state.h"
#include "core/json/record.h"

namespace bq::db {

using domain::AskBookMessage;
using domain::AskBookThread;

BQ_ROW_RECORD(AskBookThread,
              BQ_ROW_COLUMNS(AskBookThread, uuid, title, summary, related_book_uuid,
                             anchor_payload_json, context_json, created_at, updated_at, deleted_at))

BQ_ROW_RECORD(AskBookMessage,
              BQ_ROW_COLUMNS(AskBookMessage, message_uuid, thread_uuid, role, content, payload_json,
                             generation_uuid, generation_status, generation_request_json,
                             generation_started_at, generation_finished_at, generation_error,
                             generation_retry_of_message_uuid, generation_output_revision,
                             sort_order, created_at, updated_at, deleted_at))

// The input of a message write; an absent uuid gets a new one.
struct NewAskBookMessage : domain::GenerationState {
  std::optional<std::string> message_uuid;
  std::string role;
  std::string content;
  std::string payload_json;
  std::optional<std::string> generation_retry_of_message_uuid;
  int64_t generation_output_revision = 0;
};

// The nine thread columns, in the order of AskBookThread.
extern const std::string kAskBookThreadColumns;
// The seventeen message columns, in the order of AskBookMessage.
extern const std::string kAskBookMessageColumns;

inline constexpr RowReader<AskBookThread> ask_book_thread_from_row{};
inline constexpr RowReader<AskBookMessage> ask_book_message_from_row{};

// Fails with "Query returned no rows" when the thread is missing or deleted.
Status ensure_ask_book_thread_exists(Connection& conn, std::string_view thread_uuid);
// The time to stamp a change of the thread or of its messages with: `now`,
// or just past the latest time the thread or any of its messages (live or
// deleted) carries where that is later (stamp_past). Devices keep the
// newest version of each, told by its time: a change made while those are
// stamped later than this computer's clock (the clock was set back, or a
// version came from a device whose clock is ahead) would otherwise be the
// older one, and the version it replaced would come back from the account.
// `message_uuids` names the messages the change writes that may belong to
// another thread (a message re-added to this one under its id): their own
// times count too, so that the moved message is their newest version.
Result<int64_t> ask_book_change_stamp(Connection& conn, std::string_view thread_uuid, int64_t now,
                                      const std::vector<std::string>& message_uuids = {});
// Sets `updated_at` to `now` exactly and marks the live thread pending.
Status touch_ask_book_thread(Connection& conn, std::string_view thread_uuid, int64_t now);
Result<std::optional<AskBookMessage>> get_ask_book_message_row(Connection& conn,
                                                               std::string_view message_uuid);
// The live messages of the thread in their order.
Result<std::vector<AskBookMessage>> list_ask_book_message_rows(Connection& conn,
                                                               std::string_view thread_uuid);
// Ascending.
Result<std::vector<std::string>> list_ask_book_message_uuids(Connection& conn,
                                                             std::string_view thread_uuid);
// A new or re-written message goes after every message the thread ever had.
// Returns the uuid written (also when a deleted message kept it unchanged).
Result<std::string> insert_ask_book_message_row(Connection& conn, std::string_view thread_uuid,
                                                const NewAskBookMessage& message, int64_t now);
// Returns the uuids it soft-deleted, ascending.
Result<std::vector<std::string>> soft_delete_thread_messages(Connection& conn,
                                                             std::string_view thread_uuid,
                                                             int64_t now);

}  // namespace bq::db
