/*
 * Works out what differs in the library's tables between two moments and turns it into one change
 * batch. The caller runs snapshot_library_tables before the data is changed and again afterwards,
 * then hands both results to restore_change_notice, which compares them without touching the
 * database. A fixed list of tables and columns drives the reading, and a table's place in that
 * list is also its index in both snapshots and its value in the Watched enum. Both snapshots hold
 * the watched columns of every row in memory.
 */
#include "core/services/data_export/restore/change_notice.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/db/rows/sync/restore_row_mappings.h"
#include "core/domain/iteration_steps.h"
#include "core/utils/overloaded.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::services::data_export::restore {

namespace {

struct WatchedTable {
  std::string_view table;
  std::string_view key;
  // Names the column whose value a changed row is reported under. That is a book for most tables,
  // but the parent note for note_blocks and the parent thread for ask_book_messages, which lets
  // owned_changes climb from child to parent. Without an owner a change can be reported only by
  // row key or as a plain flag.
  std::optional<std::string_view> owner;
  // The columns that are compared; a difference in a column not listed goes unnoticed. Where
  // deleted_at is listed, marking a row as deleted counts as a change although the row is still
  // there. The list only refers to its strings, and those in the static table live as long as the
  // table does.
  std::initializer_list<std::string_view> values;
};

// Indexes into watched_tables() and into both snapshots, so the order here must be the order of
// the entries there: kFolders is 6 and book_folders is the seventh entry. Adding a table means
// adding to both at the same place and adjusting kRestoreSnapshotTables.
enum Watched : size_t {
  kBooks,
  kReaderThemes,
  kRevisions,
  // kPositions and kStatistics both read book_stats, with different columns. A new last_cfi
  // therefore reports the book's reading position only, and a new user_rating its statistics only.
  kPositions,
  kStatistics,
  kReadAloud,
  kFolders,
  kMemberships,
  kTags,
  kBookmarks,
  kHighlights,
  kTranslations,
  kNotes,
  kNoteBlocks,
  kThreads,
  kMessages,
  kAccounts,
  kFonts,
  kSettings,
  kEvidence,
  kProfileSnapshots,
  kAiProfileSnapshots,
};

const std::array<WatchedTable, kRestoreSnapshotTables>& watched_tables() {
  // Too many entries fail to compile, but one too few does not: the later entries move down one
  // index and the last is left blank, so the enum would then point at the wrong tables.
  static const std::array<WatchedTable, kRestoreSnapshotTables> kTables = {{
      {"books",
       "uuid",
       std::nullopt,
       {"title", "path", "author", "publisher", "description", "cover_path", "cover_sha256",
        "cover_mime", "cover_source_type", "size", "source_type", "page_progression_direction",
        "title_direction", "author_direction"}},
      {"book_reader_themes", "book_uuid", "book_uuid", {"follows_global", "overrides_json"}},
      {"text_epub_revisions", "book_uuid", "book_uuid", {"revision"}},
      {"book_stats",
       "book_uuid",
       "book_uuid",
       {"last_read_at", "last_cfi", "last_href", "last_chapter_label", "last_percentage"}},
      {"book_stats",
       "book_uuid",
       "book_uuid",
       {"total_read_seconds", "total_estimated_chars", "reading_session_count",
        "total_readable_chars", "finished_at", "user_rating", "user_comment"}},
      {"book_tts_progress",
       "book_uuid",
       "book_uuid",
       {"section_index", "locator", "sentence_mark", "sentence_text_hash", "cleared",
        "deleted_at"}},
      {"book_folders", "uuid", std::nullopt, {"name", "color", "icon", "deleted_at"}},
      {"book_folder_memberships", "book_uuid", "book_uuid", {"folder_uuid", "deleted_at"}},
      {"book_tags", "uuid", "book_uuid", {"name", "normalized_name", "deleted_at"}},
      {"book_bookmarks",
       "uuid",
       "book_uuid",
       {"cfi", "href", "chapter_label", "text_snapshot", "percentage", "created_at", "updated_at",
        "deleted_at"}},
      {"book_highlights",
       "uuid",
       "book_uuid",
       {"source_type", "source_id", "locator_json", "cfi_range", "text", "color", "style", "href",
        "chapter_label", "created_at", "updated_at", "deleted_at"}},
      {"book_translation_blocks",
       "uuid",
       "book_uuid",
       {"source_revision",
        "target_locale",
        "section_index",
        "chunk_index",
        "block_index",
        "href",
        "locator_json",
        "source_text_hash",
        "source_prefix_hash",
        "source_suffix_hash",
        "source_text",
        "translated_text",
        "status",
        "model",
        "prompt_version",
        "error",
        "attempt_count",
        "created_at",
        "updated_at",
        "completed_at",
        "deleted_at"}},
      {"notes",
       "uuid",
       "related_book_uuid",
       {"title", "content", "type", "created_at", "updated_at", "deleted_at"}},
      {"note_blocks",
       "block_uuid",
       "note_uuid",
       {"block_type", "payload_json", "sort_order", "created_at", "updated_at", "deleted_at"}},
      {"ask_book_threads",
       "uuid",
       "related_book_uuid",
       {"title", "summary", "anchor_payload_json", "context_json", "created_at", "updated_at",
        "deleted_at"}},
      {"ask_book_messages",
       "message_uuid",
       "thread_uuid",
       {"role", "content", "payload_json", "generation_uuid", "generation_status",
        "generation_request_json", "generation_started_at", "generation_finished_at",
        "generation_error", "generation_retry_of_message_uuid", "generation_output_revision",
        "sort_order", "created_at", "updated_at", "deleted_at"}},
      {"user_accounts", "account_uuid", std::nullopt, {"username", "avatar", "deleted_at"}},
      {"user_fonts",
       "uuid",
       std::nullopt,
       {"original_filename", "stored_filename", "display_name", "file_extension", "file_size",
        "imported_at", "post_script_names_json", "sha256", "deleted_at"}},
      {"settings", "key", std::nullopt, {"value"}},
      {"user_profile_evidence",
       "uuid",
       "book_uuid",
       {"source_type", "source_id", "occurred_at", "captured_at", "text_snapshot", "metadata_json",
        "base_weight", "half_life_days", "active"}},
      {"user_profile_snapshots",
       "profile_key",
       std::nullopt,
       {"summary_json", "index_score", "status", "effective_weight", "evidence_count", "book_count",
        "model"}},
      {"user_ai_profile_snapshots",
       "profile_key",
       std::nullopt,
       {"summary_json", "model", "input_hash", "deleted_at"}},
  }};
  return kTables;
}

SnapshotValue snapshot_value(db::DynamicValue value) {
  // The visit runs on the local by-value parameter, which is why the string case can take a
  // non-const reference and move the text out instead of copying it.
  return std::visit(
      Overloaded{[](std::monostate) { return SnapshotValue(std::monostate{}); },
                 [](int64_t v) { return SnapshotValue(v); },
                 [](double v) { return SnapshotValue(v); },
                 [](std::string& v) { return SnapshotValue(std::move(v)); },
                 [](db::DynamicBlob& v) {
                   return SnapshotValue(SnapshotBlob{{v.bytes.begin(), v.bytes.end()}});
                 }},
      value);
}

std::vector<std::string> as_list(const std::set<std::string>& set) {
  return {set.begin(), set.end()};
}

// Appends without looking for entries already present, so a list filled from several tables can
// hold the same book more than once.
void add_all(std::vector<std::string>& into, const std::set<std::string>& set) {
  into.insert(into.end(), set.begin(), set.end());
}

// The entities whose own rows changed or whose child rows did, each with
// the owners its rows name before and after.
std::vector<domain::CoreOwnedEntityChange> owned_changes(const RowSnapshot& before_parent,
                                                         const RowSnapshot& after_parent,
                                                         const RowSnapshot& before_child,
                                                         const RowSnapshot& after_child) {
  // The set names an entity once even when both its own row and its children changed. An edited
  // message in thread t1 adds t1 here through the message's thread_uuid, although the thread's own
  // row is the same.
  std::set<std::string> entities = changed_snapshot_keys(before_parent, after_parent);
  for (const auto& owner : changed_snapshot_owners(before_child, after_child)) {
    entities.insert(owner);
  }
  std::vector<domain::CoreOwnedEntityChange> out;
  for (const auto& entity : entities) {
    domain::CoreOwnedEntityChange change;
    // Only the reported id is trimmed. The owner lookup below keeps using the untrimmed key,
    // because that is how the snapshots store it.
    change.entity_uuid = std::string(trim_unicode_whitespace(entity));
    for (const auto& owner : snapshot_row_owners(before_parent, after_parent, entity)) {
      change.owner_book_uuids.push_back(owner);
    }
    normalize_string_list(change.owner_book_uuids);
    out.push_back(std::move(change));
  }
  return out;
}

}  // namespace

