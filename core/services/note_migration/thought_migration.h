// Moving the thoughts of one book onto another edition of it: the notes
// about the source book (their excerpts of it re-anchored in the target's
// text) and the highlights that stand on their own. Receipts remember which
// copy came from which thought, so running the migration again copies
// nothing twice; what cannot be placed is reported with a reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/change_batch.h"
#include "core/domain/note_record.h"
#include "core/json/record.h"
#include "core/library/notes/note_previews.h"
#include "core/services/note_migration/anchor_matching.h"
#include "core/services/reader_source/reader_source.h"
#include "formats/archive/archive_source.h"

namespace bq::note_migration {

inline constexpr std::string_view kSameBook = "cannot migrate thoughts to the same book";
inline constexpr std::string_view kSourceNotFound = "source book not found";
inline constexpr std::string_view kTargetNotFound = "target book not found";
inline constexpr std::string_view kBookGone = "migration book no longer exists";
inline constexpr std::string_view kBookChanged = "migration book changed";
inline constexpr std::string_view kSourceChanged = "migration source changed";
inline constexpr std::string_view kReaderSourceChanged = "reader source settings changed";

struct MigrationFailure {
  std::string kind;  // "note" or "highlight"
  std::string uuid;
  std::string reason;
  bool operator==(const MigrationFailure&) const = default;
};
BQ_JSON_RECORD(MigrationFailure, "MigrationFailure", field("kind", &MigrationFailure::kind),
               field("uuid", &MigrationFailure::uuid), field("reason", &MigrationFailure::reason))

struct MigrationNote {
  domain::NoteRecord note;
  std::vector<db::NoteBlock> blocks;
};

// A book file that matching read, with its fingerprint at that time.
struct MigrationSourceFile {
  std::filesystem::path path;
  formats::archive::SourceFingerprint fingerprint;
};

struct MigrationPlan {
  db::LibraryBook source_book;
  db::LibraryBook target_book;
  // What decides the EPUB the reader shows for each book (for plain text
  // and Markdown, the heading rules and the converter revision).
  reader_source::ReaderBookBundle source_reader_source;
  reader_source::ReaderBookBundle target_reader_source;
  std::vector<MigrationNote> notes;           // newest first
  std::vector<db::BookHighlight> highlights;  // oldest first
  std::set<std::string> standalone_highlight_uuids;
  // Filled by matching: by migration_anchor_key.
  std::map<std::string, AnchorResult> anchor_matches;
  std::vector<MigrationSourceFile> source_files;
};

struct MigrationOutcome {
  uint64_t copied = 0;
  uint64_t already_present = 0;
  std::vector<MigrationFailure> failures;
  // The target notes written, for the search index.
  std::vector<std::string> changed_note_uuids;
  // Empty when nothing was written.
  domain::CoreDomainChangeBatch changes;
};
BQ_JSON_RECORD(MigrationOutcome, "MigrationOutcome", field("copied", &MigrationOutcome::copied),
               field("already_present", &MigrationOutcome::already_present),
               field("failures", &MigrationOutcome::failures))

// The key both the matcher and the migration look anchors up by.
std::string migration_anchor_key(std::string_view text, const std::optional<std::string>& href,
                                 const std::optional<std::string>& cfi_range);

// One deferred read of the two books and the source's notes and highlights.
Result<MigrationPlan> prepare_thought_migration(db::Connection& conn, std::string_view source_uuid,
                                                std::string_view target_uuid);

// Reads both books' EPUBs (for plain text and Markdown, the EPUB converted
// from them) and matches every anchor of the plan; no database access. The
// source only lends each passage its surroundings. A target that is no
// readable EPUB, or has a spine document that cannot be read, gives every
// anchor the reason "unsupported_source". Fails when a file changed while
// it was read.
Status match_migrated_anchors(MigrationPlan& plan, const std::filesystem::path& app_dir);

// "migration source changed" when a file that matching read differs now.
Status ensure_migration_source_unchanged(const MigrationPlan& plan);

// False when a text or Markdown book's converter revision or the heading
// rules changed since `captured`; other books always pass.
Result<bool> reader_source_settings_unchanged(const reader_source::ReaderBookBundle& captured,
                                              db::Connection& conn);

// One immediate transaction: the files, the reader settings and the books
// are checked unchanged, then every note and standalone highlight is found
// present (by receipt, by an equal note, by a highlight at its range),
// reported or copied, with the copies' sync intents and reading-profile
// evidence recorded before the commit.
Result<MigrationOutcome> migrate_book_thoughts(db::Connection& conn, const MigrationPlan& plan,
                                               int64_t now);

// Receipts: one per source thought and book pair; a later insert replaces
// the target.
Status insert_migration_receipt(db::Connection& conn, std::string_view source_book,
                                std::string_view target_book, std::string_view kind,
                                std::string_view source_uuid, std::string_view target_uuid);
// The receipt's target while it is a live thought of the target book.
Result<std::optional<std::string>> find_valid_migration_receipt(db::Connection& conn,
                                                                std::string_view source_book,
                                                                std::string_view target_book,
                                                                std::string_view kind,
                                                                std::string_view source_uuid);

inline constexpr size_t kMigrationFailurePage = 50;

struct MigrationFailureDetails {
  std::vector<library::notes::NotePageItem> notes;
  std::vector<db::BookHighlightWithBook> highlights;
  std::optional<uint64_t> next_offset;
};
BQ_JSON_RECORD(MigrationFailureDetails, "MigrationFailureDetails",
               field("notes", &MigrationFailureDetails::notes),
               field("highlights", &MigrationFailureDetails::highlights),
               field("next_offset", &MigrationFailureDetails::next_offset, null_when_absent))

// The live notes and highlights that 50 failures from `offset` name, in
// the failures' order; the next offset while failures remain.
Result<MigrationFailureDetails> list_migration_failure_details(
    db::Connection& conn, const std::vector<MigrationFailure>& failures, uint64_t offset);

}  // namespace bq::note_migration
