/*
 * Settles one open sync conflict by making the chosen version the present one on this computer and
 * then marking the conflict row resolved. resolve_sync_conflict loads the row, parses its two
 * snapshots, picks the kept one and compares its content with the record's present content. When
 * they differ, it hands the kept JSON to the writer for the record's kind, which returns the
 * change batch for the caller. The writers rely on checks made before them: both snapshots are
 * non-empty objects, and the record had a row when it was compared. Closing comes last, so a
 * failed write leaves the conflict open.
 */
#include "core/services/cloud_sync/conflicts/conflict_resolution.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/books/highlights.h"
#include "core/library/mutations/book_tag_mutations.h"
#include "core/library/mutations/change_batches.h"
#include "core/library/mutations/folder_mutations.h"
#include "core/services/cloud_sync/conflicts/open_conflicts.h"
#include "core/services/notes/note_saving.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/utils/error_codes.h"

namespace bq::services::cloud_sync {

namespace {

namespace ls = sync::local_state;
using nlohmann::json;

Error record_missing(std::string message) {
  return Error(error_code::kSyncConflictRecordMissing, std::move(message));
}

// JSON null and values that are not strings read as absent, while an empty string is a value: a
// kept title of "" is passed on as "", a null title as none.
std::optional<std::string> string_member(const json& value, std::string_view key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For the members a writer cannot do without. Only absence is refused: an empty string passes here
// and is left to the edit that receives it.
Result<std::string> required_member(const json& value, std::string_view key) {
  if (auto text = string_member(value, key)) return std::move(*text);
  return fail(fmt::format("the kept version has no {}", key));
}

// The member pointer chooses which list of the batch names the book: write_tag passes
// library_book_uuids, write_highlight passes highlight_book_uuids. The uuid goes in before the
// batch is normalized, so that normalizing covers it.
domain::CoreDomainChangeBatch batch_of(
    std::vector<std::string> domain::CoreDomainChangeBatch::*field, std::string book_uuid) {
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  (batch.*field).push_back(std::move(book_uuid));
  domain::normalize_change_batch(batch);
  return batch;
}

// The row is read first because the kept version supplies only title and content; the note's type
// and related book are carried over from what this computer holds.
Result<domain::CoreDomainChangeBatch> write_note(db::Connection& conn,
                                                 bq::search::SearchIndexHandle& index,
                                                 std::string_view uuid, const json& kept,
                                                 bool deleted, int64_t now) {
  auto row = BQ_TRY(db::get_note_row(conn, uuid));
  if (!row) return fail(record_missing("the note is no longer on this computer"));
  if (deleted) return notes::delete_note_records(conn, index, uuid, now);
  // The note's own members; its blocks are records of their own and stay.
  notes::NoteInput input;
  // A version may lack a title, but one without content is refused here, before the stored note is
  // touched.
  input.title = string_member(kept, "title");
  input.content = BQ_TRY(required_member(kept, "content"));
  input.note_type = row->note_type;
  input.related_book_uuid = row->related_book_uuid;
  auto saved = BQ_TRY(
      notes::store_note_document(conn, index, std::string(uuid), std::move(input), false, now));
  return std::move(saved.changes);
}

// Does no lookup of its own, unlike the other writers: resolve_sync_conflict has already refused a
// folder without a row. The deletion returns its own batch; after a rename the shelf notice serves
// as one.
Result<domain::CoreDomainChangeBatch> write_folder(db::Connection& conn, std::string_view uuid,
                                                   const json& kept, bool deleted, int64_t now) {
  if (deleted) return library::mutations::delete_folder_with_change_batch(conn, uuid, now);
  BQ_CHECK(library::mutations::rename_book_folder(conn, uuid, BQ_TRY(required_member(kept, "name")),
                                                  now));
  return library::mutations::shelf_change_notice();
}

// A tag's name on one book. A name another tag of the book holds, live or
// removed, is refused: the two would be one tag on the next device.
Status rename_one_tag(db::Connection& conn, const db::BookTag& tag, std::string_view raw_name,
                      int64_t now) {
  // The lookup goes by the normalized name, so two spellings with one normalized form count as the
  // same tag.
  const db::NormalizedTagName name = BQ_TRY(db::normalize_tag_name(raw_name));
  auto holder = BQ_TRY(db::get_book_tag(conn, tag.book_uuid, name.normalized_name));
  // Finding the tag itself is no clash: a new spelling with the same normalized form may replace
  // the old one.
  if (holder && holder->uuid != tag.uuid) {
    return fail(Error(error_code::kSyncConflictTagTaken,
                      fmt::format("the book already has a tag named {}", holder->name))
                    .with_field("name", holder->name));
  }
  return library::mutations::rename_one_book_tag(conn, tag, name, now);
}

// The tag is read before the change because the removal needs its book and name, and the batch its
// book, while the conflict gives only the tag's uuid.
Result<domain::CoreDomainChangeBatch> write_tag(db::Connection& conn, std::string_view uuid,
                                                const json& kept, bool deleted, int64_t now) {
  auto tag = BQ_TRY(db::get_book_tag_by_uuid(conn, uuid));
  if (!tag) return fail(record_missing("the tag is no longer on this computer"));
  if (deleted) {
    BQ_CHECK(library::mutations::remove_book_tag(conn, tag->book_uuid, tag->name, now));
  } else {
    const std::string name = BQ_TRY(required_member(kept, "name"));
    // The name check and the rename share one lock. With a lock for each, another writer could
    // take the name after the check had passed.
    BQ_CHECK(db::under_write_lock(conn, [&] { return rename_one_tag(conn, *tag, name, now); }));
  }
  return batch_of(&domain::CoreDomainChangeBatch::library_book_uuids, tag->book_uuid);
}

// A deletion needs only the uuid, so it works for a highlight without a range too. Restyling is
// addressed by the range: text and range come from the present row, colour and style from the kept
// version.
Result<domain::CoreDomainChangeBatch> write_highlight(db::Connection& conn, std::string_view uuid,
                                                      const json& kept, bool deleted, int64_t now) {
  auto highlight = BQ_TRY(db::get_book_highlight(conn, uuid));
  if (!highlight) return fail(record_missing("the highlight is no longer on this computer"));
  if (deleted) {
    BQ_CHECK(library::books::delete_highlight_by_uuid(conn, uuid, now));
  } else {
    // The colour and the style are what a reader changes of a highlight.
    if (!highlight->cfi_range) {
      return fail(Error(error_code::kSyncConflictUnsupported,
                        "this highlight has no place in its book to be restyled at"));
    }
    db::BookHighlightUpsert payload;
    payload.text = highlight->text;
    payload.color = BQ_TRY(required_member(kept, "color"));
    // Unlike the colour, the style may be absent; the payload then carries none.
    payload.style = string_member(kept, "style");
    payload.cfi_range = highlight->cfi_range;
    BQ_CHECK(library::books::apply_highlight_appearance(conn, highlight->book_uuid, payload,
                                                        {*highlight->cfi_range}, now));
  }
  return batch_of(&domain::CoreDomainChangeBatch::highlight_book_uuids, highlight->book_uuid);
}

// The status test makes a second close change nothing: it matches no row, so updated_at keeps the
// time of the first.
Status close_conflict(db::Connection& conn, std::string_view uuid, int64_t now) {
  return ls::run_bound(conn,
                       "UPDATE cloud_sync_conflicts SET status = 'resolved', updated_at = ?2 "
                       "WHERE uuid = ?1 AND status = 'open'",
                       uuid, now);
}

}  // namespace

Result<ConflictSide> parse_conflict_side(std::string_view text) {
  if (text == "this_device") return ConflictSide::kThisDevice;
  if (text == "other_device") return ConflictSide::kOtherDevice;
  return fail(Error(error_code::kInvalidSyncConflictSide,
                    fmt::format("unknown conflict side: {} (this_device or other_device)", text)));
}

Result<ConflictResolution> resolve_sync_conflict(db::Connection& conn,
                                                 bq::search::SearchIndexHandle& index,
                                                 std::string_view conflict_uuid, ConflictSide side,
                                                 int64_t now) {
  const ls::CloudSyncConflict conflict = BQ_TRY(load_sync_conflict(conn, conflict_uuid));
  if (conflict.status != "open") {
    return fail(Error(error_code::kSyncConflictResolved, "sync conflict is already resolved"));
  }
  const json local =
      BQ_TRY(ls::parse_snapshot_json(conflict.local_snapshot_json, "local snapshot"));
  const json remote =
      BQ_TRY(ls::parse_snapshot_json(conflict.remote_snapshot_json, "remote snapshot"));
  const json& kept = side == ConflictSide::kThisDevice ? local : remote;
  // Has to come before the present row is read: an unsupported kind has no query for it, and the
  // failure would be reported as a missing record instead.
  if (!conflict_versions_resolvable(conflict.entity_type, local, remote)) {
    return fail(
        Error(error_code::kSyncConflictUnsupported,
              fmt::format("a conflict of a {} cannot be resolved here", conflict.entity_type)));
  }
  const ConflictVersionContent kept_content = conflict_version_content(conflict.entity_type, kept);
  const auto current =
      BQ_TRY(current_version_content(conn, conflict.entity_type, conflict.entity_uuid));
  ConflictResolution resolution;
  resolution.changes = domain::new_change_batch();
  // Contents are compared rather than the JSON, which also carries members such as times that say
  // nothing about the choice. Two deletions are equal, since a deleted version has no other
  // content, so keeping a deletion of a record already deleted here goes straight to closing. A
  // missing row enters the branch and fails, even when the kept version is a deletion.
  if (!current || *current != kept_content) {
    if (!current) return fail(record_missing("the record is no longer on this computer"));
    if (current->deleted && !kept_content.deleted) {
      return fail(record_missing("the record has been deleted on this computer"));
    }
    const std::string& uuid = conflict.entity_uuid;
    const bool deleted = kept_content.deleted;
    if (conflict.entity_type == "note") {
      resolution.changes = BQ_TRY(write_note(conn, index, uuid, kept, deleted, now));
    } else if (conflict.entity_type == "book_folder") {
      resolution.changes = BQ_TRY(write_folder(conn, uuid, kept, deleted, now));
    } else if (conflict.entity_type == "book_tag") {
      resolution.changes = BQ_TRY(write_tag(conn, uuid, kept, deleted, now));
    } else {
      // Highlights need no test of their own, because conflict_versions_resolvable lets through
      // just the four kinds of kCurrentRows. A kind added to that table needs a branch here, or it
      // would be written as a highlight.
      resolution.changes = BQ_TRY(write_highlight(conn, uuid, kept, deleted, now));
    }
    resolution.written = true;
  }
  BQ_CHECK(db::under_write_lock(conn, [&] { return close_conflict(conn, conflict.uuid, now); }));
  return resolution;
}

}  // namespace bq::services::cloud_sync