// Reads the key, the optional owner and the listed values of each row into a snapshot indexed by
// key. A failure in preparing, stepping or decoding returns at once, and the rows read so far are
// dropped.
Result<RowSnapshot> snapshot_table_rows(db::Connection& conn, std::string_view table,
                                        std::string_view key, std::optional<std::string_view> owner,
                                        std::initializer_list<std::string_view> values) {
  std::vector<std::string> columns(values.begin(), values.end());
  const std::optional<std::string> owner_column =
      owner ? std::optional<std::string>(std::string(*owner)) : std::nullopt;
  auto stmt = BQ_TRY(conn.prepare(db::dynamic_table_select(domain::quote_sql_identifier(table), key,
                                                           owner_column, columns, key)));
  RowSnapshot snapshot;
  while (BQ_TRY(stmt.step())) {
    // The decoder has to be told whether an owner column was selected and how many values follow,
    // so both arguments must agree with the select built above.
    db::DynamicTableRow row =
        BQ_TRY(db::dynamic_table_row_from_row(stmt, owner.has_value(), columns.size()));
    SnapshotRow entry;
    entry.owner = std::move(row.second_key);
    for (auto& value : row.values) entry.values.push_back(snapshot_value(std::move(value)));
    // The key must identify a row within the table: if two rows share one, the later row replaces
    // the earlier and only it is compared.
    snapshot.insert_or_assign(std::move(row.key), std::move(entry));
  }
  return snapshot;
}

