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
#include "core/domain/note_record.h"
#include "core/json/record.h"
#include "core/library/notes/note_previews.h"
#include "core/services/note_migration/anchor_matching.h"

namespace bq::note_migration {

inline constexpr std::string_view kSameBook = "cannot migrate thoughts to the same book";
inline constexpr std::string_view kSourceNotFound = "source book not found";
inline constexpr std::string_view kTargetNotFound = "target book not found";
inline constexpr std::string_view kBookGone = "migration book no longer exists";
inline constexpr std::string_view kBookChanged = "migration book changed";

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

struct MigrationPlan {
  db::LibraryBook source_book;
  db::LibraryBook target_book;
  std::vector<MigrationNote> notes;           // newest first
  std::vector<db::BookHighlight> highlights;  // oldest first
  std::set<std::string> standalone_highlight_uuids;
  // By migration_anchor_key.
  std::map<std::string, AnchorResult> anchor_matches;
};

struct MigrationOutcome {
  uint64_t copied = 0;
  uint64_t already_present = 0;
  std::vector<MigrationFailure> failures;
  // The target notes written, for the search index and the change notice.
  std::vector<std::string> changed_note_uuids;
  bool highlights_changed = false;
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

// Reads both books' files (from `app_dir`) and matches every anchor of the
// plan; no database access. A target that is no readable EPUB gives every
// anchor the reason "unsupported_source".
void match_migrated_anchors(MigrationPlan& plan, const std::filesystem::path& app_dir);

// One immediate transaction: the books are checked unchanged, then every
// note and standalone highlight is found present, reported or copied.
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
