/*
 * Turns a changed note into the two things others learn of it: an intent written through the
 * caller's connection, and an in-memory notice. The intent fails or rolls back with the caller's
 * transaction, while building a notice writes nothing.
 */
#include "core/library/notes/note_changes.h"

#include <set>

#include "core/db/rows/notes/note_rows.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::library::notes {

Status push_note_structured_change(db::Connection& conn, std::string_view note_uuid,
                                   const std::vector<std::string>& block_uuids, int64_t now) {
  // The set sorts and removes repeats: note n with blocks b2, b1, b2 gives note:n, note_block:b1,
  // note_block:b2.
  std::set<std::string> keys{"note:" + std::string(note_uuid)};
  for (const auto& block : block_uuids) keys.insert("note_block:" + block);
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "structured_push";
  intent.scopes = {"notes", "account"};
  intent.entity_keys.assign(keys.begin(), keys.end());
  // The key leaves the blocks out, so changes to different blocks of one note share it.
  intent.coalesce_key = "note:" + std::string(note_uuid);
  intent.now = now;
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

domain::CoreDomainChangeBatch note_change_notice(const domain::NoteRecord& note) {
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  domain::CoreOwnedEntityChange change;
  change.entity_uuid = std::string(trim_unicode_whitespace(note.uuid));
  // The owner is the book in the record passed in; a book the note belonged to earlier is not
  // named.
  if (note.related_book_uuid) change.owner_book_uuids.push_back(*note.related_book_uuid);
  normalize_string_list(change.owner_book_uuids);
  batch.notes.push_back(std::move(change));
  batch.ai_profile_changed = true;
  return batch;
}

Result<domain::CoreDomainChangeBatch> note_change_batch_for_uuid(db::Connection& conn,
                                                                 std::string_view note_uuid) {
  auto row = BQ_TRY(db::get_note_row(conn, note_uuid));
  // The owner comes from the row as it is at this call, so call this after the change has been
  // written.
  if (row) return note_change_notice(*row);
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  batch.notes.push_back({std::string(trim_unicode_whitespace(note_uuid)), {}});
  return batch;
}

}  // namespace bq::library::notes
