// Row mappings of library, reading, notes and feature queries whose rows
// are small records of their own, or a table row followed by a few extra
// columns. Columns are read by index in the order each mapping names; the
// first failing conversion is the row's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/rows/jobs/index_job_rows.h"

namespace bq::db {

// Active `user_profile_evidence` as the reading-profile weighting reads it.
struct ActiveProfileEvidence {
  std::string source_type;
  std::optional<std::string> book_uuid;
  int64_t occurred_at = 0;
  double base_weight = 0;
  double half_life_days = 0;
  bool operator==(const ActiveProfileEvidence&) const = default;
};

// One entry of a thoughts feed page: an item or a per-book group.
struct ThoughtFeedEntry {
  std::string uuid;
  std::string kind;
  int64_t timestamp = 0;
  int64_t count = 0;
  bool operator==(const ThoughtFeedEntry&) const = default;
};

struct BlockPayload {
  std::string block_uuid;
  std::string payload_json;
  bool operator==(const BlockPayload&) const = default;
};

struct NoteBlockPayload {
  std::string note_uuid;
  std::string block_uuid;
  std::string payload_json;
  bool operator==(const NoteBlockPayload&) const = default;
};

struct AskBookMessageRef {
  std::string thread_uuid;
  std::string message_uuid;
  bool operator==(const AskBookMessageRef&) const = default;
};

// An import job parked until its default cover is drawn.
struct DefaultCoverPendingImport {
  std::string book_uuid;
  std::string input_json;
  bool operator==(const DefaultCoverPendingImport&) const = default;
};

struct ManualOrderPageKey {
  std::string kind;
  std::string uuid;
  bool operator==(const ManualOrderPageKey&) const = default;
};

// A session slice whose pending progress was folded into its estimate.
struct FoldedSessionSlice {
  std::string session_uuid;
  std::string local_date;
  bool operator==(const FoldedSessionSlice&) const = default;
};

// A book with its reader theme row, when it has one.
struct BookReaderThemeEntry {
  std::string uuid;
  std::string path;
  std::string page_progression_direction;
  // Absent when the book has no theme row.
  std::optional<int64_t> follows_global;
  std::optional<std::string> overrides_json;
  bool operator==(const BookReaderThemeEntry&) const = default;
};

struct BookThemeState {
  std::string uuid;
  bool follows_global = true;
  std::optional<std::string> overrides_json;
  bool operator==(const BookThemeState&) const = default;
};

// An index job of the activity list with its book's title.
struct IndexActivityEntry {
  BookIndexJob job;
  std::string title;
  bool operator==(const IndexActivityEntry&) const = default;
};

// source_type, book_uuid, occurred_at, base_weight, half_life_days.
Result<ActiveProfileEvidence> active_profile_evidence_from_row(const Statement& row);
// uuid, kind, timestamp, count.
Result<ThoughtFeedEntry> thought_feed_entry_from_row(const Statement& row);
// block_uuid, payload_json.
Result<BlockPayload> block_payload_from_row(const Statement& row);
// note_uuid, block_uuid, payload_json.
Result<NoteBlockPayload> note_block_payload_from_row(const Statement& row);
// thread_uuid, message_uuid.
Result<AskBookMessageRef> ask_book_message_ref_from_row(const Statement& row);
// book_uuid, input_json.
Result<DefaultCoverPendingImport> default_cover_pending_import_from_row(const Statement& row);
// kind, uuid.
Result<ManualOrderPageKey> manual_order_page_key_from_row(const Statement& row);
// session_uuid, local_date.
Result<FoldedSessionSlice> folded_session_slice_from_row(const Statement& row);
// uuid, path, page_progression_direction, follows_global, overrides_json.
Result<BookReaderThemeEntry> book_reader_theme_entry_from_row(const Statement& row);
// uuid, follows_global (an integer; not 0 is true), overrides_json.
Result<BookThemeState> book_theme_state_from_row(const Statement& row);
// The 17 job columns, then the title.
Result<IndexActivityEntry> index_activity_entry_from_row(const Statement& row);

}  // namespace bq::db
