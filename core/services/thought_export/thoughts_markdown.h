// The Thoughts export: its options, the read of the notes, blocks and
// highlights it covers, the entries made from them, and the Markdown
// document with its preview, counts and suggested file name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/command_inputs.h"
#include "core/domain/note_record.h"
#include "core/json/record.h"
#include "core/services/thought_export/location_key.h"

namespace bq::thought_export {

// Reading order is accepted without grouping when one book is chosen, since a single book already
// has one sequence of places.
inline constexpr std::string_view kReadingNeedsGrouping = "reading order requires book grouping";
// An offset of 86399 seconds either way is accepted and 86400 is refused, so the shift stays under
// a full day.
inline constexpr std::string_view kInvalidOffset = "invalid time zone offset";
// Returned by the load step when book_uuid names a book that is not in the library, rather than
// giving an empty export.
inline constexpr std::string_view kBookNoLongerExists = "book no longer exists";
inline constexpr std::string_view kMissingBlock =
    "note block is missing; export would be incomplete";
inline constexpr std::string_view kUnsupportedContent =
    "unsupported note content; export would be incomplete";

using ExportOrder = domain::ThoughtsExportOrder;
enum class ExportTimeField { Created, Modified };
BQ_JSON_ENUM(ExportTimeField, "ExportTimeField",
             item(ExportTimeField::Created, "created", "Created"),
             item(ExportTimeField::Modified, "modified", "Modified"))

struct ExportLabels {
  // Top heading of a grouped export and start of the file name. With one book chosen and grouping
  // off, the book's own title takes its place as the heading.
  std::string title;
  std::string note;
  std::string highlight;
  // Heading of the group that holds entries without a book.
  std::string unassociated;
  std::string unlocated;
  std::string ai;
  std::string incomplete;
};
BQ_JSON_RECORD(ExportLabels, "ExportLabels", field("title", &ExportLabels::title),
               field("note", &ExportLabels::note), field("highlight", &ExportLabels::highlight),
               field("unassociated", &ExportLabels::unassociated),
               field("unlocated", &ExportLabels::unlocated), field("ai", &ExportLabels::ai),
               field("incomplete", &ExportLabels::incomplete))

struct ExportOptions {
  // When set, only this book's entries are exported, and loose notes are left out.
  std::optional<std::string> book_uuid;
  // Both show flags may be false; loading still succeeds if the other options are valid.
  bool show_notes = false;
  bool show_highlights = false;
  bool group_by_book = false;
  // Reading needs either book_uuid or group_by_book, otherwise loading fails with
  // kReadingNeedsGrouping.
  ExportOrder order = ExportOrder::Newest;
  ExportTimeField time_field = ExportTimeField::Created;
  bool include_time = false;
  bool include_location = false;
  // Seconds added to UTC for printed times. With 3600, an entry created at 100 is shown as
  // 1970-01-01 01:01 +01:00.
  int32_t utc_offset_seconds = 0;
  ExportLabels labels;
};
// The two fields marked as defaulted may be left out of the JSON: book_uuid then stays empty and
// time_field stays Created.
BQ_JSON_RECORD(ExportOptions, "ExportOptions",
               field("book_uuid", &ExportOptions::book_uuid, defaulted),
               field("show_notes", &ExportOptions::show_notes),
               field("show_highlights", &ExportOptions::show_highlights),
               field("group_by_book", &ExportOptions::group_by_book),
               field("order", &ExportOptions::order),
               field("time_field", &ExportOptions::time_field, defaulted),
               field("include_time", &ExportOptions::include_time),
               field("include_location", &ExportOptions::include_location),
               field("utc_offset_seconds", &ExportOptions::utc_offset_seconds),
               field("labels", &ExportOptions::labels))

struct ExportNote {
  domain::NoteRecord note;
  // A note's HTML holds just an empty placeholder with a block id, while the content, such as a
  // quoted excerpt, is in these rows. Both are needed to write the note.
  std::vector<db::NoteBlock> blocks;
};

// Everything rendering needs from the database. The render step takes this and no connection, so
// it can run after the read transaction has ended.
struct ThoughtsExportFeed {
  std::unordered_map<std::string, db::LibraryBook> books_by_uuid;
  std::vector<ExportNote> notes_with_blocks;
  std::vector<db::BookHighlightWithBook> highlight_rows;
};

// One read transaction; the option checks come before any database access.
Result<ThoughtsExportFeed> load_thoughts_for_export(db::Connection& conn,
                                                    const ExportOptions& options);

struct ExportEntry {
  std::string key;  // "note:{uuid}" or "highlight:{uuid}"
  std::string title;
  std::string body;
  std::string location_label;
  std::optional<std::string> book_uuid;
  std::optional<ThoughtLocationKey> location_key;
  // Unix seconds in UTC; utc_offset_seconds matters when they are printed.
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// Notes first, then highlights, each in feed order; the first note that
// cannot be written completely fails them all.
Result<std::vector<ExportEntry>> build_export_entries(const ThoughtsExportFeed& feed,
                                                      const ExportOptions& options);

bool compare_export_entries(ExportOrder order, ExportTimeField time_field, const ExportEntry& a,
                            const ExportEntry& b);

// `level` is 3 or 4.
std::string render_export_entry(const ExportEntry& entry, const ExportOptions& options,
                                const std::optional<std::string>& prefix, int level);

struct PreparedThoughtsExport {
  std::string markdown;
  std::string preview;
  std::string preview_html;
  // Counts exported entries, not source rows: a highlight quoted by an exported note is not
  // counted again, so one note quoting one of three highlights gives 3.
  uint64_t count = 0;
  uint64_t book_count = 0;
  // The title, the date and the extension, as in "My thoughts-2026-03-05.md".
  std::string filename;
};
// The JSON type name differs from the C++ name, so renaming the struct need not change what the
// receiver sees.
BQ_JSON_RECORD(PreparedThoughtsExport, "ThoughtsExportResult",
               field("markdown", &PreparedThoughtsExport::markdown),
               field("preview", &PreparedThoughtsExport::preview),
               field("preview_html", &PreparedThoughtsExport::preview_html),
               field("count", &PreparedThoughtsExport::count),
               field("book_count", &PreparedThoughtsExport::book_count),
               field("filename", &PreparedThoughtsExport::filename))

// `now` gives the Unix seconds the file name's date is taken from.
Result<PreparedThoughtsExport> render_thoughts_markdown(const ThoughtsExportFeed& feed,
                                                        const ExportOptions& options, int64_t now);

}  // namespace bq::thought_export