// Each table is read by its own statement, so the result describes a single state only if nothing
// writes between the reads. The first table that fails ends the whole snapshot with its error.
Result<LibraryChangeSnapshot> snapshot_library_tables(db::Connection& conn) {
  LibraryChangeSnapshot out;
  const auto& tables = watched_tables();
  for (size_t i = 0; i < tables.size(); ++i) {
    const auto& t = tables[i];
    out[i] = BQ_TRY(snapshot_table_rows(conn, t.table, t.key, t.owner, t.values));
  }
  return out;
}

domain::CoreDomainChangeBatch restore_change_notice(const LibraryChangeSnapshot& before,
                                                    const LibraryChangeSnapshot& after) {
  // Three ways to ask about a table: keys gives the ids of changed rows, groups the owners of
  // changed rows, and differs only whether anything is unlike. For tables without an owner, such
  // as books, fonts and settings, the row key is what gets reported.
  const auto keys = [&](Watched w) { return changed_snapshot_keys(before[w], after[w]); };
  const auto groups = [&](Watched w) { return changed_snapshot_owners(before[w], after[w]); };
  const auto differs = [&](Watched w) { return before[w] != after[w]; };

  domain::CoreDomainChangeBatch notice = domain::new_change_batch();
  add_all(notice.library_book_uuids, keys(kBooks));
  add_all(notice.library_book_uuids, groups(kRevisions));
  notice.reader_theme_book_uuids = as_list(groups(kReaderThemes));
  // A renamed folder sets the flag but adds no book, since folder rows have no owner. Moving book
  // b1 from folder f1 to f2 sets the flag and also lists b1.
  if (differs(kFolders) || !keys(kMemberships).empty() || !keys(kTags).empty()) {
    notice.library_structure_changed = true;
    add_all(notice.library_book_uuids, groups(kMemberships));
    add_all(notice.library_book_uuids, groups(kTags));
  }
  notice.reading_position_book_uuids = as_list(groups(kPositions));
  notice.reading_statistics_book_uuids = as_list(groups(kStatistics));
  notice.tts_book_uuids = as_list(groups(kReadAloud));
  notice.bookmark_book_uuids = as_list(groups(kBookmarks));
  notice.highlight_book_uuids = as_list(groups(kHighlights));
  notice.translation_book_uuids = as_list(groups(kTranslations));
  // Notes and threads are paired with their child tables, so a changed block or message is
  // reported as a change of its parent.
  notice.notes =
      owned_changes(before[kNotes], after[kNotes], before[kNoteBlocks], after[kNoteBlocks]);
  notice.ask_book_threads =
      owned_changes(before[kThreads], after[kThreads], before[kMessages], after[kMessages]);
  notice.account_changed = differs(kAccounts);
  notice.font_uuids = as_list(keys(kFonts));
  for (const auto& key : keys(kSettings))
    notice.settings.push_back(domain::new_setting_change(key));
  // Evidence rows do have a book as owner, but the notice carries just one flag for the profile,
  // so which book or row changed is not passed on.
  notice.ai_profile_changed =
      differs(kEvidence) || differs(kProfileSnapshots) || differs(kAiProfileSnapshots);
  // Runs last, when all lists are filled: a book with both a new title and a new tag has been
  // appended to library_book_uuids twice by now.
  domain::normalize_change_batch(notice);
  return notice;
}

}  // namespace bq::services::data_export::restore
