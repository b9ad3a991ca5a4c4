// Row records of library, reading, notes and feature queries whose rows are
// small records of their own, or a table row followed by a few extra
// columns. The first failing conversion is the row's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/row_record.h"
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

BQ_ROW_RECORD(ActiveProfileEvidence, BQ_ROW_COLUMNS(ActiveProfileEvidence, source_type, book_uuid,
                                                    occurred_at, base_weight, half_life_days))
BQ_ROW_RECORD(ThoughtFeedEntry, BQ_ROW_COLUMNS(ThoughtFeedEntry, uuid, kind, timestamp, count))
BQ_ROW_RECORD(BlockPayload, BQ_ROW_COLUMNS(BlockPayload, block_uuid, payload_json))
BQ_ROW_RECORD(NoteBlockPayload,
              BQ_ROW_COLUMNS(NoteBlockPayload, note_uuid, block_uuid, payload_json))
BQ_ROW_RECORD(AskBookMessageRef, BQ_ROW_COLUMNS(AskBookMessageRef, thread_uuid, message_uuid))
BQ_ROW_RECORD(DefaultCoverPendingImport,
              BQ_ROW_COLUMNS(DefaultCoverPendingImport, book_uuid, input_json))
BQ_ROW_RECORD(ManualOrderPageKey, BQ_ROW_COLUMNS(ManualOrderPageKey, kind, uuid))
BQ_ROW_RECORD(FoldedSessionSlice, BQ_ROW_COLUMNS(FoldedSessionSlice, session_uuid, local_date))
BQ_ROW_RECORD(BookReaderThemeEntry,
              BQ_ROW_COLUMNS(BookReaderThemeEntry, uuid, path, page_progression_direction,
                             follows_global, overrides_json))
BQ_ROW_RECORD(BookThemeState, BQ_ROW_COLUMNS(BookThemeState, uuid, follows_global, overrides_json))
BQ_ROW_RECORD(IndexActivityEntry, nested(&IndexActivityEntry::job),
              column("title", &IndexActivityEntry::title))

inline constexpr RowReader<ActiveProfileEvidence> active_profile_evidence_from_row{};
inline constexpr RowReader<ThoughtFeedEntry> thought_feed_entry_from_row{};
inline constexpr RowReader<BlockPayload> block_payload_from_row{};
inline constexpr RowReader<NoteBlockPayload> note_block_payload_from_row{};
inline constexpr RowReader<AskBookMessageRef> ask_book_message_ref_from_row{};
inline constexpr RowReader<DefaultCoverPendingImport> default_cover_pending_import_from_row{};
inline constexpr RowReader<ManualOrderPageKey> manual_order_page_key_from_row{};
inline constexpr RowReader<FoldedSessionSlice> folded_session_slice_from_row{};
// follows_global is absent when the book has no theme row.
inline constexpr RowReader<BookReaderThemeEntry> book_reader_theme_entry_from_row{};
// follows_global is an integer; not 0 is true.
inline constexpr RowReader<BookThemeState> book_theme_state_from_row{};
// The 17 job columns, then the title.
inline constexpr RowReader<IndexActivityEntry> index_activity_entry_from_row{};

}  // namespace bq::db
