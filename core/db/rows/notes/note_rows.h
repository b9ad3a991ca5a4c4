// Row access to `notes`: insert, update, the reads of live notes, and the
// row records of notes and note summaries. Every read except the mappings
// returns live notes only. Every operation runs inside the caller's
// transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/note_record.h"
#include "core/json/record.h"

namespace bq::db {

using domain::NoteRecord;
BQ_ROW_RECORD(NoteRecord, BQ_ROW_COLUMNS(NoteRecord, uuid, title, content),
              column("type", &NoteRecord::note_type),
              BQ_ROW_COLUMNS(NoteRecord, related_book_uuid, created_at, updated_at, deleted_at))

// A note without its content.
struct NoteSummary {
  std::string uuid;
  std::optional<std::string> title;
  std::string note_type;
  std::optional<std::string> related_book_uuid;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  bool operator==(const NoteSummary&) const = default;
};
BQ_JSON_RECORD(NoteSummary, "NoteSummary", field("uuid", &NoteSummary::uuid),
               field("title", &NoteSummary::title, null_when_absent),
               field("note_type", &NoteSummary::note_type),
               field("related_book_uuid", &NoteSummary::related_book_uuid, null_when_absent),
               field("created_at", &NoteSummary::created_at),
               field("updated_at", &NoteSummary::updated_at))
BQ_ROW_RECORD(NoteSummary, BQ_ROW_COLUMNS(NoteSummary, uuid, title),
              column("type", &NoteSummary::note_type),
              BQ_ROW_COLUMNS(NoteSummary, related_book_uuid, created_at, updated_at))

// "SELECT <the eight note columns> FROM notes".
extern const std::string kNoteSelect;
// "SELECT <the six summary columns> FROM notes".
extern const std::string kNoteSummarySelect;

inline constexpr RowReader<NoteRecord> note_from_row{};
inline constexpr RowReader<NoteSummary> note_summary_from_row{};

// Returns the new note's uuid.
Result<std::string> insert_note_row(Connection& conn, const std::optional<std::string>& title,
                                    std::string_view content, std::string_view note_type,
                                    const std::optional<std::string>& related_book_uuid);
Result<std::optional<NoteRecord>> get_note_row(Connection& conn, std::string_view uuid);
// Fails with "Query returned no rows" when the note is missing or deleted.
Status update_note_row(Connection& conn, std::string_view uuid,
                       const std::optional<std::string>& title, std::string_view content,
                       std::string_view note_type,
                       const std::optional<std::string>& related_book_uuid);
// In the given order, each once; missing and deleted notes left out.
Result<std::vector<NoteRecord>> get_notes_by_uuids(Connection& conn,
                                                   std::span<const std::string> uuids);
// Newest first.
Result<std::vector<NoteRecord>> list_note_rows(Connection& conn);
// Newest first, then uuid descending.
Result<std::vector<NoteRecord>> list_note_rows_for_export(Connection& conn,
                                                          std::string_view book_uuid);
Result<std::vector<std::string>> list_note_uuids_for_book(Connection& conn,
                                                          std::string_view book_uuid);
// In the given order, each once; missing and deleted notes left out.
Result<std::vector<NoteSummary>> list_note_summaries(Connection& conn,
                                                     std::span<const std::string> uuids);

}  // namespace bq::db
