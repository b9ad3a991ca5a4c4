// What one apply of pulled records did, per scope, and what one retry of
// parked records did over all of them. The change notice and the keys the
// local side won are carried along but are not part of the written form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/sync/local_state/parked_records.h"
#include "core/utils/string_lists.h"

namespace bq::sync::apply {

using local_state::SetAsideRecord;

struct StructuredPullSummary {
  int64_t applied_bookmarks = 0;
  int64_t applied_highlights = 0;
  int64_t applied_translation_blocks = 0;
  int64_t applied_tts_progress = 0;
  int64_t applied_book_folders = 0;
  int64_t applied_book_folder_memberships = 0;
  int64_t applied_book_tags = 0;
  int64_t skipped_missing_books = 0;
  // First-seen order; a membership waiting for its folder lists the folder.
  std::vector<std::string> missing_book_uuids;
  int64_t skipped_local_newer = 0;
  int64_t conflicts = 0;
  // The books of the records applied from the remote side, sorted, each once.
  std::vector<std::string> bookmark_book_uuids;
  std::vector<std::string> highlight_book_uuids;
  std::vector<std::string> translation_book_uuids;
  std::vector<std::string> tts_book_uuids;
  bool library_structure_changed = false;
  std::vector<std::string> library_book_uuids;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  // Entity keys of the records whose local version won, sorted, each once.
  std::vector<std::string> local_newer_keys;
  // The records of this apply that could not be applied.
  std::vector<SetAsideRecord> set_aside;
};
BQ_JSON_RECORD(StructuredPullSummary, "StructuredPullSummary",
               field("applied_bookmarks", &StructuredPullSummary::applied_bookmarks),
               field("applied_highlights", &StructuredPullSummary::applied_highlights),
               field("applied_translation_blocks",
                     &StructuredPullSummary::applied_translation_blocks),
               field("applied_tts_progress", &StructuredPullSummary::applied_tts_progress),
               field("applied_book_folders", &StructuredPullSummary::applied_book_folders),
               field("applied_book_folder_memberships",
                     &StructuredPullSummary::applied_book_folder_memberships),
               field("applied_book_tags", &StructuredPullSummary::applied_book_tags),
               field("skipped_missing_books", &StructuredPullSummary::skipped_missing_books),
               field("missing_book_uuids", &StructuredPullSummary::missing_book_uuids),
               field("skipped_local_newer", &StructuredPullSummary::skipped_local_newer),
               field("conflicts", &StructuredPullSummary::conflicts),
               field("bookmark_book_uuids", &StructuredPullSummary::bookmark_book_uuids),
               field("highlight_book_uuids", &StructuredPullSummary::highlight_book_uuids),
               field("translation_book_uuids", &StructuredPullSummary::translation_book_uuids),
               field("tts_book_uuids", &StructuredPullSummary::tts_book_uuids),
               field("library_structure_changed",
                     &StructuredPullSummary::library_structure_changed),
               field("library_book_uuids", &StructuredPullSummary::library_book_uuids))

struct NotePullSummary {
  int64_t applied_notes = 0;
  // Also block tombstones written to a block whose note is missing.
  int64_t applied_blocks = 0;
  int64_t skipped_local_newer = 0;
  int64_t skipped_missing_books = 0;
  std::vector<std::string> missing_book_uuids;
  int64_t skipped_missing_notes = 0;
  int64_t conflicts = 0;
  // Notes whose stored content changed, with the books that own them.
  std::vector<domain::CoreOwnedEntityChange> changed_notes;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  std::vector<std::string> local_newer_keys;
};
BQ_JSON_RECORD(NotePullSummary, "NotePullSummary",
               field("applied_notes", &NotePullSummary::applied_notes),
               field("applied_blocks", &NotePullSummary::applied_blocks),
               field("skipped_local_newer", &NotePullSummary::skipped_local_newer),
               field("skipped_missing_books", &NotePullSummary::skipped_missing_books),
               field("missing_book_uuids", &NotePullSummary::missing_book_uuids),
               field("skipped_missing_notes", &NotePullSummary::skipped_missing_notes),
               field("conflicts", &NotePullSummary::conflicts),
               field("changed_notes", &NotePullSummary::changed_notes))

struct AskBookPullSummary {
  int64_t applied_threads = 0;
  int64_t applied_messages = 0;
  int64_t skipped_local_newer = 0;
  int64_t skipped_missing_books = 0;
  std::vector<std::string> missing_book_uuids;
  int64_t skipped_missing_threads = 0;
  int64_t conflicts = 0;
  std::vector<domain::CoreOwnedEntityChange> changed_threads;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  std::vector<std::string> local_newer_keys;
};
BQ_JSON_RECORD(AskBookPullSummary, "AskBookPullSummary",
               field("applied_threads", &AskBookPullSummary::applied_threads),
               field("applied_messages", &AskBookPullSummary::applied_messages),
               field("skipped_local_newer", &AskBookPullSummary::skipped_local_newer),
               field("skipped_missing_books", &AskBookPullSummary::skipped_missing_books),
               field("missing_book_uuids", &AskBookPullSummary::missing_book_uuids),
               field("skipped_missing_threads", &AskBookPullSummary::skipped_missing_threads),
               field("conflicts", &AskBookPullSummary::conflicts),
               field("changed_threads", &AskBookPullSummary::changed_threads))

// One retry of the parked records: the replays' summaries merged.
struct DeferredReplayResult {
  std::vector<std::string> local_newer_keys;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  StructuredPullSummary structured;
  NotePullSummary notes;
  AskBookPullSummary ask_book;
  int64_t replayed = 0;
  int64_t still_blocked = 0;
  int64_t failed = 0;
  int64_t conflicts = 0;
};

// An empty structured summary with a fresh change notice.
StructuredPullSummary new_apply_change_sets();

// A record parked for its missing book (or a placement for its missing
// folder): counted every time, the book listed once.
template <class Summary>
void note_missing_book(Summary& summary, std::string_view book_uuid) {
  ++summary.skipped_missing_books;
  append_once(summary.missing_book_uuids, book_uuid);
}

}  // namespace bq::sync::apply
