/*
 * Saves and deletes notes, each in one transaction that covers the rows, the profile evidence and
 * the sync intent. A save refuses a bad title, normalizes the input, then either creates the note
 * or compares the input with the stored note and stops early when nothing differs. The block uuids
 * a write touched are carried along to become the intent's entity keys. Commit comes after the
 * last fallible write, so a failure at an earlier step leaves the note as it was, and the change
 * notice is handed back once the commit has succeeded.
 */
#include "core/library/notes/note_transactions.h"

#include <map>
#include <set>

#include "core/db/rows/highlights/highlight_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_block_views.h"
#include "core/library/books/highlights.h"
#include "core/library/notes/note_changes.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/queries/local_change_recording.h"
#include "core/utils/error_codes.h"

namespace bq::library::notes {

namespace {

Result<db::Transaction> begin_write(db::Connection& conn) {
  return db::Transaction::begin(conn, conn.default_transaction_kind());
}

std::vector<std::string> block_uuids(const std::vector<NoteBlock>& blocks) {
  std::vector<std::string> uuids;
  uuids.reserve(blocks.size());
  for (const auto& block : blocks) uuids.push_back(block.block_uuid);
  return uuids;
}

// Expects input that has been through `normalize_note_input`; otherwise a title of spaces would
// differ from the stored empty one and count as a change.
bool fields_changed(const NoteRecord& stored, const NoteInput& input) {
  return stored.title != input.title || stored.content != input.content ||
         stored.note_type != input.note_type || stored.related_book_uuid != input.related_book_uuid;
}

// The two modes compare differently. Replacing looks at length, order, content and numbering, so
// stored orders 0, 2, 4 count as changed even when the blocks match. Merging ignores order and
// absent blocks: input C, A, B against stored A, B, C is no change.
bool blocks_changed(const std::vector<NoteBlock>& live, const std::vector<NoteBlockUpsert>& input,
                    bool replace_blocks) {
  if (replace_blocks) {
    if (live.size() != input.size()) return true;
    for (size_t i = 0; i < live.size(); ++i) {
      if (live[i].block_uuid != input[i].block_uuid || live[i].block_type != input[i].block_type ||
          live[i].payload_json != input[i].payload_json ||
          live[i].sort_order != static_cast<int64_t>(i)) {
        return true;
      }
    }
    return false;
  }
  if (input.empty()) return false;
  if (live.empty()) return true;
  // The keys are views into the uuids held by `live`, so the map must not outlive that vector.
  std::map<std::string_view, const NoteBlock*> by_uuid;
  for (const auto& block : live) by_uuid.emplace(block.block_uuid, &block);
  for (const auto& block : input) {
    auto found = by_uuid.find(block.block_uuid);
    if (found == by_uuid.end() || found->second->block_type != block.block_type ||
        found->second->payload_json != block.payload_json) {
      return true;
    }
  }
  return false;
}

// A saved note's evidence is drawn again from its new text, excerpts and
// prompts, inside the same transaction as the save.
Status refresh_note_profile_evidence(db::Connection& conn, std::string_view note_uuid,
                                     int64_t now) {
  return profile::record_note_profile_evidence(conn, note_uuid, now);
}

// The uuid exists only once the insert has run, so the evidence and the intent take it from the
// returned detail.
Result<NoteSaveOutcome> create_note_document(db::Connection& conn, NoteInput input, int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  NoteSaveOutcome outcome;
  outcome.detail = BQ_TRY(insert_note_with_blocks(conn, std::move(input)));
  BQ_CHECK(refresh_note_profile_evidence(conn, outcome.detail.note.uuid, now));
  BQ_CHECK(push_note_structured_change(conn, outcome.detail.note.uuid,
                                       block_uuids(outcome.detail.blocks), now));
  BQ_CHECK(tx.commit());
  outcome.created = true;
  outcome.changed = true;
  outcome.changes = note_change_notice(outcome.detail.note);
  return outcome;
}

}  // namespace

Result<NoteSaveOutcome> save_note_document_rows(db::Connection& conn,
                                                const std::optional<std::string>& note_uuid,
                                                NoteInput input, bool replace_blocks, int64_t now) {
  // Checked before normalizing and before a transaction opens, so creating and updating refuse
  // such a title alike.
  if (input.title && input.title->find('\0') != std::string::npos) {
    return fail("note title cannot contain a NUL character");
  }
  normalize_note_input(input);
  // Only an absent uuid creates a note. An empty string is looked up like another uuid and fails
  // as not found.
  if (!note_uuid) return create_note_document(conn, std::move(input), now);
  auto tx = BQ_TRY(begin_write(conn));
  NoteDetail stored = BQ_TRY(get_note_or_fail(conn, *note_uuid));
  const bool fields = fields_changed(stored.note, input);
  const bool blocks = blocks_changed(stored.blocks, input.blocks, replace_blocks);
  if (!fields && !blocks) {
    BQ_CHECK(tx.rollback());
    return NoteSaveOutcome{std::move(stored), false, false, domain::new_change_batch()};
  }
  // Runs even when only blocks changed, which also moves the note's `updated_at` forward.
  BQ_CHECK(db::update_note_row(conn, *note_uuid, input.title, input.content, input.note_type,
                               input.related_book_uuid));
  // Stays empty when only fields changed, and the intent then names just the note.
  std::vector<std::string> touched;
  if (blocks && replace_blocks) {
    touched = BQ_TRY(write_note_blocks(conn, *note_uuid, input.blocks));
  } else if (blocks) {
    const auto merged = merge_note_blocks(stored.blocks, input.blocks);
    BQ_CHECK(upsert_note_blocks_in_order(conn, *note_uuid, merged));
    // A merge upserts the full merged list, so unchanged blocks are reported as well: changing B
    // among A, B and C gives all three.
    for (const auto& block : merged) touched.push_back(block.block_uuid);
  }
  NoteSaveOutcome outcome;
  // Read again after the writes so that the caller gets the stored numbering, not the positions of
  // the input. For a replacing list A, B, A the stored result is B at 1 and A at 2.
  outcome.detail = BQ_TRY(get_note_or_fail(conn, *note_uuid));
  BQ_CHECK(refresh_note_profile_evidence(conn, *note_uuid, now));
  BQ_CHECK(push_note_structured_change(conn, *note_uuid, touched, now));
  BQ_CHECK(tx.commit());
  outcome.changed = true;
  outcome.changes = note_change_notice(outcome.detail.note);
  return outcome;
}

Result<domain::CoreDomainChangeBatch> delete_note_rows(db::Connection& conn,
                                                       std::string_view note_uuid, int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  // Read before the delete, because the notice returned at the end is built from this row and
  // names the note's book.
  auto row = BQ_TRY(db::get_note_row(conn, note_uuid));
  if (!row) return fail(Error(error_code::kNoteNotFound, std::string(kNoteNotFound)));
  const auto removed = BQ_TRY(soft_delete_note_and_blocks(conn, note_uuid));
  BQ_CHECK(profile::deactivate_note_profile_evidence(conn, note_uuid));
  BQ_CHECK(push_note_structured_change(conn, note_uuid, removed, now));
  BQ_CHECK(tx.commit());
  return note_change_notice(*row);
}

Result<ThoughtNoteDeletion> delete_thought_note_rows(db::Connection& conn,
                                                     std::string_view note_uuid, int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  auto row = BQ_TRY(db::get_note_row(conn, note_uuid));
  if (!row) return fail(Error(error_code::kNoteNotFound, std::string(kNoteNotFound)));
  // A set, so that several excerpts of one highlight count once.
  std::set<std::string> linked;
  // The excerpts must be collected while the blocks are still live; this listing leaves out
  // deleted ones.
  const auto blocks = BQ_TRY(db::list_note_blocks(conn, note_uuid));
  for (const auto& block : blocks) {
    if (block.block_type != domain::kBookExcerptBlockType) continue;
    if (auto uuid = domain::excerpt_payload_highlight_uuid(block.payload_json)) {
      linked.insert(std::move(*uuid));
    }
  }
  std::vector<db::BookHighlight> live;
  for (const auto& uuid : linked) {
    auto highlight = BQ_TRY(db::get_book_highlight(conn, uuid));
    // Unknown and deleted highlights drop out before counting. Excerpts of one live and one
    // deleted highlight therefore still leave a count of 1, and the live one is deleted.
    if (highlight && !highlight->deleted_at) live.push_back(std::move(*highlight));
  }
  const auto removed = BQ_TRY(soft_delete_note_and_blocks(conn, note_uuid));
  BQ_CHECK(profile::deactivate_note_profile_evidence(conn, note_uuid));
  ThoughtNoteDeletion deletion;
  deletion.changes = note_change_notice(*row);
  if (live.size() == 1) {
    const db::BookHighlight& highlight = live.front();
    // The highlight gets its own intent, keyed by its book and recorded ahead of the note's, but
    // both belong to this transaction and stand or fall with it.
    BQ_TRY(books::soft_delete_highlight(conn, highlight.uuid, now));
    BQ_CHECK(queries::record_structured_push(conn, "structured:" + highlight.book_uuid,
                                             {"highlight:" + highlight.uuid}, now));
    domain::CoreDomainChangeBatch highlights = domain::new_change_batch();
    highlights.highlight_book_uuids.push_back(highlight.book_uuid);
    domain::merge_change_batch(deletion.changes, std::move(highlights));
    deletion.deleted_highlight_uuid = highlight.uuid;
  }
  BQ_CHECK(push_note_structured_change(conn, note_uuid, removed, now));
  BQ_CHECK(tx.commit());
  return deletion;
}

}  // namespace bq::library::notes
